// sarvik-fw flash: the firmware upgrade from the command line with the sequence the window runs
// (CFlashSession drives CUpgradeSequence). Several ports are upgraded at once, each by a thread of its
// own with its own link, sequence, time-outs and retries; the addresses on one port go in turn.

#include "devicesfile.h"
#include "flashdisplay.h"
#include "flashreport.h"
#include "flashsession.h"
#include "sarvikfw.h"
#include "settings/appidentity.h"
#include "settings/settingskeys.h"
#include "tools/common/optionsetting/optionsetting.h"
#include "tools/common/commandline.h"
#include "trust.h"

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
        "                       [--report FILE] [--in-flasher --product NAME]\n"
        "                       [--trust PATH]... [--require-signature] PACKAGE\n"),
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
        TrustOption(),
        RequireSignatureOption(),
    },
    QT_TRANSLATE_NOOP("sarvik-fw",
                      "Exit status:\n"
                      "  0  done (every device)         5  link not established or device not identified\n"
                      "  1  package refused at loading  6  switch to the flasher failed\n"
                      "  2  wrong usage                 7  the flasher failed (enquiry, erase or a block)\n"
                      "  3  package for another product 8  the device does not report the package's version\n"
                      "  4  package not newer           9  interrupted (SIGINT, SIGTERM, SIGHUP)\n"
                      "  10 signature refused: it does not match, or a trusted key's is required\n"
                      "  11 every device done, but the report could not be written\n"
                      "  (several devices: the code of the first that failed)\n"),
};

// libarchive reads a member's time through the C library's time zone state (tzset), which two threads
// must not run at once: ports load the package one at a time.
std::mutex g_loadLock;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Counted by SIGINT, SIGTERM and SIGHUP (a closed terminal, a dropped ssh session): from the first
// every port stops at its next safe point, from the second at once.
std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop count is raised in a signal handler");

extern "C" void OnStopSignal(int)
{
    g_stop.fetch_add(1);
}

// "1,2,5-8": OSI 2 addresses of devices (0 to 254) in the order given.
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
            return v <= DeviceRanges::kOsi2Max;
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

// Digits only, with both limits included. Nine digits at most keep the number below the limit of a
// 32-bit int. The value is written before the range is tested, so it is changed even when an
// out-of-range number is refused.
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
    // The number is checked first, so the table of rates is asked only about a rate that was read
    // properly.
    return ParseNumber(text, 1, 10000000, rate) && BaudRateToId(rate) != kUnknownBaudId;
}

// A rate the device's flasher can be switched to (its upload command has a code for it).
bool ParseUploadRate(const std::string& text, int& rate)
{
    // The code for rate 0 stands for "no such rate": a rate that gets the same code is one the
    // flasher has no code for. The rate must suit the serial port as well, because this side
    // changes to it too.
    return ParseLineRate(text, rate) && DeviceBaudRateCode(rate) != DeviceBaudRateCode(0);
}

// Compares three numbers and not the texts, so two spellings that read as the same numbers are
// equal. If either text cannot be read as a version the answer is false, which makes the
// verification in FlashOne fail and not pass by accident.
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
    case UpgradeStatus::kFlashMayBeIncomplete:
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

// The report's name of a failure's cause (or of the last redone run's); empty for none.
const char* CauseName(FailureCause cause)
{
    switch (cause)
    {
    case FailureCause::kNone:
        return "";
    case FailureCause::kPortNotOpened:
        return "port not opened";
    case FailureCause::kNotSent:
        return "not sent";
    case FailureCause::kRefused:
        return "refused";
    case FailureCause::kNoAnswer:
        return "no answer";
    case FailureCause::kNoBlock:
        return "no block";
    case FailureCause::kImageChanged:
        return "image changed";
    case FailureCause::kAmbiguous:
        return "ambiguous answers";
    case FailureCause::kNoisyLine:
        return "noisy line";
    }
    return "";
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
    case UpgradeStatus::kFlashMayBeIncomplete:
        return "upload";
    case UpgradeStatus::kResetting:
    case UpgradeStatus::kDone:
        return "reset";
    default:
        return "check";
    }
}

