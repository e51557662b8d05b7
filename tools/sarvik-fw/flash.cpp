// sarvik-fw flash: the firmware upgrade from the command line with the sequence the window runs
// (CFlashSession drives CUpgradeSequence). Several ports are upgraded at once, each by a thread of its
// own with its own link, sequence, time-outs and retries; the addresses on one port go in turn.

#include "flashdisplay.h"
#include "flashreport.h"
#include "flashsession.h"
#include "sarvikfw.h"
#include "settings/appidentity.h"
#include "settings/settingskeys.h"
#include "tools/common/commandline.h"

#include "device/bridge/zelproduct.h"
#include "firmware/image/firmwarepackage.h"
#include "transport/baudrate.h"

#include <QCoreApplication>
#include <QSettings>
#include <QThread>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace
{

// How long the link and the identification may take.
constexpr auto kConnectTimeout = std::chrono::seconds(5);
// After the reset the device starts the new firmware before it answers over TLS again.
constexpr auto kVerifyTimeout = std::chrono::seconds(10);

const CommandSpec kFlash = {
    "flash",
    QT_TRANSLATE_NOOP(
        "sarvik-fw",
        "Usage: sarvik-fw flash [--device NAME]... [--devices FILE] [--baud RATE] [--osi2 LIST]\n"
        "                       [--osi7 N] [--upload-baud RATE] [--raw-hex] [--allow-downgrade]\n"
        "                       [--allow-other-product] [--dry-run] [--no-verify] [--quiet]\n"
        "                       [--report FILE] [--in-flasher --product NAME] PACKAGE\n"),
    QT_TRANSLATE_NOOP(
        "sarvik-fw",
        "Upgrades the firmware of ZEL controllers with the sequence of the window's Upgrade Firmware:\n"
        "connects over TLS, identifies the device, checks the package against it, switches the device\n"
        "to its flasher, erases, writes every block, resets, then connects again and compares the\n"
        "version the device reports with the package's. Several ports (--device given more than once,\n"
        "or --devices) are upgraded at the same time; the addresses on one port in turn. Defaults come\n"
        "from the settings the window uses.\n"),
    {
        {"device", 0, "NAME",
         QT_TRANSLATE_NOOP(
             "sarvik-fw",
             "serial device of a line; may be given several times (default: the\nsetting interface/device)")},
        {"devices", 0, "FILE",
         QT_TRANSLATE_NOOP("sarvik-fw",
                           "ports one a line: NAME [RATE|- [LIST]] (rate and addresses as --baud, --osi2)")},
        {"baud", 0, "RATE",
         QT_TRANSLATE_NOOP("sarvik-fw", "TLS rate in bit/s (default: the setting interface/baudrate)")},
        {"osi2", 0, "LIST",
         QT_TRANSLATE_NOOP("sarvik-fw",
                           "OSI 2 addresses, e.g. 1,2,5-8, upgraded in turn (default: address/osi2)")},
        {"osi7", 0, "N", QT_TRANSLATE_NOOP("sarvik-fw", "OSI 7 address (default: the setting address/osi7)")},
        {"upload-baud", 0, "RATE",
         QT_TRANSLATE_NOOP("sarvik-fw",
                           "rate of the upload in bit/s (default: the setting firmware/baudrate)")},
        {"extra-delay-ms", 0, "MS",
         QT_TRANSLATE_NOOP("sarvik-fw", "added to every answer time-out on a network port (rfc2217://,\n"
                                        "socket://) (default: the setting interface/extradelayms)")},
        {"raw-hex", 0, nullptr,
         QT_TRANSLATE_NOOP("sarvik-fw", "PACKAGE is a raw S-record file (as the window's --allow-raw-hex)")},
        {"allow-downgrade", 0, nullptr,
         QT_TRANSLATE_NOOP("sarvik-fw", "go on when the package is not newer than the device's firmware")},
        {"allow-other-product", 0, nullptr,
         QT_TRANSLATE_NOOP("sarvik-fw", "go on when the manifest names another product")},
        {"dry-run", 0, nullptr,
         QT_TRANSLATE_NOOP("sarvik-fw", "stop after the checks and say what would be done")},
        {"verify", 0, nullptr,
         QT_TRANSLATE_NOOP("sarvik-fw", "reconnect after the reset and compare the version (the default)")},
        {"no-verify", 0, nullptr, QT_TRANSLATE_NOOP("sarvik-fw", "do not reconnect after the reset")},
        {"in-flasher", 0, nullptr,
         QT_TRANSLATE_NOOP("sarvik-fw", "the device waits in its flasher (a failed or interrupted "
                                        "upgrade):\nopen the port at the upload "
                                        "rate and start at the enquiry")},
        {"product", 0, "NAME",
         QT_TRANSLATE_NOOP("sarvik-fw", "the product of a device in its flasher (zel-002, zel-003)")},
        {"report", 0, "FILE",
         QT_TRANSLATE_NOOP("sarvik-fw", "write a JSON report of the run (also when it is interrupted)")},
        {"quiet", 'q', nullptr, QT_TRANSLATE_NOOP("sarvik-fw", "no progress, only the results and errors")},
    },
    QT_TRANSLATE_NOOP("sarvik-fw",
                      "Exit status:\n"
                      "  0  done (every device)         5  link not established or device not identified\n"
                      "  1  package refused at loading  6  switch to the flasher failed\n"
                      "  2  wrong usage                 7  the flasher failed (enquiry, erase or a block)\n"
                      "  3  package for another product 8  the device does not report the package's version\n"
                      "  4  package not newer           9  interrupted (SIGINT, SIGTERM)\n"
                      "  (several devices: the code of the first that failed)\n"),
};

// libarchive reads a member's time through the C library's time zone state (tzset), which two threads
// must not run at once: ports load the package one at a time.
std::mutex g_loadLock;

// Set by SIGINT and SIGTERM; every port stops at its next safe point.
std::atomic<bool> g_stop{false};

extern "C" void OnStopSignal(int)
{
    g_stop.store(true);
}

// "1,2,5-8": addresses 0 to 255 in the order given.
bool ParseAddressList(const std::string& text, std::vector<int>& out)
{
    out.clear();
    std::size_t pos = 0;
    while (pos <= text.size())
    {
        const auto comma = text.find(',', pos);
        const std::string part =
            text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        const auto dash = part.find('-');
        const auto number = [](const std::string& t, int& v)
        {
            if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos)
                return false;
            v = std::atoi(t.c_str());
            return v <= 255;
        };
        int from = 0;
        int to = 0;
        if (dash == std::string::npos)
        {
            if (!number(part, from))
                return false;
            to = from;
        }
        else if (!number(part.substr(0, dash), from) || !number(part.substr(dash + 1), to) || to < from)
        {
            return false;
        }
        for (int a = from; a <= to; ++a)
            out.push_back(a);
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return !out.empty();
}

bool ParseNumber(const std::string& text, int min, int max, int& value)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::atoi(text.c_str());
    return value >= min && value <= max;
}

