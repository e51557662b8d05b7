#pragma once
// What sarvik-fw flash ends with for each device, its exit status, and CFlashReport: the run as a JSON
// document a line's records or a service log can take in (Qt Core's JSON classes), written at the end of
// the run, an interrupted one included. Its path is checked before anything is sent (Prepare): a
// regular file or a new one is made beside it (CPendingFile) and replaced whole or not at all, a FIFO or
// a terminal is written as a stream, and anything else, or an input of the run, is refused.
// Threads: a row is filled by its port's thread only; the report is written by the main thread after
// every port's thread has ended.

#include "pendingfile.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Exit status of flash (beside kExitOk and kExitUsage of every sub-command).
enum FlashExit : int
{
    kExitLoad = 1,
    kExitOtherProduct = 3,
    kExitNotNewer = 4,
    kExitLink = 5,
    kExitSwitch = 6,
    kExitFlasher = 7,
    kExitVerify = 8,
    kExitInterrupted = 9,
    kExitSignature = 10, // the package's signature refused (inspect: does not match)
    kExitReport = 11,    // every device done, but the report could not be written
};

// The meaning of an exit status, as the help lists it ("done", "switch to the flasher failed", ...).
const char* FlashExitMeaning(int code);

// One device of the run.
struct FlashRow
{
    std::string port;
    int osi2 = 0;
    bool done = false;       // false: not reached, or interrupted before its end
    int code = 0;            // exit status of this device (when done)
    std::string result;      // what happened, in a few words ("written", "no link", ...)
    std::string resultShown; // the same in the user's language, for the table on the screen
    std::string failedStep;  // connect, identify, check, load, switch, enquiry, erase, upload, reset, verify
    std::string message;     // the failure's message
    std::string product;
    std::string identifier;
    std::string oldVersion;
    std::string newVersion;
    bool leftInFlasher = false;
    std::chrono::system_clock::time_point started{};
    std::chrono::milliseconds duration{0};
    std::uint32_t bytesWritten = 0;
    std::uint32_t repetitions = 0;
    std::uint32_t timeouts = 0;
    // The package's signature as checked for this device: state name, key id, key file, the words.
    std::string signature;
    std::string signatureKeyId;
    std::string signatureKeyFile;
    std::string signatureText;
    std::string cause;            // why the upgrade failed, or why its last redone run was done again
    std::uint32_t redoneRuns = 0; // runs done again because the flasher's answers were ambiguous
};

class CFlashReport
{
public:
    // path: where Write puts the report (empty: no report).
    explicit CFlashReport(std::string path) : m_path(std::move(path)) {}

    // Checks the path before the run: refuses one of inputs (the package, the ports, the --devices
    // file), a path that exists and is no regular file, FIFO or terminal, and a folder no file can be
    // made in; for a file, makes it already (unnamed) so the end cannot find the folder closed. False
    // with error, in the user's language, naming the path.
    bool Prepare(const std::vector<std::string>& inputs, std::string& error);
    void SetPackage(std::string file, std::string product, std::string version, std::string fingerprint);
    // Writes the whole report (a file: or leaves it as it was); false with error. Every write and the
    // sync are checked, so a full disk is an error here and not a report cut short.
    bool Write(const std::vector<FlashRow>& rows, bool interrupted, int exitCode, std::string& error);

    // The JSON text of the run.
    std::string Text(const std::vector<FlashRow>& rows, bool interrupted, int exitCode) const;

private:
    std::string m_path;
    std::string m_target;    // the file replaced: the path, or where its symbolic link points
    bool m_stream = false;   // a FIFO or a terminal: written as it is, not replaced
    CPendingFile m_pending;
    std::string m_file;
    std::string m_product;
    std::string m_version;
    std::string m_fingerprint;
};