std::string ProductNames();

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
    CliTrust trust;                          // --trust, --require-signature and the settings
};

// One serial line and the devices on it. The TLS rate belongs to the port, while the upload rate
// is shared by all ports through Options. RunFlash makes sure that device names differ and that
// the address list is not empty.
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
    // An empty product also switches off the comparison by name in FlashOne.
    std::string product; // empty for a raw S-record file
    std::uint8_t addressMode = CFirmwareImage::kAddressMode24;
};

// The command that resumes a device left in its flasher (the same in every language).
std::string ResumeCommand(const Options& o, const Port& port, const FlashRow& row)
{
    return "sarvik-fw flash --in-flasher --product " +
           (row.product.empty() ? std::string("PRODUCT") : row.product) + " --device " + port.device +
           " --baud " + std::to_string(port.baud) + " --osi2 " + std::to_string(row.osi2) + " --upload-baud " +
           std::to_string(o.upload) + (o.rawHex ? " --raw-hex " : " ") + o.package;
}

// What to tell the user after a device is left in its flasher, both ways (the report keeps the English).
Said ResumeHintSaid(const Options& o, const Port& port, const FlashRow& row)
{
    return Say(
        QT_TRANSLATE_NOOP("sarvik-fw",
                          "the device at OSI 2 address %1 on %2 is left in its flasher; resume with: %3"),
        {std::to_string(row.osi2), port.device, ResumeCommand(o, port, row)});
}

std::string ResumeHint(const Options& o, const Port& port, const FlashRow& row)
{
    return ResumeHintSaid(o, port, row).shown;
}

// After a link that did not come up: a device whose upgrade did not end answers no TLS, only its flasher.
std::string MaybeInFlasherHint(const Options& o, const Port& port, const FlashRow& row)
{
    return Tr(QT_TRANSLATE_NOOP("sarvik-fw",
                                "the device at OSI 2 address %1 on %2 may be waiting in its flasher (an upgrade "
                                "that did not end, or a lost reset); then resume with: %3%4"),
              {std::to_string(row.osi2), port.device, ResumeCommand(o, port, row),
               row.product.empty()
                   ? Tr(QT_TRANSLATE_NOOP("sarvik-fw", " (PRODUCT: one of %1)"), {ProductNames()})
                   : std::string()});
}

// Ends a row: its code, its result both ways and (for a failure) its message in English.
void FinishRow(FlashRow& row, int code, const Said& result, const std::string& message)
{
    row.code = code;
    row.result = result.english;
    row.resultShown = result.shown;
    row.message = message;
    row.done = true;
}

// A message of the firmware library: one of the system's own texts, the same in every language.
Said Fixed(const char* text)
{
    return Said{text, text};
}

// One device's run through its steps: what they share, and how a step ends the row.
struct DeviceRun
{
    CFlashSession& session;
    CFlashDisplay& display;
    std::size_t index;
    const Options& o;
    const PackageInfo& info;
    const Port& port;
    FlashRow& row;
    std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now();

    // The report keeps the English result and message; the screen shows them in the user's language.
    void Finish(int code, const Said& result, const std::string& step, const Said& message)
    {
        FinishRow(row, code, result, message.english);
        row.failedStep = code == kExitOk ? std::string() : step;
        row.duration = Elapsed();
        if (!message.english.empty())
            display.Error(index, message.shown);
    }
    // A step that ends the row with the link up: the link goes first.
    void Fail(int code, const Said& result, const std::string& step, const Said& message)
    {
        session.Disconnect();
        Finish(code, result, step, message);
    }
    std::chrono::milliseconds Elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    }
};