// A rate the serial port can be set to.
bool ParseLineRate(const std::string& text, int& rate)
{
    return ParseNumber(text, 1, 10000000, rate) && BaudRateToId(rate) != kUnknownBaudId;
}

// A rate the device's flasher can be switched to (its upload command has a code for it).
bool ParseUploadRate(const std::string& text, int& rate)
{
    return ParseLineRate(text, rate) && DeviceBaudRateCode(rate) != DeviceBaudRateCode(0);
}

bool SameVersion(const std::string& a, const std::string& b)
{
    std::array<std::int64_t, 3> x{};
    std::array<std::int64_t, 3> y{};
    return CFirmwareImage::ReadVersion(a, x) && CFirmwareImage::ReadVersion(b, y) && x == y;
}

int ExitOf(UpgradeStatus status)
{
    switch (status)
    {
    case UpgradeStatus::kDone:
        return kExitOk;
    case UpgradeStatus::kSwitchModeFailed:
        return kExitSwitch;
    case UpgradeStatus::kNoFlasherAnswer:
    case UpgradeStatus::kEraseFailed:
    case UpgradeStatus::kBlockFailed:
        return kExitFlasher;
    case UpgradeStatus::kRefusedOtherAddressMode:
    case UpgradeStatus::kRefusedEmptyImage:
    case UpgradeStatus::kRefusedNoFirmware:
        return kExitLoad;
    case UpgradeStatus::kRefusedUnknownRate:
    case UpgradeStatus::kRefusedRawSocket:
        return kExitUsage;
    default:
        return kExitLink;
    }
}

