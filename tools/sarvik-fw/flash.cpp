// sarvik-fw flash: the firmware upgrade from the command line, one device after another on one line,
// with the sequence the window runs (CFlashSession drives CUpgradeSequence).

#include "flashsession.h"
#include "sarvikfw.h"
#include "settings/appidentity.h"
#include "settings/settingskeys.h"
#include "tools/common/commandline.h"

#include "transport/baudrate.h"

#include <QCoreApplication>
#include <QSettings>

#include <unistd.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

// How long the link and the identification may take.
constexpr auto kConnectTimeout = std::chrono::seconds(5);
// After the reset the device starts the new firmware before it answers over TLS again.
constexpr auto kVerifyTimeout = std::chrono::seconds(10);

const CommandSpec kFlash = {
    "flash",
    "Usage: sarvik-fw flash [--device NAME] [--baud RATE] [--osi2 LIST] [--osi7 N]\n"
    "                       [--upload-baud RATE] [--raw-hex] [--allow-downgrade]\n"
    "                       [--allow-other-product] [--dry-run] [--no-verify] [--quiet] PACKAGE\n",
    "Upgrades the firmware of ZEL controllers on one serial line with the sequence of the window's\n"
    "Upgrade Firmware: connects over TLS, identifies the device, checks the package against it,\n"
    "switches the device to its flasher, erases, writes every block, resets, then connects again\n"
    "and compares the version the device reports with the package's. Defaults come from the\n"
    "settings the window uses.\n",
    {
        {"device", 0, "NAME", "serial device of the line (default: the setting interface/device)"},
        {"baud", 0, "RATE", "TLS rate in bit/s (default: the setting interface/baudrate)"},
        {"osi2", 0, "LIST", "OSI 2 addresses, e.g. 1,2,5-8, upgraded in turn (default: address/osi2)"},
        {"osi7", 0, "N", "OSI 7 address (default: the setting address/osi7)"},
        {"upload-baud", 0, "RATE", "rate of the upload in bit/s (default: the setting firmware/baudrate)"},
        {"raw-hex", 0, nullptr, "PACKAGE is a raw S-record file (as the window's --allow-raw-hex)"},
        {"allow-downgrade", 0, nullptr, "go on when the package is not newer than the device's firmware"},
        {"allow-other-product", 0, nullptr, "go on when the manifest names another product"},
        {"dry-run", 0, nullptr, "stop after the checks and say what would be done"},
        {"verify", 0, nullptr, "reconnect after the reset and compare the version (the default)"},
        {"no-verify", 0, nullptr, "do not reconnect after the reset"},
        {"quiet", 'q', nullptr, "no progress, only the results and errors"},
    },
    "Exit status:\n"
    "  0  done (every device)         5  link not established or device not identified\n"
    "  1  package refused at loading  6  switch to the flasher failed\n"
    "  2  wrong usage                 7  the flasher failed (enquiry, erase or a block)\n"
    "  3  package for another product 8  the device does not report the package's version\n"
    "  4  package not newer           (several devices: the code of the first that failed)\n",
};

enum FlashExit : int
{
    kExitLoad = 1,
    kExitOtherProduct = 3,
    kExitNotNewer = 4,
    kExitLink = 5,
    kExitSwitch = 6,
    kExitFlasher = 7,
    kExitVerify = 8,
};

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

bool SameVersion(const std::string& a, const std::string& b)
{
    std::array<std::int64_t, 3> x{};
    std::array<std::int64_t, 3> y{};
    return CFirmwareImage::ReadVersion(a, x) && CFirmwareImage::ReadVersion(b, y) && x == y;
}

struct Row
{
    int osi2 = 0;
    std::string identifier;
    std::string oldVersion;
    std::string newVersion;
    std::string result;
    int code = kExitOk;
};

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
    default:
        return kExitLink;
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
    int baud = 9600;
};