// --in-flasher: the package read for the product named (no link tells it); false when refused.
bool LoadForFlasher(DeviceRun& run)
{
    run.row.product = run.o.inFlasher->identifier;
    try
    {
        std::lock_guard<std::mutex> guard(g_loadLock);
        run.session.LoadFor(*run.o.inFlasher, run.o.package, run.o.rawHex);
    }
    catch (const CFirmwareException& e)
    {
        run.Finish(kExitLoad, Say(QT_TRANSLATE_NOOP("sarvik-fw", "package refused")), "load", Fixed(e.what()));
        return false;
    }
    Said signatureRefusal;
    if (!CheckDeviceSignature(run.session.Image(), run.o.trust, run.row, signatureRefusal))
    {
        run.Finish(kExitSignature, Say(QT_TRANSLATE_NOOP("sarvik-fw", "signature refused")), "load",
                   signatureRefusal);
        return false;
    }
    return true;
}

// Connects and identifies the device; false when the row ended (or the run is stopped).
bool ConnectAndIdentify(DeviceRun& run)
{
    FlashRow& row = run.row;
    if (!run.session.Connect(row.osi2, run.o.osi7, kConnectTimeout))
    {
        if (g_stop)
        {
            // Not done, but said as a finished row says it. Only the link's polls went out; whether the
            // device runs normally or waits in its flasher, no answer told.
            const Said said =
                Say(QT_TRANSLATE_NOOP("sarvik-fw", "interrupted while connecting: nothing but the "
                                                   "link's polls was sent to the device at OSI 2 "
                                                   "address %1 on %2"),
                    {std::to_string(row.osi2), run.port.device});
            row.result = "interrupted";
            row.resultShown = Tr(QT_TRANSLATE_NOOP("sarvik-fw", "interrupted"));
            row.failedStep = "connect";
            row.message = said.english;
            row.duration = run.Elapsed();
            run.display.Error(run.index, said.shown);
            return false;
        }
        run.Finish(kExitLink, Say(QT_TRANSLATE_NOOP("sarvik-fw", "no link")), "connect", run.session.Error());
        if (run.session.PortOpened())
            run.display.Error(run.index, MaybeInFlasherHint(run.o, run.port, row));
        return false;
    }
    const CFlashSession::Device& device = run.session.Connected();
    row.identifier = device.identifier;
    row.oldVersion = device.softwareVersion;
    if (device.product)
        row.product = device.product->identifier;
    run.display.Result(run.index,
                       Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Device %1: %2, identifier %3, hardware %4, software %5"),
                          {std::to_string(row.osi2),
                           device.product ? device.product->identifier
                                          : Tr(QT_TRANSLATE_NOOP("sarvik-fw", "unknown product")),
                           device.identifier, device.hardwareVersion, device.softwareVersion}));
    if (!device.product)
    {
        run.Fail(kExitLink, Say(QT_TRANSLATE_NOOP("sarvik-fw", "unknown product")), "identify",
                 Say(QT_TRANSLATE_NOOP("sarvik-fw", "the device at OSI 2 address %1 is of no known product"),
                     {std::to_string(row.osi2)}));
        return false;
    }
    return true;
}

// The manifest's product against the device's, before the image is read for it: another product's
// records may be of the other address mode, which reading the image for this device would refuse as a
// broken package. Compared as the window compares it: the manifest's text trimmed and case-folded.
bool CheckManifestProduct(DeviceRun& run)
{
    const UpgradeProduct& product = *run.session.Connected().product;
    if (run.info.product.empty() ||
        FirmwarePackage::ProductKey(run.info.product) == FirmwarePackage::ProductKey(product.identifier))
        return true;
    if (!run.o.allowOtherProduct)
    {
        run.Fail(kExitOtherProduct, Say(QT_TRANSLATE_NOOP("sarvik-fw", "other product")), "check",
                 Say(QT_TRANSLATE_NOOP("sarvik-fw", "the firmware package is made for the product '%1', "
                                                    "but the connected device is a '%2' "
                                                    "(--allow-other-product goes on)"),
                     {run.info.product, product.identifier}));
        return false;
    }
    if (run.info.addressMode != product.addressMode)
    {
        run.Fail(kExitOtherProduct, Say(QT_TRANSLATE_NOOP("sarvik-fw", "other product")), "check",
                 Say(QT_TRANSLATE_NOOP("sarvik-fw", "the firmware package is made for the product '%1', "
                                                    "whose %2-bit addresses the connected '%3' cannot take"),
                     {run.info.product, run.info.addressMode == CFirmwareImage::kAddressMode32 ? "32" : "24",
                      product.identifier}));
        return false;
    }
    return true;
}

