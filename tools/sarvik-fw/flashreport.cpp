/*
 * Turns the rows of a finished or interrupted run into JSON and puts it in a file or a stream.
 * Prepare runs before the upgrade and settles where the text will go: it either sets m_stream or
 * creates m_pending for m_target. Write relies on that choice at the end, builds the text from the
 * rows and the package fields that SetPackage stored, and reports failures through errno. The
 * table of exit meanings supplies the result words for the run and for its finished devices.
 */
#include "flashreport.h"

#include "language.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
// exit status, meaning (as --help lists them)
constexpr struct
{
    int code;
    const char* meaning;
} kMeanings[] = {
    {0, "done"},
    {kExitLoad, "package refused at loading"},
    {2, "wrong usage"},
    {kExitOtherProduct, "package for another product"},
    {kExitNotNewer, "package not newer"},
    {kExitLink, "link not established or device not identified"},
    {kExitSwitch, "switch to the flasher failed"},
    {kExitFlasher, "the flasher failed"},
    {kExitVerify, "the device does not report the package's version"},
    {kExitInterrupted, "interrupted"},
    {kExitSignature, "package signature refused"},
    {kExitReport, "the report could not be written"},
};

// How long the end waits for a reader of a FIFO report.
constexpr auto kFifoReaderWait = std::chrono::seconds(10);

// Every byte or false with errno (ENOSPC on a full disk, EPIPE when a FIFO's reader went).
bool WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        // A write may take less than asked: if 600 of 1000 bytes go out, the next turn offers the
        // remaining 400 from offset 600.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
        {
            // EAGAIN means a non-blocking stream is full, so pause to let the reader drain it
            // rather than spin; EINTR is retried at once.
            if (errno == EAGAIN)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (n <= 0)
        {
            // A write that returns 0 sets no errno, and the caller builds its error text from
            // errno.
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool IsTerminal(const std::string& path)
{
    // O_NOCTTY: the report's terminal does not become the tool's controlling one.
    PackHandles::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    // The non-blocking open keeps a device that is not ready from holding up the check.
    return fd.get() >= 0 && ::isatty(fd.get());
}

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}
} // namespace

const char* FlashExitMeaning(int code)
{
    for (const auto& entry : kMeanings)
    {
        if (entry.code == code)
            return entry.meaning;
    }
    // A code without an entry in the table still gets a word, so callers never receive a null
    // pointer.
    return "failed";
}

void CFlashReport::SetPackage(std::string file, std::string product, std::string version,
                              std::string fingerprint)
{
    m_file = std::move(file);
    m_product = std::move(product);
    m_version = std::move(version);
    m_fingerprint = std::move(fingerprint);
}

bool CFlashReport::Prepare(const std::vector<std::string>& inputs, std::string& error)
{
    struct stat link
    {
    };
    struct stat at
    {
    };
    // lstat looks at the link itself and stat at what it points to, so a path that passes the
    // first and fails the second is a link that cannot be followed. A path with nothing there is
    // fine and leads to a new file.
    const bool exists = ::lstat(m_path.c_str(), &link) == 0;
    if (exists && ::stat(m_path.c_str(), &at) != 0)
    {
        error = Tr(QT_TRANSLATE_NOOP("sarvik-fw", "--report: '%1' is a link to nothing (%2)"),
                   {m_path, std::strerror(errno)});
        return false;
    }
    if (exists)
    {
        // This comes before the stream test because a serial port is a terminal device too: a port
        // named as the report would otherwise be accepted and written to.
        for (const std::string& input : inputs)
        {
            struct stat in
            {
            };
            // Device and inode numbers identify the file itself, so another spelling, a hard link
            // or a symbolic link to an input is still recognised. An input that stat cannot find
            // is passed over.
            if (::stat(input.c_str(), &in) == 0 && in.st_dev == at.st_dev && in.st_ino == at.st_ino)
            {
                error = Tr(QT_TRANSLATE_NOOP("sarvik-fw", "--report: '%1' is '%2', an input of this run"),
                           {m_path, input});
                return false;
            }
        }
        if (S_ISFIFO(at.st_mode) || (S_ISCHR(at.st_mode) && IsTerminal(m_path)))
        {
            // No pending file is made for a stream; Write opens the path itself.
            m_stream = true;
            return true;
        }
        if (!S_ISREG(at.st_mode))
        {
            error = Tr(QT_TRANSLATE_NOOP("sarvik-fw",
                                         "--report: '%1' exists and is not a regular file, a FIFO or a terminal"),
                       {m_path});
            return false;
        }
    }
    m_target = m_path;
    if (exists && S_ISLNK(link.st_mode))
    {
        // The file the link points at is replaced, not the link.
        char resolved[PATH_MAX];
        if (::realpath(m_path.c_str(), resolved))
            m_target = resolved;
    }
    // The pending file is made for the resolved target, and Write commits to that same m_target,
    // so both steps must see the same value.
    if (!m_pending.Create(m_target))
    {
        error = Tr(QT_TRANSLATE_NOOP("sarvik-fw", "--report: no file can be made in the folder '%1' (%2)"),
                   {CPendingFile::DirectoryOf(m_target), std::strerror(errno)});
        return false;
    }
    return true;
}

