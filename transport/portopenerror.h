#pragma once
// PortOpenError: why a serial device could not be opened, told from the system's answer and from
// what can be seen of the device (its file, its group, who holds it). The window, sarvik-fw and
// sarvik-trace say the same thing with the same words. No Qt: the texts are English, marked for the
// translation in the context "PortOpenError", with %1 ... for the caller's translator to fill in.
// Threads: any; it keeps no state.

#include <string>

struct PortOpenError
{
    enum class Reason
    {
        kNone,       // opened
        kNotFound,   // no such device (unplugged adapter, wrong name)
        kPermission, // the user may not open it; `group` is the group to join
        kInUse,      // another program holds it; `holderPid` when it can be told
        kNotSerial,  // the file is no terminal device
        kIoError,    // the driver failed (a port without hardware behind it, an adapter gone mid-open)
        kOther,      // anything else; `error` says what
    };

    Reason reason = Reason::kNone;
    int error = 0;          // errno of the step that failed
    std::string path;       // the device path tried
    std::string group;      // kPermission: the group that owns the device, empty when unknown
    int holderPid = 0;      // kInUse: the process that holds the device, 0 when it cannot be told
    std::string holderName; // kInUse: that process's name, empty when unknown

    // The text in the user's language (UTF-8) for an English source text of the given context.
    using Translator = std::string (*)(const char* context, const char* source);

    // The reason for the failing step of opening `path` that ended with errno `error` (open, the
    // exclusive lock, the terminal check); in use: the holder is looked for.
    static PortOpenError Diagnose(const std::string& path, int error);
    // "cannot open PATH: REASON", the one wording; `translate` nullptr: English.
    std::string Text(Translator translate = nullptr) const;
    // REASON alone, for a caller that names the path already (the window's message box).
    std::string ReasonText(Translator translate = nullptr) const;
    // The process other than this one that holds `path`: its flock (/proc/locks), a UUCP lock file
    // (/run/lock/LCK..NAME) of a living process, or an open descriptor (/proc/PID/fd); 0 if none is seen.
    static int FindHolder(const std::string& path);
};