// Reads the image for the connected product and runs the sequence's own checks; false when refused.
bool LoadAndCheck(DeviceRun& run)
{
    CUpgradeSequence& sequence = run.session.Sequence();
    try
    {
        std::lock_guard<std::mutex> guard(g_loadLock);
        run.session.Load(run.o.package, run.o.rawHex);
    }
    catch (const CFirmwareException& e)
    {
        run.Fail(kExitLoad, Say(QT_TRANSLATE_NOOP("sarvik-fw", "package refused")), "load", Fixed(e.what()));
        return false;
    }
    Said signatureRefusal;
    if (!CheckDeviceSignature(run.session.Image(), run.o.trust, run.row, signatureRefusal))
    {
        run.Fail(kExitSignature, Say(QT_TRANSLATE_NOOP("sarvik-fw", "signature refused")), "load",
                 signatureRefusal);
        return false;
    }
    if (sequence.IsOtherProduct() && !run.o.allowOtherProduct)
    {
        run.Fail(kExitOtherProduct, Say(QT_TRANSLATE_NOOP("sarvik-fw", "other product")), "check",
                 Said{sequence.OtherProductWarningText() + " (--allow-other-product goes on)",
                      Tr(QT_TRANSLATE_NOOP("sarvik-fw", "%1 (--allow-other-product goes on)"),
                         {sequence.OtherProductWarningText(TrUpgrade)})});
        return false;
    }
    if (sequence.IsOutdated() && !run.o.allowDowngrade)
    {
        run.Fail(kExitNotNewer, Say(QT_TRANSLATE_NOOP("sarvik-fw", "not newer")), "check",
                 Say(QT_TRANSLATE_NOOP("sarvik-fw", "the package's version %1 is not newer than the device's %2 "
                                                    "(--allow-downgrade goes on)"),
                     {run.session.Image().Version(), run.session.Connected().softwareVersion}));
        return false;
    }
    const ProgramRefusal refusal = sequence.CheckProgram();
    if (refusal != ProgramRefusal::kNone)
    {
        run.Fail(refusal == ProgramRefusal::kNotConnected ? kExitLink
                 : refusal == ProgramRefusal::kUnknownRate || refusal == ProgramRefusal::kRawSocket
                     ? kExitUsage
                     : kExitLoad,
                 Say(QT_TRANSLATE_NOOP("sarvik-fw", "refused")), "check",
                 refusal == ProgramRefusal::kRawSocket
                     ? Say(QT_TRANSLATE_NOOP("sarvik-fw",
                                             "the firmware upgrade cannot run over a raw socket (socket://): "
                                             "the server keeps the link's 8E1 while the flasher needs 8N1 at "
                                             "the upload rate; use the server's RFC 2217 mode (rfc2217://)"))
                     : Say(QT_TRANSLATE_NOOP("sarvik-fw", "the upgrade cannot start (refusal %1)"),
                           {std::to_string(static_cast<int>(refusal))}));
        return false;
    }
    return true;
}

// --dry-run: says what the upgrade would write, and sends nothing.
void DryRun(DeviceRun& run)
{
    CFirmwareImage& image = run.session.Image();
    std::uint32_t address = 0;
    ByteVector block;
    std::size_t blocks = 0;
    image.Rewind();
    while (image.NextBlock(address, block, CUpgradeSequence::kMaxBlockBytes))
        ++blocks;
    image.Rewind();
    run.display.Result(
        run.index,
        Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Dry run: would write %1 bytes in %2 blocks (version %3 over %4), "
                                          "erase 0x%5; nothing sent"),
           {std::to_string(image.TotalSize()), std::to_string(blocks), image.Version(), run.row.oldVersion,
            run.session.Sequence().Product()->productCode == CUpgradeSequence::kEraseAAProductCode ? "AA"
                                                                                                 : "AB"}));
    run.session.Disconnect();
    run.Finish(kExitOk, Say(QT_TRANSLATE_NOOP("sarvik-fw", "dry run")), "", Said());
}