// The step of the upgrade a status belongs to, for the report.
const char* StepOf(UpgradeStatus status)
{
    switch (status)
    {
    case UpgradeStatus::kSwitching:
    case UpgradeStatus::kSwitchModeFailed:
        return "switch";
    case UpgradeStatus::kEnablingFlasher:
    case UpgradeStatus::kNoFlasherAnswer:
    case UpgradeStatus::kRetrying:
        return "enquiry";
    case UpgradeStatus::kErasing:
    case UpgradeStatus::kEraseFailed:
        return "erase";
    case UpgradeStatus::kUploading:
    case UpgradeStatus::kBlockFailed:
        return "upload";
    case UpgradeStatus::kResetting:
    case UpgradeStatus::kDone:
        return "reset";
    default:
        return "check";
    }
}

struct Options
{
    std::string package;
    bool rawHex = false;
    bool allowDowngrade = false;
    bool allowOtherProduct = false;
    bool dryRun = false;
    bool verify = true;
    unsigned osi7 = 1;
    int upload = 9600;
    int extraDelayMs = 0;                    // added to the answer time-outs on a network port
    std::optional<UpgradeProduct> inFlasher; // --in-flasher: the product named by --product
};

struct Port
{
    std::string device;
    int baud = 9600;
    std::vector<int> addresses;
};

// The package as read once before any device is touched: its product and the address mode of its
// records decide "another product" before the image is read for a device.
struct PackageInfo
{
    std::string product; // empty for a raw S-record file
    std::uint8_t addressMode = CFirmwareImage::kAddressMode24;
};

// What to tell the user after a device is left in its flasher.
std::string ResumeHint(const Options& o, const Port& port, const FlashRow& row)
{
    // The command itself is the same in every language.
    const std::string command = "sarvik-fw flash --in-flasher --product " +
                                (row.product.empty() ? std::string("PRODUCT") : row.product) + " --device " +
                                port.device + " --baud " + std::to_string(port.baud) + " --osi2 " +
                                std::to_string(row.osi2) + " --upload-baud " + std::to_string(o.upload) +
                                (o.rawHex ? " --raw-hex " : " ") + o.package;
    return Tr(
        QT_TRANSLATE_NOOP("sarvik-fw",
                          "the device at OSI 2 address %1 on %2 is left in its flasher; resume with: %3"),
        {std::to_string(row.osi2), port.device, command});
}

// Ends a row: its code, its result both ways and (for a failure) its message in English.
void Finish(FlashRow& row, int code, const Said& result, const std::string& message)
{
    row.code = code;
    row.result = result.english;
    row.resultShown = result.shown;
    row.message = message;
    row.done = true;
}

