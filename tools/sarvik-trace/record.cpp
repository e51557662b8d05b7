// sarvik-trace record: the window's connection on a line without the window. The bridge runs the
// link procedure and, on link-up, the address assignment and the cyclic requests exactly as in the
// window; every telegram it sees goes to a capture recorder (one file, or a ring of files).

#include "capture/capturerecorder.h"
#include "device/bridge/zeldevicebridge.h"
#include "sarviktrace.h"
#include "settings/appidentity.h"
#include "settings/settingskeys.h"
#include "tools/common/commandline.h"
#include "tools/common/optionsetting/optionsetting.h"
#include "transport/asyncw32.h"
#include "transport/deviceport.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <unistd.h>

namespace
{
// The names in these rows are the keys RunRecord hands to line.Value, line.Has and the
// COptionSetting calls, so a renamed row must be renamed there too. "required" is just help text
// in this table: RunRecord itself tests that --seconds and --output are present.
const CommandSpec kRecord = {
    "record",
    "Usage: sarvik-trace record [--device PATH] [--baud N] [--osi2 N] [--osi7 N] --seconds N\n"
    "                           [--ring-size KIB] [--ring-files N] [--quiet] -o FILE.pcapng\n",
    "Connects to the ZEL controller on the serial line as the window's Connect does (the link\n"
    "procedure, then the address assignment and the cyclic requests) and records every telegram\n"
    "that crosses the line, both directions, and any unreadable bytes, to FILE in pcapng, for N\n"
    "seconds or until interrupted. As with the window's Record to File, the capture is a ring of\n"
    "files named FILE_NNNNN_YYYYmmddHHMMSS.pcapng, each at most KIB KiB, of which only the newest\n"
    "N files are kept; with --ring-size 0 it is the one file FILE. Files are flushed every second.\n"
    "Defaults come from the settings the window uses.\n",
    {
        {"device", 0, "PATH", "serial device (default: the setting interface/device)"},
        {"baud", 0, "N", "rate in bit/s (default: the setting interface/baudrate)"},
        {"osi2", 0, "N", "OSI 2 address of the device (default: the setting address/osi2)"},
        {"osi7", 0, "N", "OSI 7 address of the device (default: the setting address/osi7)"},
        {"seconds", 0, "N", "how long to record (required)"},
        {"output", 'o', "FILE", "the capture file, or the ring's name (required)"},
        {"ring-size", 0, "KIB",
         "a new file when the current one reaches KIB KiB; 0: one file FILE\n"
         "(default: the setting record/filesize, in MiB)"},
        {"ring-files", 0, "N",
         "keep at most N files of the ring, deleting the oldest; 0: all\n"
         "(default: the setting record/files)"},
        {"extra-delay-ms", 0, "MS",
         "added to every answer time-out on a network port (rfc2217://, socket://)\n"
         "(default: the setting interface/extradelayms)"},
        {"quiet", 'q', nullptr, "no progress, only the result and errors"},
    },
    "Exit status:\n"
    "  0  recorded for the time asked (or until SIGINT or SIGTERM)\n"
    "  1  the capture file could not be written (disk full, medium removed, read-only)\n"
    "  2  wrong usage\n"
    "  3  the serial device could not be opened\n",
};

bool ParseNumber(const std::string& text, long long min, long long max, long long& value)
{
    return ParseDecimal(text, min, max, value);
}

// SIGINT and SIGTERM end the recording through a pipe the event loop watches.
int g_signalPipe[2] = {-1, -1};
// Does nothing but write one byte, because write() is among the few calls allowed inside a signal
// handler. The byte's value has no meaning; it makes the read end readable, and the event loop
// does the rest outside the handler.
void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}
} // namespace