// A stop ended the upload: where the device is, and the row left not done.
void Interrupted(DeviceRun& run, UpgradeStatus status)
{
    FlashRow& row = run.row;
    row.leftInFlasher = run.session.LeftInFlasher();
    row.failedStep = StepOf(status);
    row.duration = run.Elapsed();
    row.result = "interrupted";
    row.resultShown = Tr(QT_TRANSLATE_NOOP("sarvik-fw", "interrupted"));
    Said said;
    if (row.leftInFlasher)
    {
        const Said hint = ResumeHintSaid(run.o, run.port, row);
        said = Said{Filled(QStringLiteral("interrupted: %1"), {hint.english}),
                    Tr(QT_TRANSLATE_NOOP("sarvik-fw", "interrupted: %1"), {hint.shown})};
    }
    else
    {
        said = Say(QT_TRANSLATE_NOOP("sarvik-fw",
                                     "interrupted before the switch: the device at OSI 2 address %1 "
                                     "still runs its old firmware"),
                   {std::to_string(row.osi2)});
    }
    row.message = said.english;
    run.display.Error(run.index, said.shown);
    run.session.Disconnect();
}

// The upgrade failed at a step: its message, and (after the switch) where the device waits and what to do.
void UploadFailed(DeviceRun& run, UpgradeStatus status, int code)
{
    FlashRow& row = run.row;
    const bool portBusy = run.session.LastFailureCause() == FailureCause::kPortNotOpened;
    // A port the flasher could not open got no enquiry at all: "no valid answer" would mislead.
    const Said said = portBusy ? Say(QT_TRANSLATE_NOOP("sarvik-fw", "the port %1 could not be opened for the "
                                                                    "flasher: it is busy (another program has "
                                                                    "it) or gone"),
                                     {run.port.device})
                               : StatusSaid(CUpgradeSequence::View(status));
    run.Fail(code, said, StepOf(status), said);
    // After the switch the device waits in its flasher for what did not come.
    if (code != kExitFlasher)
        return;
    row.leftInFlasher = true;
    if (run.o.inFlasher && portBusy)
        return; // nothing was sent: the device is where it was
    if (run.o.inFlasher && status == UpgradeStatus::kNoFlasherAnswer)
    {
        // Nothing answered at all: the same command would meet the same silence.
        run.display.Error(run.index, Tr(QT_TRANSLATE_NOOP("sarvik-fw", "the flasher on %1 did not answer at %2 "
                                                                       "bit/s: the device may be running "
                                                                       "normally (Connect shows it), or its "
                                                                       "flasher listens at another rate "
                                                                       "(change --upload-baud)"),
                                        {run.port.device, std::to_string(run.o.upload)}));
    }
    else if (run.o.inFlasher)
    {
        // The flasher answered but refused: the product named may not be the device's.
        run.display.Error(run.index, Tr(QT_TRANSLATE_NOOP("sarvik-fw", "%1 (if the device is no %2, change "
                                                                       "--product: one of %3)"),
                                        {ResumeHint(run.o, run.port, row), row.product, ProductNames()}));
    }
    else
    {
        run.display.Error(run.index, ResumeHint(run.o, run.port, row));
    }
}