// One device: connect, identify, check, upgrade, verify. Messages to stderr, results to stdout.
Row FlashOne(CFlashSession& session, const Options& o, int osi2)
{
    Row row;
    row.osi2 = osi2;
    if (!session.Connect(osi2, o.osi7, kConnectTimeout))
    {
        std::fprintf(stderr, "sarvik-fw: %s\n", session.Error().c_str());
        row.result = "no link";
        row.code = kExitLink;
        return row;
    }
    const CFlashSession::Device& device = session.Connected();
    row.identifier = device.identifier;
    row.oldVersion = device.softwareVersion;
    std::printf("Device %d: %s, identifier %s, hardware %s, software %s\n", osi2,
                device.product ? device.product->identifier.c_str() : "unknown product",
                device.identifier.c_str(), device.hardwareVersion.c_str(), device.softwareVersion.c_str());
    if (!device.product)
    {
        std::fprintf(stderr, "sarvik-fw: the device at OSI 2 address %d is of no known product\n", osi2);
        session.Disconnect();
        row.result = "unknown product";
        row.code = kExitLink;
        return row;
    }

    CUpgradeSequence& sequence = session.Sequence();
    try
    {
        session.Load(o.package, o.rawHex);
    }
    catch (const CFirmwareException& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        session.Disconnect();
        row.result = "package refused";
        row.code = kExitLoad;
        return row;
    }
    CFirmwareImage& image = session.Image();
    if (sequence.IsOtherProduct() && !o.allowOtherProduct)
    {
        std::fprintf(stderr, "sarvik-fw: %s (--allow-other-product goes on)\n",
                     sequence.OtherProductWarningText().c_str());
        session.Disconnect();
        row.result = "other product";
        row.code = kExitOtherProduct;
        return row;
    }
    if (sequence.IsOutdated() && !o.allowDowngrade)
    {
        std::fprintf(stderr,
                     "sarvik-fw: the package's version %s is not newer than the device's %s "
                     "(--allow-downgrade goes on)\n",
                     image.Version().c_str(), device.softwareVersion.c_str());
        session.Disconnect();
        row.result = "not newer";
        row.code = kExitNotNewer;
        return row;
    }
    const ProgramRefusal refusal = sequence.CheckProgram();
    if (refusal != ProgramRefusal::kNone)
    {
        std::fprintf(stderr, "sarvik-fw: the upgrade cannot start (refusal %d)\n", static_cast<int>(refusal));
        session.Disconnect();
        row.result = "refused";
        row.code = refusal == ProgramRefusal::kNotConnected ? kExitLink : kExitLoad;
        return row;
    }
    if (o.dryRun)
    {
        std::uint32_t address = 0;
        ByteVector block;
        std::size_t blocks = 0;
        image.Rewind();
        while (image.NextBlock(address, block, CUpgradeSequence::kMaxBlockBytes))
            ++blocks;
        image.Rewind();
        std::printf("Dry run: would write %" PRIu32 " bytes in %zu blocks (version %s over %s), erase 0x%s; "
                    "nothing sent\n",
                    image.TotalSize(), blocks, image.Version().c_str(), device.softwareVersion.c_str(),
                    device.product->productCode == CUpgradeSequence::kEraseAAProductCode ? "AA" : "AB");
        session.Disconnect();
        row.result = "dry run";
        return row;
    }

    const UpgradeStatus status = session.Upgrade();
    row.code = ExitOf(status);
    if (row.code != kExitOk)
    {
        std::fprintf(stderr, "sarvik-fw: %s\n", CUpgradeSequence::View(status).plainText);
        session.Disconnect();
        row.result = CUpgradeSequence::View(status).plainText;
        return row;
    }
    row.result = "written";
    if (!o.verify)
        return row;
    if (!session.Connect(osi2, o.osi7, kVerifyTimeout))
    {
        std::fprintf(stderr, "sarvik-fw: after the reset: %s\n", session.Error().c_str());
        row.result = "written, no link after reset";
        row.code = kExitVerify;
        return row;
    }
    row.newVersion = session.Connected().softwareVersion;
    session.Disconnect();
    if (!SameVersion(row.newVersion, image.Version()))
    {
        std::fprintf(stderr, "sarvik-fw: the device reports version %s, the package holds %s\n",
                     row.newVersion.c_str(), image.Version().c_str());
        row.result = "written, version differs";
        row.code = kExitVerify;
        return row;
    }
    std::printf("Device %d now runs version %s\n", osi2, row.newVersion.c_str());
    row.result = "done";
    return row;
}

} // namespace