// Settles the options and settings first, then opens the port, starts the recorder and runs the
// event loop. Three events end that loop: the timer, a signal through the pipe, or the recorder
// reporting a failure. Each error before the loop returns with its own exit status.
int RunRecord(int argc, char** argv)
{
    CommandLine line(kProgramName, kRecord);
    if (const auto status = line.ParseOrExit(argc, argv))
        return *status;
    if (!line.Operands().empty())
        return line.UsageError("unexpected argument '" + line.Operands().front() + "'");
    // Having passed this test, the plain dereference of line.Value("output") further down is
    // valid; the same holds for --seconds.
    if (!line.Value("output"))
        return line.UsageError("no capture file given (-o FILE)");
    long long seconds = 0;
    if (!line.Value("seconds"))
        return line.UsageError("how long to record is not given (--seconds N)");
    // The upper bound is 366 days, 31,622,400 seconds; the LL suffix makes the product a long long
    // like the parameter it is passed to.
    if (!ParseNumber(*line.Value("seconds"), 1, 366LL * 24 * 3600, seconds))
        return line.UsageError("--seconds must be a whole number of seconds from 1, not '" +
                               *line.Value("seconds") + "'");
    // Qt gets just the program name, so it does not see the command's own options.
    // QCoreApplication keeps references to the count and the array, so both must live as long as
    // app.
    int qtArgc = 1;
    char* qtArgv[] = {const_cast<char*>(kProgramName), nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    // These names must be set before the QSettings below is constructed: its default constructor
    // finds the store by them, and with others it would read different settings than the window's.
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(AppIdentity::kOrganizationDomain));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kApplicationName));
    QSettings settings;
    using namespace SettingsKeys;

    // Every value is checked as strictly whether it comes from an option or from the window's
    // settings, and a bad one is named, before the port is touched.
    const COptionSetting values(line, settings);
    std::string error;
    const COptionSetting::Source deviceSource =
        values.Pick("device", kInterfaceDevice, QString::fromLatin1(kDefaultDevice));
    if (deviceSource.text.empty())
        return line.UsageError(values.Refusal(deviceSource, "a device name"));
    const std::string device = deviceSource.text;
    int baud = 0, osi2 = 0, osi7 = 0;
    // The || chain stops at the first value that is refused, so error holds the text for that one.
    if (!values.LineRate("baud", kInterfaceBaudrate, kDefaultBaudrate, baud, error) ||
        !values.Osi2Address("osi2", kAddressOsi2, kDefaultAddressOsi2, osi2, error) ||
        !values.Osi7Address("osi7", kAddressOsi7, kDefaultAddressOsi7, osi7, error))
        return line.UsageError(error);
    int extraDelay = 0;
    {
        const COptionSetting::Source extra =
            values.Pick("extra-delay-ms", kInterfaceExtraDelayMs, QString::number(kDefaultExtraDelayMs));
        long long value = 0;
        if (!ParseNumber(extra.text, 0, 60000, value))
            return line.UsageError(values.Refusal(extra, "milliseconds 0 to 60000"));
        extraDelay = int(value);
    }
    // The ring as the window's Record to File keeps it (record/filesize in MiB, record/files), unless
    // the options say otherwise (--ring-size in KiB); a size of 0 is one file.
    CaptureRing ring;
    // Shared by the size and the count below; each branch fills it again before using it.
    long long number = 0;
    if (const auto size = line.Value("ring-size"))
    {
        // The number is widened to 64 bits before the shift from KiB to bytes: 512 gives 524,288.
        // The largest value accepted, 2^30 KiB, gives 2^40 bytes, which 32 bits could not hold.
        if (!ParseNumber(*size, 0, 1LL << 30, number))
            return line.UsageError("--ring-size must be a number of KiB (0: one file), not '" + *size + "'");
        ring.fileSizeBytes = static_cast<std::uint64_t>(number) << 10;
    }
    else
    {
        // No option name is passed, because the option counts in KiB and the setting in MiB; the
        // option has its own branch above. A setting of 4 becomes 4,194,304 bytes, and the limit
        // of 2^20 MiB is the same 2^40 bytes as for the option.
        if (!values.Number(nullptr, kRecordFileSizeMiB, kDefaultRecordFileSizeMiB, 0, 1LL << 20,
                           "a size in MiB (0: one file)", number, error))
            return line.UsageError(error);
        ring.fileSizeBytes = static_cast<std::uint64_t>(number) << 20;
    }
    if (const auto files = line.Value("ring-files"))
    {
        // Needs ring.fileSizeBytes, so the size has to be settled first. Only an explicit
        // --ring-files is refused without a ring; the count from the settings is taken even when
        // the capture is one file.
        if (!ring.IsRing())
            return line.UsageError("--ring-files needs a ring (--ring-size above 0)");
        if (!ParseNumber(*files, 0, 100000, number))
            return line.UsageError("--ring-files must be a number of files (0: all kept), not '" + *files +
                                   "'");
        ring.fileCount = static_cast<unsigned>(number);
    }
    else
    {
        if (!values.Number(nullptr, kRecordFileCount, kDefaultRecordFileCount, 0, 100000,
                           "a number of files (0: all kept)", number, error))
            return line.UsageError(error);
        ring.fileCount = static_cast<unsigned>(number);
    }
    const bool quiet = line.Has("quiet");
    const std::string output = *line.Value("output");

    CaptureInterface iface;
    iface.device = device;
    iface.baudRate = static_cast<std::uint32_t>(baud);
    iface.osi2Address = static_cast<int>(osi2);
    iface.osi7Address = static_cast<unsigned>(osi7);

    int status = kExitOk;
    // The failing disk's flag outlives the bridge: the recorder's thread may report after it is gone.
    std::atomic<bool> failed{false};
    // Shared, because the bridge is given it as its sink while this function still needs it after
    // the bridge is gone, to stop it and read its result. Declared after failed and app, which its
    // callback refers to, so it is released before them.
    auto recorder = std::make_shared<CCaptureRecorder>();
    {
        CZELDeviceBridge bridge;
        // The port first: a port that cannot be opened leaves no capture file behind.
        if (!bridge.OpenDevice(QString::fromStdString(device), baud))
        {
            if (CDevicePort::IsNetworkName(device))
            {
                // A network port says why, naming the server.
                const std::string problem = bridge.Problem();
                std::fprintf(stderr, "%s: cannot open %s%s%s\n", kProgramName, device.c_str(),
                             problem.empty() ? "" : ": ", problem.c_str());
                bridge.Shutdown();
                return kExitPort;
            }
            // When the bridge gives no reason for the failed open, the device path is diagnosed
            // here with EIO as the error, so that the message still names a cause.
            PortOpenError reason = bridge.LastOpenError();
            if (reason.reason == PortOpenError::Reason::kNone)
                reason = PortOpenError::Diagnose(CAsyncW32::DevicePath(device), EIO);
            std::fprintf(stderr, "%s: %s\n", kProgramName, reason.Text().c_str());
            bridge.Shutdown();
            return kExitPort;
        }
        // The option, else the setting the bridge read.
        bridge.SetExtraAnswerDelay(extraDelay);
        // The recorder reports a failing disk on its own thread; the event loop ends the run.
        const bool started =
            recorder->Start(output, iface, ring,
                            [&](const std::string& message)
                            {
                                std::fprintf(stderr, "%s: %s\n", kProgramName, message.c_str());
                                // Set before the exit is queued, so the test after the loop sees
                                // the failure even if the timer or a signal ended the loop first
                                // with kExitOk.
                                failed = true;
                                // Queued because this runs on the recorder's thread and the loop
                                // belongs to the main one. A failure reported before app.exec() is
                                // not lost either: the call waits in the queue until the loop
                                // starts.
                                QMetaObject::invokeMethod(
                                    &app, [] { QCoreApplication::exit(kExitFailure); }, Qt::QueuedConnection);
                            });
        if (!started)
        {
            std::fprintf(stderr, "%s: %s\n", kProgramName, recorder->LastError().c_str());
            bridge.Shutdown();
            return kExitFailure;
        }
        // Attached before bridge.Connect, so the capture includes the link procedure from its
        // first telegram.
        bridge.SetCaptureSink(recorder);
        if (!quiet)
            QObject::connect(&bridge, &CZELDeviceBridge::ConnectionChanged, &app,
                             [](bool up)
                             { std::fprintf(stderr, "%s: link %s\n", kProgramName, up ? "up" : "down"); });
        // The pipe must exist before the handlers are installed, since OnSignal writes to it. If
        // it cannot be created, both signals keep their default action.
        if (::pipe(g_signalPipe) == 0)
        {
            auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
            QObject::connect(notifier, &QSocketNotifier::activated, &app,
                             [] { QCoreApplication::exit(kExitOk); });
            std::signal(SIGINT, OnSignal);
            std::signal(SIGTERM, OnSignal);
        }
        if (!quiet)
            std::fprintf(stderr, "%s: recording %s at %d bit/s, OSI 2 address %d, to %s\n", kProgramName,
                         device.c_str(), baud, osi2, output.c_str());
        // The recording time starts with this call and not at link-up, so a device that does not
        // answer does not prolong the run.
        bridge.Connect(int(osi2), unsigned(osi7));
        QTimer::singleShot(std::chrono::seconds(seconds), &app, [] { QCoreApplication::exit(kExitOk); });
        status = app.exec();
        // With the default action back, a second SIGINT during the shutdown below ends the program
        // at once; the loop that watched the pipe no longer runs.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        // The sink stays attached until the bridge is shut down, so that what crosses the line
        // while the link is being ended can still reach the recorder.
        bridge.Disconnect();
        bridge.Shutdown();
        bridge.SetCaptureSink(nullptr);
    }
    // Stopped before its status is read, so the packet, byte and file figures printed below are
    // those of the finished capture.
    recorder->Stop();
    const CCaptureRecorder::Status result = recorder->CurrentStatus();
    // Two sources are asked: the flag set by the callback, and the recorder's own status, which
    // also covers an error left there by the stop. Either one overrides the loop's status.
    if (failed || !result.error.empty())
        return kExitFailure;
    if (!quiet)
        std::fprintf(stderr, "%s: %llu packets, %llu bytes in %zu file(s), last %s\n", kProgramName,
                     static_cast<unsigned long long>(result.packets),
                     static_cast<unsigned long long>(result.bytes), result.files.size(),
                     result.currentFile.c_str());
    return status;
}