// After the reset: connects again and compares the version (unless --no-verify).
void Verify(DeviceRun& run)
{
    FlashRow& row = run.row;
    // A stop in the reset's pause or the reconnection let the upgrade end; the version is what it did
    // not see. The row ends interrupted at the verify step, its message the same on the screen and in
    // the report.
    const auto notVerified = [&]
    {
        run.Finish(
            kExitInterrupted, Say(QT_TRANSLATE_NOOP("sarvik-fw", "written, not verified")), "verify",
            Say(QT_TRANSLATE_NOOP("sarvik-fw", "interrupted after the upgrade completed: the device at "
                                               "OSI 2 address %1 on %2 is written and reset; its version "
                                               "was not checked (Connect shows it)"),
                {std::to_string(row.osi2), run.port.device}));
    };
    if (g_stop)
        return notVerified();
    if (!run.o.verify)
    {
        // Nothing here sees the reset arrive: a lost one leaves the device in its flasher.
        run.display.Result(run.index, Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Device %1 written and reset, not "
                                                                        "verified (--no-verify): if it does not "
                                                                        "connect again, it waits in its flasher"),
                                         {std::to_string(row.osi2)}));
        run.Finish(kExitOk, Say(QT_TRANSLATE_NOOP("sarvik-fw", "written")), "", Said());
        return;
    }
    if (!run.session.Connect(row.osi2, run.o.osi7, kVerifyTimeout))
    {
        if (g_stop)
            return notVerified();
        const Said error = run.session.Error();
        run.Finish(kExitVerify, Say(QT_TRANSLATE_NOOP("sarvik-fw", "written, no link after reset")), "verify",
                   Said{"after the reset: " + error.english,
                        Tr(QT_TRANSLATE_NOOP("sarvik-fw", "after the reset: %1"), {error.shown})});
        // A reset command the device did not get leaves it in its flasher with the image written.
        if (run.session.PortOpened())
            run.display.Error(run.index, MaybeInFlasherHint(run.o, run.port, row));
        return;
    }
    row.newVersion = run.session.Connected().softwareVersion;
    run.session.Disconnect();
    const std::string version = run.session.Image().Version();
    if (!SameVersion(row.newVersion, version))
    {
        run.Finish(kExitVerify, Say(QT_TRANSLATE_NOOP("sarvik-fw", "written, version differs")), "verify",
                   Say(QT_TRANSLATE_NOOP("sarvik-fw", "the device reports version %1, the package holds %2"),
                       {row.newVersion, version}));
        return;
    }
    run.display.Result(run.index, Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Device %1 now runs version %2"),
                                     {std::to_string(row.osi2), row.newVersion}));
    run.Finish(kExitOk, Say(QT_TRANSLATE_NOOP("sarvik-fw", "done")), "", Said());
}

// One device: connect, identify, check, upgrade, verify (or, in its flasher, load and upgrade).
void FlashOne(CFlashSession& session, CFlashDisplay& display, std::size_t index, const Options& o,
              const PackageInfo& info, const Port& port, FlashRow& row)
{
    row.started = std::chrono::system_clock::now();
    DeviceRun run{session, display, index, o, info, port, row};
    if (o.inFlasher ? !LoadForFlasher(run)
                    : !ConnectAndIdentify(run) || !CheckManifestProduct(run) || !LoadAndCheck(run))
        return;
    if (o.dryRun)
        return DryRun(run);
    const UpgradeStatus status = o.inFlasher ? session.UpgradeInFlasher(row.osi2) : session.Upgrade(row.osi2);
    const CUpgradeDriver::FlasherCounts counts = session.FlasherCounts();
    row.bytesWritten = session.Sequence().Progress().done;
    row.repetitions = counts.repetitions;
    row.timeouts = counts.timeouts;
    row.redoneRuns = session.Sequence().RedoneRuns();
    row.cause = CauseName(session.Sequence().LastFailureCause());
    if (session.Interrupted())
        return Interrupted(run, status); // not done: the row keeps done false, so the report marks it so
    if (const int code = ExitOf(status); code != kExitOk)
        return UploadFailed(run, status, code);
    Verify(run);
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
    // printf pads by bytes, which puts columns out of line after an umlaut. "Gerät" has 5
    // characters but 6 bytes in UTF-8; with width 7 it gets 2 spaces here and would get only 1
    // from printf. A text longer than the width is not cut.
    const QString wide = QString::fromStdString(text);
    return (wide + QString(std::max<int>(0, width - static_cast<int>(wide.size())), QLatin1Char(' ')))
        .toStdString();
}