int RunFlash(int argc, char** argv)
{
    CommandLine line(kProgramName, kFlash);
    if (const auto status = line.ParseOrExit(argc, argv))
        return *status;
    if (line.Operands().size() > 1)
        return line.UsageError("more than one package given");
    if (line.Operands().empty())
        return line.UsageError("no package given");

    static int qtArgc = 1;
    static char qtName[] = "sarvik-fw";
    static char* qtArgv[] = {qtName, nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(AppIdentity::kOrganizationDomain));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kApplicationName));
    QSettings settings;
    using namespace SettingsKeys;

    Options o;
    o.package = line.Operands().front();
    o.rawHex = line.Has("raw-hex");
    o.allowDowngrade = line.Has("allow-downgrade");
    o.allowOtherProduct = line.Has("allow-other-product");
    o.dryRun = line.Has("dry-run");
    o.verify = !line.Has("no-verify");
    const std::string device = line.Value("device").value_or(
        settings.value(kInterfaceDevice, QString::fromLatin1(kDefaultDevice)).toString().toStdString());
    if (device.empty())
        return line.UsageError("--device takes a device name");
    o.baud = settings.value(kInterfaceBaudrate, kDefaultBaudrate).toInt();
    if (const auto text = line.Value("baud");
        text && (!ParseNumber(*text, 1, 10000000, o.baud) || BaudRateToId(o.baud) < 0))
        return line.UsageError("--baud takes a rate of the line such as 9600, not '" + *text + "'");
    int upload = settings.value(kFirmwareBaudrate, kDefaultFirmwareBaudrate).toInt();
    if (const auto text = line.Value("upload-baud");
        text && (!ParseNumber(*text, 1, 10000000, upload) || BaudRateToId(upload) < 0))
        return line.UsageError("--upload-baud takes a rate of the line such as 115200, not '" + *text + "'");
    int osi7 = settings.value(kAddressOsi7, kDefaultAddressOsi7).toInt();
    if (const auto text = line.Value("osi7"); text && !ParseNumber(*text, 0, 255, osi7))
        return line.UsageError("--osi7 takes an address 0 to 255, not '" + *text + "'");
    o.osi7 = static_cast<unsigned>(osi7);
    std::vector<int> addresses{settings.value(kAddressOsi2, kDefaultAddressOsi2).toInt()};
    if (const auto text = line.Value("osi2"); text && !ParseAddressList(*text, addresses))
        return line.UsageError("--osi2 takes addresses 0 to 255 such as 1,2,5-8, not '" + *text + "'");

    CFlashSession::Output output = CFlashSession::Output::kLines;
    if (line.Has("quiet"))
        output = CFlashSession::Output::kQuiet;
    else if (::isatty(STDOUT_FILENO))
        output = CFlashSession::Output::kBar;
    if (CUpgradeSequence::BaudRateWarningDue(o.baud, upload))
        std::fprintf(stderr, "sarvik-fw: warning: %s\n", CUpgradeSequence::kBaudRateWarningText);

    CFlashSession session(device, o.baud, upload, output);
    std::vector<Row> rows;
    int exitCode = kExitOk;
    for (const int osi2 : addresses)
    {
        rows.push_back(FlashOne(session, o, osi2));
        if (exitCode == kExitOk)
            exitCode = rows.back().code;
    }
    if (rows.size() > 1)
    {
        std::printf("\n%-7s  %-30s  %-12s  %-12s  %s\n", "Address", "Identifier", "Old version",
                    "New version", "Result");
        for (const Row& row : rows)
            std::printf("%-7d  %-30s  %-12s  %-12s  %s\n", row.osi2,
                        row.identifier.empty() ? "-" : row.identifier.c_str(),
                        row.oldVersion.empty() ? "-" : row.oldVersion.c_str(),
                        row.newVersion.empty() ? "-" : row.newVersion.c_str(), row.result.c_str());
    }
    return exitCode;
}