// One device: connect, identify, check, upgrade, verify.
void FlashOne(CFlashSession& session, CFlashDisplay& display, std::size_t index, const Options& o,
              const PackageInfo& info, const Port& port, FlashRow& row)
{
    row.started = std::chrono::system_clock::now();
    const auto begin = std::chrono::steady_clock::now();
    // The report keeps the English result and message; the screen shows them in the user's language.
    const auto finish = [&](int code, const Said& result, const std::string& step, const Said& message)
    {
        Finish(row, code, result, message.english);
        row.failedStep = code == kExitOk ? std::string() : step;
        row.duration =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
        if (!message.english.empty())
            display.Error(index, message.shown);
    };
    // A message of the firmware library: one of the system's own texts, the same in every language.
    const auto fixed = [](const char* text) { return Said{text, text}; };
    CUpgradeSequence& sequence = session.Sequence();
    if (o.inFlasher)
    {
        row.product = o.inFlasher->identifier;
        try
        {
            std::lock_guard<std::mutex> guard(g_loadLock);
            session.LoadFor(*o.inFlasher, o.package, o.rawHex);
        }
        catch (const CFirmwareException& e)
        {
            finish(kExitLoad, Say(QT_TRANSLATE_NOOP("sarvik-fw", "package refused")), "load",
                   fixed(e.what()));
            return;
        }
    }
    else
    {
        if (!session.Connect(row.osi2, o.osi7, kConnectTimeout))
        {
            if (g_stop)
                return;
            finish(kExitLink, Say(QT_TRANSLATE_NOOP("sarvik-fw", "no link")), "connect", session.Error());
            return;
        }
        const CFlashSession::Device& device = session.Connected();
        row.identifier = device.identifier;
        row.oldVersion = device.softwareVersion;
        if (device.product)
            row.product = device.product->identifier;
        display.Result(index, Tr(QT_TRANSLATE_NOOP("sarvik-fw",
                                                   "Device %1: %2, identifier %3, hardware %4, software %5"),
                                 {std::to_string(row.osi2),
                                  device.product ? device.product->identifier
                                                 : Tr(QT_TRANSLATE_NOOP("sarvik-fw", "unknown product")),
                                  device.identifier, device.hardwareVersion, device.softwareVersion}));
        if (!device.product)
        {
            session.Disconnect();
            finish(
                kExitLink, Say(QT_TRANSLATE_NOOP("sarvik-fw", "unknown product")), "identify",
                Say(QT_TRANSLATE_NOOP("sarvik-fw", "the device at OSI 2 address %1 is of no known product"),
                    {std::to_string(row.osi2)}));
            return;
        }
        // The manifest's product first: another product's records may be of the other address mode,
        // which reading the image for this device would refuse as a broken package.
        // Compared as the window compares it: the manifest's text trimmed and case-folded.
        if (!info.product.empty() && FirmwarePackage::ProductKey(info.product) !=
                                         FirmwarePackage::ProductKey(device.product->identifier))
        {
            if (!o.allowOtherProduct)
            {
                session.Disconnect();
                finish(
                    kExitOtherProduct, Say(QT_TRANSLATE_NOOP("sarvik-fw", "other product")), "check",
                    Say(QT_TRANSLATE_NOOP("sarvik-fw", "the firmware package is made for the product '%1', "
                                                       "but the connected device is a '%2' "
                                                       "(--allow-other-product goes on)"),
                        {info.product, device.product->identifier}));
                return;
            }
            if (info.addressMode != device.product->addressMode)
            {
                session.Disconnect();
                finish(kExitOtherProduct, Say(QT_TRANSLATE_NOOP("sarvik-fw", "other product")), "check",
                       Say(QT_TRANSLATE_NOOP("sarvik-fw",
                                             "the firmware package is made for the product '%1', "
                                             "whose %2-bit addresses the connected '%3' cannot take"),
                           {info.product, info.addressMode == CFirmwareImage::kAddressMode32 ? "32" : "24",
                            device.product->identifier}));
                return;
            }
        }
        try
        {
            std::lock_guard<std::mutex> guard(g_loadLock);
            session.Load(o.package, o.rawHex);
        }
        catch (const CFirmwareException& e)
        {
            session.Disconnect();
            finish(kExitLoad, Say(QT_TRANSLATE_NOOP("sarvik-fw", "package refused")), "load",
                   fixed(e.what()));
            return;
        }
        if (sequence.IsOtherProduct() && !o.allowOtherProduct)
        {
            session.Disconnect();
            finish(kExitOtherProduct, Say(QT_TRANSLATE_NOOP("sarvik-fw", "other product")), "check",
                   Said{sequence.OtherProductWarningText() + " (--allow-other-product goes on)",
                        Tr(QT_TRANSLATE_NOOP("sarvik-fw", "%1 (--allow-other-product goes on)"),
                           {sequence.OtherProductWarningText(TrUpgrade)})});
            return;
        }
        if (sequence.IsOutdated() && !o.allowDowngrade)
        {
            session.Disconnect();
            finish(kExitNotNewer, Say(QT_TRANSLATE_NOOP("sarvik-fw", "not newer")), "check",
                   Say(QT_TRANSLATE_NOOP("sarvik-fw",
                                         "the package's version %1 is not newer than the device's %2 "
                                         "(--allow-downgrade goes on)"),
                       {session.Image().Version(), device.softwareVersion}));
            return;
        }
        const ProgramRefusal refusal = sequence.CheckProgram();
        if (refusal != ProgramRefusal::kNone)
        {
            session.Disconnect();
            finish(refusal == ProgramRefusal::kNotConnected ? kExitLink
                   : refusal == ProgramRefusal::kUnknownRate || refusal == ProgramRefusal::kRawSocket
                       ? kExitUsage
                       : kExitLoad,
                   Say(QT_TRANSLATE_NOOP("sarvik-fw", "refused")), "check",
                   refusal == ProgramRefusal::kRawSocket
                       ? Say(QT_TRANSLATE_NOOP(
                             "sarvik-fw", "the firmware upgrade cannot run over a raw socket (socket://): "
                                          "the server keeps the link's 8E1 while the flasher needs 8N1 at "
                                          "the upload rate; use the server's RFC 2217 mode (rfc2217://)"))
                       : Say(QT_TRANSLATE_NOOP("sarvik-fw", "the upgrade cannot start (refusal %1)"),
                             {std::to_string(static_cast<int>(refusal))}));
            return;
        }
    }
    CFirmwareImage& image = session.Image();
    if (o.dryRun)
    {
        std::uint32_t address = 0;
        ByteVector block;
        std::size_t blocks = 0;
        image.Rewind();
        while (image.NextBlock(address, block, CUpgradeSequence::kMaxBlockBytes))
            ++blocks;
        image.Rewind();
        display.Result(
            index,
            Tr(QT_TRANSLATE_NOOP(
                   "sarvik-fw",
                   "Dry run: would write %1 bytes in %2 blocks (version %3 over %4), erase 0x%5; "
                   "nothing sent"),
               {std::to_string(image.TotalSize()), std::to_string(blocks), image.Version(), row.oldVersion,
                sequence.Product()->productCode == CUpgradeSequence::kEraseAAProductCode ? "AA" : "AB"}));
        session.Disconnect();
        finish(kExitOk, Say(QT_TRANSLATE_NOOP("sarvik-fw", "dry run")), "", Said());
        return;
    }

    const UpgradeStatus status = o.inFlasher ? session.UpgradeInFlasher(row.osi2) : session.Upgrade(row.osi2);
    const CUpgradeDriver::FlasherCounts counts = session.FlasherCounts();
    row.bytesWritten = sequence.Progress().done;
    row.repetitions = counts.repetitions;
    row.timeouts = counts.timeouts;
    if (session.Interrupted())
    {
        row.leftInFlasher = session.LeftInFlasher();
        row.failedStep = StepOf(status);
        row.duration =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
        // Not done: the row keeps done false, so the report marks it so.
        if (row.leftInFlasher)
            display.Error(index,
                          Tr(QT_TRANSLATE_NOOP("sarvik-fw", "interrupted: %1"), {ResumeHint(o, port, row)}));
        else
            display.Error(index,
                          Tr(QT_TRANSLATE_NOOP("sarvik-fw", "interrupted before the switch: the device at "
                                                            "OSI 2 address %1 still runs its old firmware"),
                             {std::to_string(row.osi2)}));
        session.Disconnect();
        return;
    }
    const int code = ExitOf(status);
    if (code != kExitOk)
    {
        session.Disconnect();
        const Said said = StatusSaid(CUpgradeSequence::View(status));
        finish(code, said, StepOf(status), said);
        // After the switch the device waits in its flasher for what did not come.
        if (code == kExitFlasher)
        {
            row.leftInFlasher = true;
            display.Error(index, ResumeHint(o, port, row));
        }
        return;
    }
    if (!o.verify)
    {
        finish(kExitOk, Say(QT_TRANSLATE_NOOP("sarvik-fw", "written")), "", Said());
        return;
    }
    if (!session.Connect(row.osi2, o.osi7, kVerifyTimeout))
    {
        if (g_stop)
        {
            finish(kExitOk, Say(QT_TRANSLATE_NOOP("sarvik-fw", "written, not verified")), "", Said());
            return;
        }
        const Said error = session.Error();
        finish(kExitVerify, Say(QT_TRANSLATE_NOOP("sarvik-fw", "written, no link after reset")), "verify",
               Said{"after the reset: " + error.english,
                    Tr(QT_TRANSLATE_NOOP("sarvik-fw", "after the reset: %1"), {error.shown})});
        return;
    }
    row.newVersion = session.Connected().softwareVersion;
    session.Disconnect();
    if (!SameVersion(row.newVersion, image.Version()))
    {
        finish(kExitVerify, Say(QT_TRANSLATE_NOOP("sarvik-fw", "written, version differs")), "verify",
               Say(QT_TRANSLATE_NOOP("sarvik-fw", "the device reports version %1, the package holds %2"),
                   {row.newVersion, image.Version()}));
        return;
    }
    display.Result(index, Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Device %1 now runs version %2"),
                             {std::to_string(row.osi2), row.newVersion}));
    finish(kExitOk, Say(QT_TRANSLATE_NOOP("sarvik-fw", "done")), "", Said());
}

