/*
 * Turns the errno of a failed attempt to open a serial device into a reason, and the reason into a
 * sentence for the user. Diagnose sorts the errno and gathers what the system can still tell: the
 * owning group on a permission error, the holding process on a busy one. Text and ReasonText later
 * build the wording from those stored fields alone, without looking at the device again. Missing
 * details leave fields empty or zero, and the wording then falls back to a vaguer phrase.
 */
#include "transport/portopenerror.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <limits.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// The texts are marked for the translation's sources; this library has no Qt, so the mark is defined
// here as what it is there: the text itself.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(context, text) text
#endif

namespace
{
// Must match the context literal in the QT_TRANSLATE_NOOP marks below: lookups at run time use
// this constant, the marks use the literal.
constexpr char kContext[] = "PortOpenError";

bool ProcessAlive(int pid)
{
    // Signal 0 delivers nothing and only tests that the process exists; EPERM means it exists but
    // belongs to another user. The check for a positive pid comes first because kill takes 0 and
    // negative numbers as process groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The holder of a flock on the file (st_dev, st_ino), from /proc/locks:
// "1: FLOCK  ADVISORY  WRITE 1234 00:05:85 0 EOF"; lines of waiters ("1: -> FLOCK ...") are skipped.
int FlockHolder(const struct stat& st)
{
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line))
    {
        std::istringstream words(line);
        std::string number, kind, mode, access, pid, where;
        if (!(words >> number >> kind) || kind == "->")
            continue;
        if (!(words >> mode >> access >> pid >> where))
            continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        // Device numbers are hexadecimal and the inode decimal: "00:05:85" is major 0, minor 5,
        // inode 85.
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3)
            continue;
        if (major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && inode == st.st_ino)
        {
            const int holder = std::atoi(pid.c_str());
            if (holder > 0 && holder != ::getpid())
                return holder;
        }
    }
    return 0;
}

// The pid in a UUCP lock file (ten ASCII digits by convention, or a binary int of older programs).
int LockFileHolder(const std::string& path)
{
    const auto slash = path.rfind('/');
    // "/dev/ttyUSB0" gives "ttyUSB0", so the first file tried is /run/lock/LCK..ttyUSB0; a path
    // without a slash is used whole.
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    for (const char* dir : {"/run/lock/", "/var/lock/"})
    {
        std::ifstream in(std::string(dir) + "LCK.." + name, std::ios::binary);
        if (!in)
            continue;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        int pid = 0;
        // Size alone cannot tell the formats apart: "123\n" also has four bytes, but its digits
        // send it to the text branch. There atoi skips the leading blanks of a padded number.
        if (text.size() == sizeof(int) && text.find_first_of("0123456789 \n") == std::string::npos)
            std::memcpy(&pid, text.data(), sizeof pid);
        else
            pid = std::atoi(text.c_str());
        // A lock file can outlive its writer, so a dead pid does not count and the next directory
        // is tried.
        if (ProcessAlive(pid) && pid != ::getpid())
            return pid;
    }
    return 0;
}

// A process with a descriptor on `real` (only the processes whose /proc/PID/fd may be read).
int DescriptorHolder(const std::string& real)
{
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return 0;
    const int self = ::getpid();
    while (const dirent* entry = ::readdir(proc.get()))
    {
        const int pid = std::atoi(entry->d_name);
        // Entries that are not processes, such as "self" or "meminfo", become 0 in atoi and are
        // skipped here.
        if (pid <= 0 || pid == self)
            continue;
        const std::string fds = std::string("/proc/") + entry->d_name + "/fd";
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(fds.c_str()), ::closedir);
        if (!dir)
            continue;
        while (const dirent* fd = ::readdir(dir.get()))
        {
            if (fd->d_name[0] == '.')
                continue;
            char target[PATH_MAX];
            const ssize_t n = ::readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            // readlink writes no terminating zero, so the string is built from the returned
            // length.
            if (n > 0 && std::string(target, std::size_t(n)) == real)
                return pid;
        }
    }
    return 0;
}

// Returns an empty string when the process has ended meanwhile, since the read then fails.
std::string ProcessName(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// `pattern` with every %1, %2, ... replaced by the arguments in one pass, so an argument's own "%2"
// (a path may hold one) stays as it is.
std::string Filled(const std::string& pattern, std::initializer_list<std::string> args)
{
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i)
    {
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        // "%1" gives index 0. A placeholder without an argument, such as "%3" with two arguments,
        // is copied unchanged.
        const std::size_t index = static_cast<std::size_t>(next - '1');
        if (pattern[i] == '%' && next >= '1' && next <= '9' && index < args.size())
        {
            out += *(args.begin() + index);
            ++i;
        }
        else
        {
            out += pattern[i];
        }
    }
    return out;
}
} // namespace

