#pragma once
// sarvik-fw: the firmware tool for the people who prepare, check and install upgrades. Each
// sub-command is a function over the arguments that follow its name; the table in main.cpp names them.
// Threads: the main thread only.

#include "firmware/image/firmwareimage.h"
#include "language.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Exit status shared by every sub-command.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1; // the firmware or package failed (its message is printed)
constexpr int kExitUsage = 2;   // wrong usage

// inspect: loads a package or raw S-record file exactly as the upgrade dialog does and prints it.
int RunInspect(int argc, char** argv);
// pack: writes a firmware upgrade package (zip) with "firmware.mhx" and a "manifest.xml".
int RunPack(int argc, char** argv);
// keygen: makes an Ed25519 key pair for pack --sign.
int RunKeygen(int argc, char** argv);
// flash: upgrades devices over the serial line with the window's upgrade sequence.
int RunFlash(int argc, char** argv);

// "0" or "1" as an address mode; false for anything else.
bool ParseAddressMode(const std::string& text, std::uint8_t& mode);
// Loads as the upgrade does, in the address mode the records are written for (S2: 24-bit, S3: 32-bit);
// throws CFirmwareException as Load does.
void LoadDetectingAddressMode(CFirmwareImage& image, const std::string& path, bool rawHex);
// Prints what inspect and pack show of a loaded image; with blocks also every block as the upgrade cuts it.
void PrintImage(CFirmwareImage& image, bool blocks);

// The name that prefixes the tool's messages.
constexpr char kProgramName[] = "sarvik-fw";
