// sarvik-fw inspect: loads a package or raw S-record file as the upgrade does and prints it.

#include "firmware/upgrade/upgradesequence.h"
#include "flashreport.h"
#include "sarvikfw.h"
#include "tools/common/commandline.h"
#include "trust.h"

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>

namespace
{

// Lists what a firmware file holds, without touching a device. RunInspect parses the arguments,
// reads the trusted keys, loads the image in the given or detected address mode, checks the
// signature and prints all of it. Wrong usage ends the run before the file is loaded, and a
// refused file ends it before anything goes to stdout. A signature that does not match still gets
// the full listing and shows only in the exit status.
const CommandSpec kInspect = {
    "inspect",
    QT_TRANSLATE_NOOP("sarvik-fw",
                      "Usage: sarvik-fw inspect FILE [--raw-hex] [--address-mode 0|1] [--blocks]\n"
                      "                        [--trust PATH]...\n"),
    QT_TRANSLATE_NOOP(
        "sarvik-fw",
        "Loads FILE exactly as the firmware upgrade does and prints the package version, product,\n"
        "version, date, fingerprint, signature, total size and the segments (start address and\n"
        "length). The signature is checked against the trusted keys: the folder of the setting\n"
        "firmware/trustedkeys and every --trust PATH.\n"),
    {
        {"raw-hex", 0, nullptr,
         QT_TRANSLATE_NOOP("sarvik-fw", "accept a plain S-record file (as the option allow-raw-hex does)")},
        {"address-mode", 0, "0|1",
         QT_TRANSLATE_NOOP("sarvik-fw",
                           "0: S2/S8 records, 24-bit addresses; 1: S3/S7, 32-bit (default: as the records)"),
         QT_TRANSLATE_NOOP("sarvik-fw", "--address-mode takes 0 or 1")},
        {"blocks", 0, nullptr,
         QT_TRANSLATE_NOOP("sarvik-fw", "also list every block as the upgrade sends it (at most 32 bytes)")},
        TrustOption(),
    },
    QT_TRANSLATE_NOOP(
        "sarvik-fw",
        "Exit status: 0 loaded, 1 the file was refused (its message is printed), 2 wrong usage,\n"
        "10 the signature does not match (the package was changed after signing).\n"),
};

// One line of the listing: a translated label with its value.
void Print(const char* line, const std::string& value)
{
    // The label arrives as marked source text; marking alone translates nothing, so the lookup
    // happens here, where the value also fills %1.
    std::printf("%s\n", Tr(line, {value}).c_str());
}

} // namespace

// Compares the whole text, so "01" or an empty value is refused. On false the caller's mode is
// left as it was.
bool ParseAddressMode(const std::string& text, std::uint8_t& mode)
{
    if (text == "0")
    {
        mode = CFirmwareImage::kAddressMode24;
        return true;
    }
    if (text == "1")
    {
        mode = CFirmwareImage::kAddressMode32;
        return true;
    }
    return false;
}

// Tries 24-bit first and 32-bit only after a record type refusal. A file of S3 records thus fails
// the first Load with kRecordType and is loaded again with kAddressMode32; any other refusal goes
// to the caller without a second try.
void LoadDetectingAddressMode(CFirmwareImage& image, const std::string& path, bool rawHex)
{
    try
    {
        image.Load(path, rawHex, CFirmwareImage::kAddressMode24);
    }
    catch (const CFirmwareException& e)
    {
        // S3 records are refused in the 24-bit mode and only there: they tell the 32-bit mode.
        if (e.ErrorCode() != CFirmwareException::kRecordType)
            throw;
        try
        {
            image.Load(path, rawHex, CFirmwareImage::kAddressMode32);
        }
        catch (const CFirmwareException&)
        {
            // Reports the first refusal when both modes fail. A bare throw here would pass on the
            // second one instead.
            throw e;
        }
    }
}