// A port's work: its devices in turn, on the calling thread (a port's own), with a session of its own.
void FlashPort(CFlashDisplay& display, std::size_t index, const Options& o, const PackageInfo& info,
               const Port& port, std::vector<FlashRow>& rows)
{
    CFlashSession session(port.device, port.baud, o.upload, display, index, g_stop);
    session.SetExtraDelayMs(o.extraDelayMs);
    for (FlashRow& row : rows)
    {
        if (g_stop)
            break;
        FlashOne(session, display, index, o, info, port, row);
    }
    display.Done(index, g_stop ? Tr(QT_TRANSLATE_NOOP("sarvik-fw", "stopped"))
                               : Tr(QT_TRANSLATE_NOOP("sarvik-fw", "finished")));
}

// `text` left-aligned in `width` characters (not bytes: the German has umlauts).
std::string Padded(const std::string& text, int width)
{
    const QString wide = QString::fromStdString(text);
    return (wide + QString(std::max<int>(0, width - static_cast<int>(wide.size())), QLatin1Char(' ')))
        .toStdString();
}

// "the setting K" or "--option", for the message about a bad value.
struct Source
{
    std::string text;
    std::string name;
    bool fromStore = false;
};

Source Pick(const CommandLine& line, const char* option, const QSettings& settings, const char* key,
            const QString& fallback)
{
    if (const auto text = line.Value(option))
        return {*text, std::string("--") + option, false};
    const QVariant value = settings.value(QString::fromLatin1(key), fallback);
    return {value.toString().toStdString(), Tr(QT_TRANSLATE_NOOP("sarvik-fw", "the setting %1"), {key}),
            true};
}