PortOpenError PortOpenError::Diagnose(const std::string& path, int error)
{
    PortOpenError e;
    e.path = path;
    e.error = error;
    switch (error)
    {
    case 0:
        e.reason = Reason::kNone;
        break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
        e.reason = Reason::kNotFound;
        break;
    case EACCES:
    case EPERM:
    {
        e.reason = Reason::kPermission;
        struct stat st
        {
        };
        if (::stat(path.c_str(), &st) == 0)
        {
            // The name stays empty if the group has no entry or is group 0, so ReasonText then
            // gives no advice to join one.
            if (const struct group* g = ::getgrgid(st.st_gid); g && st.st_gid != 0)
                e.group = g->gr_name;
        }
        break;
    }
    case EBUSY:
    case EWOULDBLOCK:
        e.reason = Reason::kInUse;
        // The search runs after the failure, so the holder may already be gone; 0 then leads to
        // the wording without a process.
        e.holderPid = FindHolder(path);
        if (e.holderPid)
            e.holderName = ProcessName(e.holderPid);
        break;
    case ENOTTY:
        e.reason = Reason::kNotSerial;
        break;
    case EIO:
        e.reason = Reason::kIoError;
        break;
    default:
        e.reason = Reason::kOther;
        break;
    }
    return e;
}

// Goes from the cheapest source to the dearest: one lock table, then two possible lock files, then
// the descriptors of every readable process. The first hit wins.
int PortOpenError::FindHolder(const std::string& path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    if (const int pid = FlockHolder(st))
        return pid;
    if (const int pid = LockFileHolder(path))
        return pid;
    char real[PATH_MAX];
    // The links in /proc/PID/fd show resolved paths, so a symlink such as one under
    // /dev/serial/by-id has to be resolved before comparing.
    if (!::realpath(path.c_str(), real))
        return 0;
    return DescriptorHolder(real);
}

std::string PortOpenError::Text(Translator translate) const
{
    if (reason == Reason::kNone)
        return std::string();
    const std::string why = ReasonText(translate);
    const char* frame = QT_TRANSLATE_NOOP("PortOpenError", "cannot open %1: %2");
    // The frame is translated before it is filled, so the translator sees the fixed source text
    // and may reorder %1 and %2.
    return Filled(translate ? translate(kContext, frame) : std::string(frame), {path, why});
}

std::string PortOpenError::ReasonText(Translator translate) const
{
    const auto say = [translate](const char* source)
    { return translate ? translate(kContext, source) : std::string(source); };
    std::string text;
    switch (this->reason)
    {
    case Reason::kNone:
        return std::string();
    case Reason::kNotFound:
        text = say(QT_TRANSLATE_NOOP("PortOpenError",
                                     "no such device (is the adapter plugged in, is the name right?)"));
        break;
    case Reason::kPermission:
        // %1 stands twice in this text and both places take the one argument: for "dialout", the
        // advice and the command each name it.
        text = group.empty() ? say(QT_TRANSLATE_NOOP("PortOpenError", "permission denied"))
                             : Filled(say(QT_TRANSLATE_NOOP("PortOpenError",
                                                            "permission denied; join the group %1 "
                                                            "(sudo usermod -aG %1 $USER) and log in again")),
                                      {group});
        break;
    case Reason::kInUse:
        text = holderPid
                   ? Filled(say(QT_TRANSLATE_NOOP("PortOpenError", "in use by %1 (process %2)")),
                            {holderName.empty() ? std::string("?") : holderName, std::to_string(holderPid)})
                   : say(QT_TRANSLATE_NOOP("PortOpenError", "in use by another program"));
        break;
    case Reason::kNotSerial:
        text = say(QT_TRANSLATE_NOOP("PortOpenError", "not a serial device"));
        break;
    case Reason::kIoError:
        text = say(QT_TRANSLATE_NOOP(
            "PortOpenError", "input/output error (no hardware behind the port, or the adapter failed)"));
        break;
    case Reason::kOther:
        // The system's own message is used here and does not pass through the translator.
        text = std::strerror(error);
        break;
    }
    return text;
}