bool CFlashReport::Write(const std::vector<FlashRow>& rows, bool interrupted, int exitCode, std::string& error)
{
    const std::string text = Text(rows, interrupted, exitCode);
    // A reader that went away gives EPIPE here, not the end of the process.
    struct sigaction ignore
    {
    };
    struct sigaction previous
    {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previous);
    // Both branches below chain their steps with &&, so after a failure errno still belongs to the
    // step that failed and later steps do not run.
    bool ok = false;
    if (m_stream)
    {
        // A FIFO without a reader refuses a non-blocking open (ENXIO): wait a while for one, not forever.
        PackHandles::FileDescriptor fd;
        // The steady clock keeps the limit fixed even if the system time is set meanwhile.
        const auto end = std::chrono::steady_clock::now() + kFifoReaderWait;
        for (;;)
        {
            fd.Reset(::open(m_path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
            // Only ENXIO is worth another try; a path that has vanished or lacks permission ends
            // the loop at once with its own errno.
            if (fd.get() >= 0 || errno != ENXIO || std::chrono::steady_clock::now() >= end)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ok = fd.get() >= 0 && WriteAll(fd.get(), text);
        // The system's text for ENXIO speaks of a missing device, which would mislead about a FIFO
        // that merely has no reader.
        if (!ok && errno == ENXIO)
            errno = EPIPE; // no reader came
    }
    else
    {
        // Commit is reached only when the whole text has been written, so a failed write never
        // replaces the target.
        ok = m_pending.Fd() >= 0 && WriteAll(m_pending.Fd(), text) && m_pending.Commit(m_target, true);
    }
    // Restoring the signal action is another system call that may change errno, so the value is
    // kept first.
    const int saved = errno;
    ::sigaction(SIGPIPE, &previous, nullptr);
    if (!ok)
        error = std::strerror(saved);
    return ok;
}

std::string CFlashReport::Text(const std::vector<FlashRow>& rows, bool interrupted, int exitCode) const
{
    // A relative package path is made absolute against the current directory, so the record still
    // names the file when read elsewhere.
    QJsonObject package{{"file", QFileInfo(Q(m_file)).absoluteFilePath()},
                        {"product", Q(m_product)},
                        {"version", Q(m_version)},
                        {"fingerprint", Q(m_fingerprint)}};
    QJsonArray devices;
    for (const FlashRow& row : rows)
    {
        // Every device carries the same keys, a device the run did not finish included: its status is the
        // run's interruption, its outcome says how far it came, and what is not known is empty or null.
        QJsonObject device{{"port", Q(row.port)}, {"osi2", row.osi2}, {"done", row.done}};
        // The default time point, the clock's epoch, marks a row whose work never began.
        const bool started = row.started != std::chrono::system_clock::time_point{};
        if (row.done)
        {
            device.insert("exitStatus", row.code);
            device.insert("result", QString::fromLatin1(FlashExitMeaning(row.code)));
            device.insert("outcome", Q(row.result));
        }
        else
        {
            device.insert("exitStatus", static_cast<int>(kExitInterrupted));
            device.insert("result", QStringLiteral("not done"));
            // Words already in the row win; without them, a row with a start time reads
            // "interrupted" and one without reads "not started".
            device.insert("outcome", !row.result.empty() ? Q(row.result)
                                     : started           ? QStringLiteral("interrupted")
                                                         : QStringLiteral("not started"));
        }
        device.insert("failedStep", Q(row.failedStep));
        device.insert("message", Q(row.message));
        device.insert("product", Q(row.product));
        device.insert("identifier", Q(row.identifier));
        device.insert("versionBefore", Q(row.oldVersion));
        device.insert("versionAfter", Q(row.newVersion));
        device.insert("leftInFlasher", row.leftInFlasher);
        if (started)
        {
            // Milliseconds since the epoch are written in UTC: 1500 becomes
            // 1970-01-01T00:00:01.500Z.
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(row.started.time_since_epoch()).count();
            device.insert("start", QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs));
        }
        else
        {
            device.insert("start", QJsonValue::Null);
        }
        // QJsonValue has constructors for int, qint64 and double but none for the unsigned
        // counters, so without the casts the calls would be ambiguous.
        device.insert("durationMs", static_cast<qint64>(row.duration.count()));
        device.insert("bytesWritten", static_cast<qint64>(row.bytesWritten));
        device.insert("repetitions", static_cast<qint64>(row.repetitions));
        device.insert("timeouts", static_cast<qint64>(row.timeouts));
        // null: the package was not checked for this device (not reached, or ended before its loading).
        if (row.signature.empty())
            device.insert("signature", QJsonValue::Null);
        else
            device.insert("signature", QJsonObject{{"state", Q(row.signature)},
                                                   {"keyId", Q(row.signatureKeyId)},
                                                   {"keyFile", Q(row.signatureKeyFile)},
                                                   {"text", Q(row.signatureText)}});
        device.insert("cause", Q(row.cause));
        device.insert("redoneRuns", static_cast<qint64>(row.redoneRuns));
        devices.append(device);
    }
    // QJsonObject keeps its keys sorted, so the order of the inserts does not show in the text;
    // the devices array keeps the order of rows.
    const QJsonObject root{{"package", package},
                           {"interrupted", interrupted},
                           {"exitStatus", exitCode},
                           {"result", QString::fromLatin1(FlashExitMeaning(exitCode))},
                           {"devices", devices}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}