// `wanted` is a text marked for translation.
std::string Refusal(const Source& source, const char* wanted)
{
    return Tr(QT_TRANSLATE_NOOP("sarvik-fw", "%1 takes %2, not '%3'"),
              {source.name, Tr(wanted), source.text});
}

// --devices FILE: "NAME [RATE|- [LIST]]" a line; blank lines and "#" comments are skipped.
bool ReadDevicesFile(const std::string& path, const Port& defaults, std::vector<Port>& ports,
                     std::string& error)
{
    std::ifstream in(path);
    if (!in)
    {
        error = Tr(QT_TRANSLATE_NOOP("sarvik-fw", "--devices: cannot read '%1'"), {path});
        return false;
    }
    std::string text;
    for (int number = 1; std::getline(in, text); ++number)
    {
        if (const auto hash = text.find('#'); hash != std::string::npos)
            text.erase(hash);
        std::istringstream words(text);
        std::string device, rate, list, extra;
        if (!(words >> device))
            continue;
        words >> rate >> list;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (words >> extra)
        {
            error = where + Tr(QT_TRANSLATE_NOOP("sarvik-fw", "more than NAME, RATE and LIST"));
            return false;
        }
        Port port = defaults;
        port.device = device;
        if (!rate.empty() && rate != "-" && !ParseLineRate(rate, port.baud))
        {
            error = where +
                    Tr(QT_TRANSLATE_NOOP("sarvik-fw", "'%1' is no rate of the line such as 9600"), {rate});
            return false;
        }
        if (!list.empty() && !ParseAddressList(list, port.addresses))
        {
            error = where + Tr(QT_TRANSLATE_NOOP("sarvik-fw",
                                                 "'%1' is no list of addresses 0 to 255 such as 1,2,5-8"),
                               {list});
            return false;
        }
        ports.push_back(std::move(port));
    }
    if (ports.empty())
    {
        error = Tr(QT_TRANSLATE_NOOP("sarvik-fw", "--devices: '%1' names no port"), {path});
        return false;
    }
    return true;
}

std::optional<UpgradeProduct> FindProduct(const std::string& name)
{
    std::size_t count = 0;
    const ZEL_PRODUCT* products = ZelProducts(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        if (products[i].identifier.compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)
            return UpgradeProduct{products[i].identifier.toStdString(), products[i].productCode,
                                  products[i].addressMode};
    }
    return std::nullopt;
}

std::string ProductNames()
{
    std::size_t count = 0;
    const ZEL_PRODUCT* products = ZelProducts(count);
    std::string names;
    for (std::size_t i = 0; i < count; ++i)
        names += (i ? ", " : "") + products[i].identifier.toStdString();
    return names;
}

} // namespace