// Takes the image non-const because listing the blocks moves its read cursor.
void PrintImage(CFirmwareImage& image, bool blocks)
{
    // The labels are padded in each language to one column; the values stay as the file has them.
    Print(QT_TRANSLATE_NOOP("sarvik-fw", "Package version: %1"), image.PackageVersion());
    Print(QT_TRANSLATE_NOOP("sarvik-fw", "Product:         %1"), image.Product());
    Print(QT_TRANSLATE_NOOP("sarvik-fw", "Version:         %1"), image.Version());
    Print(QT_TRANSLATE_NOOP("sarvik-fw", "Date:            %1"), image.Date());
    Print(QT_TRANSLATE_NOOP("sarvik-fw", "Fingerprint:     %1"), image.Fingerprint());
    Print(QT_TRANSLATE_NOOP("sarvik-fw", "Total size:      %1 bytes"), std::to_string(image.TotalSize()));
    Print(QT_TRANSLATE_NOOP("sarvik-fw", "Segments:        %1"), std::to_string(image.Segments().size()));
    // Address and length are both in hexadecimal, unlike the decimal total above: 4096 bytes at
    // 0x8000 print as 0x00008000 and 0x00001000.
    for (const auto& segment : image.Segments())
        std::printf("  0x%08" PRIX32 "  0x%08zX\n", segment->address, segment->data.size());
    if (!blocks)
        return;
    // Walk the blocks the way the upgrade does, and leave the cursor at the start again.
    image.Rewind();
    std::uint32_t address = 0;
    ByteVector data;
    std::size_t count = 0;
    std::printf("%s\n", Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Blocks:")).c_str());
    // Uses the upgrade sequence's own block limit, so the listing follows a change of that
    // constant. A full block of 32 bytes prints as 0x20.
    while (image.NextBlock(address, data, CUpgradeSequence::kMaxBlockBytes))
    {
        std::printf("  0x%08" PRIX32 "  0x%02zX\n", address, data.size());
        ++count;
    }
    image.Rewind();
    Print(QT_TRANSLATE_NOOP("sarvik-fw", "Block count:     %1"), std::to_string(count));
}

int RunInspect(int argc, char** argv)
{
    CommandLine line(kProgramName, kInspect, TrIn);
    if (const auto status = line.ParseOrExit(argc, argv))
        return *status;
    // Stays empty when the option is absent, which selects detection below; a plain integer could
    // not tell that from an explicit 0.
    std::optional<std::uint8_t> mode;
    if (const auto text = line.Value("address-mode"))
    {
        std::uint8_t m = 0;
        if (!ParseAddressMode(*text, m))
            return line.UsageError(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "--address-mode takes 0 or 1")));
        mode = m;
    }
    // This check and the next leave exactly one operand, which the front() calls below rely on.
    if (line.Operands().size() > 1)
        return line.UsageError(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "more than one file given")));
    if (line.Operands().empty())
        return line.UsageError(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "no file given")));

    CliTrust trust;
    std::string trustError;
    // Runs ahead of the load, so a bad trust setting is reported as wrong usage even when the file
    // would be refused too.
    if (!ReadTrust(line, false, trust, trustError))
        return line.UsageError(trustError);

    CFirmwareImage image;
    try
    {
        if (mode)
            image.Load(line.Operands().front(), line.Has("raw-hex"), *mode);
        else
            LoadDetectingAddressMode(image, line.Operands().front(), line.Has("raw-hex"));
    }
    catch (const CFirmwareException& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitFailure;
    }
    const PackageSignature::Result signature = image.CheckSignature(trust.keys);
    PrintImage(image, line.Has("blocks"));
    PrintSignature(signature);
    // Only a mismatch changes the exit status; every other signature state counts as loaded and
    // exits with kExitOk, so a script that needs more must read the printed signature.
    return signature.state == PackageSignature::State::kMismatch ? kExitSignature : kExitOk;
}