// --devices FILE: "NAME [RATE|- [LIST]]" a line; blank lines and "#" comments are skipped.
bool ReadDevicesFile(const std::string& path, const Port& defaults, std::vector<Port>& ports,
                     std::string& error)
{
    std::vector<DevicesFile::Line> lines;
    if (!DevicesFile::Read(path, lines, error))
        return false;
    for (const auto& [number, device, rate, list] : lines)
    {
        const std::string where = path + ":" + std::to_string(number) + ": ";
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
                                                 "'%1' is no list of addresses 0 to 254 such as 1,2,5-8"),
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

// Upper and lower case are the same here. The result is a copy in the form the upgrade sequence
// takes, with the spelling of the product table and not the user's.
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

// The known products joined as "A, B", for the error messages, so that a new row in the table
// shows up there by itself.
std::string ProductNames()
{
    std::size_t count = 0;
    const ZEL_PRODUCT* products = ZelProducts(count);
    std::string names;
    for (std::size_t i = 0; i < count; ++i)
        names += (i ? ", " : "") + products[i].identifier.toStdString();
    return names;
}

// Reads and checks every value, from an option or from the settings store, as strictly either way, and
// names a bad one before anything is sent; the exit status when refused.
std::optional<int> ReadOptions(CommandLine& line, Options& o, Port& defaults, std::vector<Port>& ports)
{
    // main made the application and gave it the window's identity, so these are the window's settings.
    QSettings settings;
    using namespace SettingsKeys;

    o.package = line.Operands().front();
    o.rawHex = line.Has("raw-hex");
    o.allowDowngrade = line.Has("allow-downgrade");
    o.allowOtherProduct = line.Has("allow-other-product");
    o.dryRun = line.Has("dry-run");
    o.verify = !line.Has("no-verify");
    const COptionSetting values(line, settings, TrIn);
    using Source = COptionSetting::Source;
    std::string error;
    if (!values.LineRate("baud", kInterfaceBaudrate, kDefaultBaudrate, defaults.baud, error))
        return line.UsageError(error);
    const Source upload =
        values.Pick("upload-baud", kFirmwareBaudrate, QString::number(kDefaultFirmwareBaudrate));
    if (!ParseUploadRate(upload.text, o.upload))
        return line.UsageError(values.Refusal(
            upload,
            Tr(QT_TRANSLATE_NOOP("sarvik-fw", "a rate of the device's flasher from 4800 to 115200"))));
    {
        const Source extra =
            values.Pick("extra-delay-ms", kInterfaceExtraDelayMs, QString::number(kDefaultExtraDelayMs));
        if (!ParseNumber(extra.text, 0, 60000, o.extraDelayMs))
            return line.UsageError(
                values.Refusal(extra, Tr(QT_TRANSLATE_NOOP("sarvik-fw", "milliseconds 0 to 60000"))));
    }
    int osi7Value = 0;
    if (!values.Osi7Address("osi7", kAddressOsi7, kDefaultAddressOsi7, osi7Value, error))
        return line.UsageError(error);
    o.osi7 = static_cast<unsigned>(osi7Value);
    const Source osi2 = values.Pick("osi2", kAddressOsi2, QString::number(kDefaultAddressOsi2));
    if (!ParseAddressList(osi2.text, defaults.addresses))
        return line.UsageError(
            values.Refusal(osi2, Tr(QT_TRANSLATE_NOOP("sarvik-fw", "addresses 0 to 254 such as 1,2,5-8"))));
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
        const Source device = values.Pick("device", kInterfaceDevice, QString::fromLatin1(kDefaultDevice));
        if (device.text.empty())
            return line.UsageError(
                values.Refusal(device, Tr(QT_TRANSLATE_NOOP("sarvik-fw", "a device name"))));
        Port port = defaults;
        port.device = device.text;
        ports.push_back(std::move(port));
    }
    std::vector<std::string> portNames;
    for (const Port& port : ports)
        portNames.push_back(port.device);
    // By the device each name opens: a symlink or "/../" to a port already named is the same port.
    if (std::size_t later = 0, earlier = 0; DevicesFile::FindSame(portNames, later, earlier))
        return line.UsageError(
            ports[later].device == ports[earlier].device
                ? Tr(QT_TRANSLATE_NOOP("sarvik-fw", "the port '%1' is named twice"), {ports[later].device})
                : Tr(QT_TRANSLATE_NOOP("sarvik-fw", "the ports '%1' and '%2' are the same device"),
                     {ports[earlier].device, ports[later].device}));
    for (std::size_t i = 0; i < ports.size(); ++i)
    {
        if (o.inFlasher && ports[i].addresses.size() > 1)
            return line.UsageError(Tr(QT_TRANSLATE_NOOP(
                "sarvik-fw", "--in-flasher takes one device a port: a flasher has no address")));
    }
    {
        std::string error;
        if (!ReadTrust(line, true, o.trust, error))
            return line.UsageError(error);
    }
    return std::nullopt;
}