int RunFlash(int argc, char** argv)
{
    CommandLine line(kProgramName, kFlash, TrIn);
    if (const auto status = line.ParseOrExit(argc, argv))
        return *status;
    if (line.Operands().size() > 1)
        return line.UsageError(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "more than one package given")));
    if (line.Operands().empty())
        return line.UsageError(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "no package given")));

    // main made the application and gave it the window's identity, so these are the window's settings.
    QSettings settings;
    using namespace SettingsKeys;

    // Every value is checked as strictly whether it comes from an option or from the settings store,
    // and a bad one is named, before anything is sent.
    Options o;
    o.package = line.Operands().front();
    o.rawHex = line.Has("raw-hex");
    o.allowDowngrade = line.Has("allow-downgrade");
    o.allowOtherProduct = line.Has("allow-other-product");
    o.dryRun = line.Has("dry-run");
    o.verify = !line.Has("no-verify");
    Port defaults;
    const Source baud = Pick(line, "baud", settings, kInterfaceBaudrate, QString::number(kDefaultBaudrate));
    if (!ParseLineRate(baud.text, defaults.baud))
        return line.UsageError(
            Refusal(baud, QT_TRANSLATE_NOOP("sarvik-fw", "a rate of the line such as 9600")));
    const Source upload =
        Pick(line, "upload-baud", settings, kFirmwareBaudrate, QString::number(kDefaultFirmwareBaudrate));
    if (!ParseUploadRate(upload.text, o.upload))
        return line.UsageError(Refusal(
            upload, QT_TRANSLATE_NOOP("sarvik-fw", "a rate of the device's flasher from 4800 to 115200")));
    const Source extra =
        Pick(line, "extra-delay-ms", settings, kInterfaceExtraDelayMs, QString::number(kDefaultExtraDelayMs));
    if (!ParseNumber(extra.text, 0, 60000, o.extraDelayMs))
        return line.UsageError(Refusal(extra, QT_TRANSLATE_NOOP("sarvik-fw", "milliseconds 0 to 60000")));
    const Source osi7 = Pick(line, "osi7", settings, kAddressOsi7, QString::number(kDefaultAddressOsi7));
    int osi7Value = 0;
    if (!ParseNumber(osi7.text, 0, 255, osi7Value))
        return line.UsageError(Refusal(osi7, QT_TRANSLATE_NOOP("sarvik-fw", "an address 0 to 255")));
    o.osi7 = static_cast<unsigned>(osi7Value);
    const Source osi2 = Pick(line, "osi2", settings, kAddressOsi2, QString::number(kDefaultAddressOsi2));
    if (!ParseAddressList(osi2.text, defaults.addresses))
        return line.UsageError(
            Refusal(osi2, QT_TRANSLATE_NOOP("sarvik-fw", "addresses 0 to 255 such as 1,2,5-8")));
    if (line.Has("in-flasher"))
    {
        const auto name = line.Value("product");
        if (!name)
            return line.UsageError(
                Tr(QT_TRANSLATE_NOOP("sarvik-fw", "--in-flasher needs --product (%1)"), {ProductNames()}));
        o.inFlasher = FindProduct(*name);
        if (!o.inFlasher)
            return line.UsageError(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "--product takes one of %1, not '%2'"),
                                      {ProductNames(), *name}));
    }
    else if (line.Has("product"))
    {
        return line.UsageError(Tr(QT_TRANSLATE_NOOP(
            "sarvik-fw", "--product names the product of a device in its flasher (--in-flasher)")));
    }

    std::vector<Port> ports;
    for (const std::string& name : line.Values("device"))
    {
        if (name.empty())
            return line.UsageError(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "--device takes a device name")));
        Port port = defaults;
        port.device = name;
        ports.push_back(std::move(port));
    }
    if (const auto file = line.Value("devices"))
    {
        std::string error;
        if (!ReadDevicesFile(*file, defaults, ports, error))
            return line.UsageError(error);
    }
    if (ports.empty())
    {
        const Source device =
            Pick(line, "device", settings, kInterfaceDevice, QString::fromLatin1(kDefaultDevice));
        if (device.text.empty())
            return line.UsageError(Refusal(device, QT_TRANSLATE_NOOP("sarvik-fw", "a device name")));
        Port port = defaults;
        port.device = device.text;
        ports.push_back(std::move(port));
    }
    for (std::size_t i = 0; i < ports.size(); ++i)
    {
        for (std::size_t k = 0; k < i; ++k)
        {
            if (ports[k].device == ports[i].device)
                return line.UsageError(
                    Tr(QT_TRANSLATE_NOOP("sarvik-fw", "the port '%1' is named twice"), {ports[i].device}));
        }
        if (o.inFlasher && ports[i].addresses.size() > 1)
            return line.UsageError(Tr(QT_TRANSLATE_NOOP(
                "sarvik-fw", "--in-flasher takes one device a port: a flasher has no address")));
    }
    const std::optional<std::string> reportPath = line.Value("report");
    if (reportPath && reportPath->empty())
        return line.UsageError(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "--report takes a file name")));

    // The package once, before any device: what it is for goes in the report and decides "another
    // product" before the image is read for a device's address mode.
    CFlashReport report(reportPath.value_or(std::string()));
    PackageInfo info;
    {
        CFirmwareImage probe;
        try
        {
            LoadDetectingAddressMode(probe, o.package, o.rawHex);
        }
        catch (const CFirmwareException& e)
        {
            std::fprintf(stderr, "%s\n", e.what());
            return kExitLoad;
        }
        if (!probe.ManifestBytes().empty())
            info.product = probe.Product();
        info.addressMode = probe.AddressMode();
        report.SetPackage(o.package, info.product, probe.Version(), probe.Fingerprint());
    }

    CFlashDisplay::Mode mode = CFlashDisplay::Mode::kLines;
    if (line.Has("quiet"))
        mode = CFlashDisplay::Mode::kQuiet;
    else if (::isatty(STDOUT_FILENO))
        mode = CFlashDisplay::Mode::kTerminal;
    if (CUpgradeSequence::BaudRateWarningDue(defaults.baud, o.upload))
        std::fprintf(stderr, "sarvik-fw: %s\n",
                     Tr(QT_TRANSLATE_NOOP("sarvik-fw", "warning: %1"),
                        {TrUpgrade(CUpgradeSequence::kBaudRateWarningText)})
                         .c_str());

    std::vector<std::string> names;
    std::vector<std::vector<FlashRow>> rows(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i)
    {
        names.push_back(ports[i].device);
        for (const int address : ports[i].addresses)
        {
            FlashRow row;
            row.port = ports[i].device;
            row.osi2 = address;
            rows[i].push_back(row);
        }
    }
    CFlashDisplay display(mode, names);

    // From here a stop is taken at the next safe point of every port instead of ending the process.
    struct sigaction action
    {
    };
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    if (ports.size() == 1)
    {
        FlashPort(display, 0, o, info, ports[0], rows[0]);
    }
    else
    {
        std::vector<std::unique_ptr<QThread>> workers;
        for (std::size_t i = 0; i < ports.size(); ++i)
        {
            workers.emplace_back(
                QThread::create([&, i] { FlashPort(display, i, o, info, ports[i], rows[i]); }));
            workers.back()->start();
        }
        for (auto& worker : workers)
            worker->wait();
    }
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);

    // The first failure in the order the devices were named (ports in turn, then addresses).
    int exitCode = kExitOk;
    std::vector<FlashRow> all;
    for (const auto& portRows : rows)
        all.insert(all.end(), portRows.begin(), portRows.end());
    for (const FlashRow& row : all)
    {
        if (row.done && row.code != kExitOk)
        {
            exitCode = row.code;
            break;
        }
    }
    if (g_stop)
        exitCode = kExitInterrupted;
    if (all.size() > 1)
    {
        // The port column only when there are several.
        const bool byPort = ports.size() > 1;
        // The headings and results in the user's language, padded by characters, not bytes.
        std::printf("\n%s%s  %s  %s  %s  %s\n",
                    byPort ? Padded(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Port")), 14).c_str() : "",
                    Padded(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Address")), 7).c_str(),
                    Padded(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Identifier")), 30).c_str(),
                    Padded(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Old version")), 12).c_str(),
                    Padded(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "New version")), 12).c_str(),
                    Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Result")).c_str());
        for (const FlashRow& row : all)
        {
            if (byPort)
                std::printf("%-13s ", row.port.c_str());
            std::printf("%-7d  %-30s  %-12s  %-12s  %s\n", row.osi2,
                        row.identifier.empty() ? "-" : row.identifier.c_str(),
                        row.oldVersion.empty() ? "-" : row.oldVersion.c_str(),
                        row.newVersion.empty() ? "-" : row.newVersion.c_str(),
                        row.done ? row.resultShown.c_str()
                                 : Tr(QT_TRANSLATE_NOOP("sarvik-fw", "not done")).c_str());
        }
    }
    if (reportPath)
    {
        std::string error;
        if (!report.Write(all, g_stop, exitCode, error))
        {
            std::fprintf(
                stderr, "sarvik-fw: %s\n",
                Tr(QT_TRANSLATE_NOOP("sarvik-fw", "cannot write the report '%1': %2"), {*reportPath, error})
                    .c_str());
            if (exitCode == kExitOk)
                exitCode = kExitFailure;
        }
    }
    return exitCode;
}
