#pragma once
// The signature checks of inspect and flash: the trusted keys (the settings' folder, as the window
// reads it, and every --trust PATH), the policy (--require-signature, else the setting
// firmware/requiresignature), and what a loaded package's signature leads to, with the window's words.
// Threads: ReadTrust on the main thread; the checks on any thread (they only read the keys).

#include "firmware/image/firmwareimage.h"
#include "firmware/image/packagesignature.h"
#include "language.h"
#include "tools/common/commandline.h"

#include <string>

struct FlashRow;

struct CliTrust
{
    PackageSignature::CTrustedKeys keys;
    bool require = false;
};

// The option rows: --trust PATH (inspect and flash) and --require-signature (flash).
OptionSpec TrustOption();
OptionSpec RequireSignatureOption();

// Reads the trusted keys and, withPolicy, the policy; names every skipped key file on stderr. False
// with the usage error's text when a --trust PATH does not exist.
bool ReadTrust(const CommandLine& line, bool withPolicy, CliTrust& trust, std::string& error);

// The state in the window's words, filled in, both ways.
Said SignatureSaid(const PackageSignature::Result& result);
// inspect's line "Signature: ...".
void PrintSignature(const PackageSignature::Result& result);

// flash, once before any device: refused (the message printed, kExitSignature returned) or 0; a
// warning line on stderr when the package goes on unsigned or by an unknown key.
int CheckPackageSignature(const CFirmwareImage& image, const CliTrust& trust);
// flash, for each device, over the image loaded for it: records the state in the row; false with the
// refusal's message (both ways) when it must not be written.
bool CheckDeviceSignature(const CFirmwareImage& image, const CliTrust& trust, FlashRow& row, Said& refusal);