// Every port at once, each on a thread of its own (one port: on this thread); a stop signal is taken at
// the next safe point of every port instead of ending the process.
void RunPorts(CFlashDisplay& display, const Options& o, const PackageInfo& info, const std::vector<Port>& ports,
              std::vector<std::vector<FlashRow>>& rows)
{
    struct sigaction action
    {
    };
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int number : kStopSignals)
        sigaction(number, &action, nullptr);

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
    for (const int number : kStopSignals)
        signal(number, SIG_DFL);

}

// The closing table of a run of several devices, in the user's language (the port column only when
// there are several ports).
void PrintTable(const std::vector<FlashRow>& all, bool byPort)
{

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

// Reads the package once for what it is made for and checks its signature before any device is
// touched; the exit status when it is refused.
std::optional<int> ReadPackage(const Options& o, PackageInfo& info, CFlashReport& report)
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
    // Each device's image is checked again as it is loaded.
    if (const int refused = CheckPackageSignature(probe, o.trust))
        return refused;
    return std::nullopt;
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

    Options o;
    Port defaults;
    std::vector<Port> ports;
    if (const auto status = ReadOptions(line, o, defaults, ports))
        return *status;
    const std::optional<std::string> reportPath = line.Value("report");
    if (reportPath && reportPath->empty())
        return line.UsageError(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "--report takes a file name")));
    // The report's path before the package is read or a byte sent: a path the end could not write
    // would be found only after the upgrade, and one that is an input or no file would be destroyed.
    CFlashReport report(reportPath.value_or(std::string()));
    if (reportPath)
    {
        std::vector<std::string> inputs{o.package};
        if (const auto file = line.Value("devices"))
            inputs.push_back(*file);
        for (const Port& port : ports)
            inputs.push_back(port.device);
        std::string error;
        if (!report.Prepare(inputs, error))
            return line.UsageError(error);
    }

    // The package once, before any device: what it is for goes in the report and decides "another
    // product" before the image is read for a device's address mode.
    PackageInfo info;
    if (const auto status = ReadPackage(o, info, report))
        return *status;

    CFlashDisplay::Mode mode = CFlashDisplay::Mode::kLines;
    if (line.Has("quiet"))
        mode = CFlashDisplay::Mode::kQuiet;
    else if (::isatty(STDERR_FILENO)) // the progress's stream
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

    RunPorts(display, o, info, ports, rows);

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
        PrintTable(all, ports.size() > 1);
    if (reportPath)
    {
        std::string error;
        if (!report.Write(all, g_stop, exitCode, error))
        {
            std::fprintf(
                stderr, "sarvik-fw: %s\n",
                Tr(QT_TRANSLATE_NOOP("sarvik-fw", "cannot write the report '%1': %2"), {*reportPath, error})
                    .c_str());
            // A failure's own status goes first: it says more about the device than the report does.
            if (exitCode == kExitOk)
                exitCode = kExitReport;
        }
    }
    return exitCode;
}
