// sarvik-fw: the firmware tool for the people who prepare and check upgrades.
//   inspect: loads a package or raw S-record file exactly as the upgrade dialog does and prints it;
//   pack:    writes a firmware upgrade package (zip) with "firmware.mhx" and a "manifest.xml".
// Exit status: 0 success, 1 the firmware or package failed (the message is printed), 2 wrong usage.
// Threads: the main thread only.

#include "firmware/firmwareimage.h"

#include <archive.h>
#include <archive_entry.h>
#include <libxml/tree.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

// Dispatches a command word to Inspect or Pack and turns every outcome into one of these three
// statuses. Both commands check their whole command line before they touch a file, so wrong usage
// leaves nothing written. Inspect then goes straight to CFirmwareImage::Load and PrintImage. Pack
// reads the S-record file into memory, builds the manifest from its digest, writes the archive and
// passes the result through the same Load and PrintImage. Status is handed up through return
// values, and no state is shared between the functions beyond their arguments.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// The largest block the upgrade sends to the bootloader.
constexpr std::size_t kUpgradeBlockBytes = 32;

const char* const kUsage = "Usage: sarvik-fw COMMAND [OPTIONS]\n"
                           "\n"
                           "Commands:\n"
                           "  inspect   load a firmware upgrade package (or raw S-record file) and print it\n"
                           "  pack      write a firmware upgrade package from an S-record file\n"
                           "\n"
                           "Run 'sarvik-fw COMMAND --help' for the options of a command.\n";

// The 32 in the text for --blocks repeats kUpgradeBlockBytes by hand, so a change of one needs a
// change of the other.
const char* const kInspectUsage =
    "Usage: sarvik-fw inspect FILE [--raw-hex] [--address-mode 0|1] [--blocks]\n"
    "\n"
    "Loads FILE exactly as the firmware upgrade does and prints the package version, product,\n"
    "version, date, fingerprint, total size and the segments (start address and length).\n"
    "\n"
    "  --raw-hex            accept a plain S-record file (as the option allow-raw-hex does)\n"
    "  --address-mode 0|1   0: S2/S8 records, 24-bit addresses (default); 1: S3/S7, 32-bit\n"
    "  --blocks             also list every block as the upgrade sends it (at most 32 bytes)\n"
    "  -h, --help           show this help\n"
    "\n"
    "Exit status: 0 loaded, 1 the file was refused (its message is printed), 2 wrong usage.\n";

// The default described for --address-mode is worked out by GuessAddressMode; keep the two in
// step.
const char* const kPackUsage =
    "Usage: sarvik-fw pack --product P --version V --date D [--notes TEXT]\n"
    "                      [--address-mode 0|1] FIRMWARE.mhx -o OUT.fwp\n"
    "\n"
    "Writes a firmware upgrade package (zip) holding FIRMWARE.mhx as \"firmware.mhx\" and a\n"
    "\"manifest.xml\" of package version 1.0 with the MD5 fingerprint, then loads the package\n"
    "as the upgrade would to check it.\n"
    "\n"
    "  --product P          product text of the manifest\n"
    "  --version V          firmware version, dot-separated numbers such as 1.2.3\n"
    "  --date D             release date, free text\n"
    "  --notes TEXT         release notes (empty if not given)\n"
    "  --address-mode 0|1   address mode for the check (default: 1 if the first data record is S3)\n"
    "  -o, --output OUT     the package to write\n"
    "  -h, --help           show this help\n"
    "\n"
    "Exit status: 0 written, 1 the firmware or package failed (its message is printed), 2 wrong usage.\n";

// Returns the status as well as printing, so a caller can leave with "return UsageError(...)". The
// text goes to stderr, while help that was asked for goes to stdout with status 0.
int UsageError(const std::string& text, const char* usage)
{
    std::fprintf(stderr, "sarvik-fw: %s\n\n%s", text.c_str(), usage);
    return kExitUsage;
}

bool IsHelp(const std::string& arg)
{
    return arg == "-h" || arg == "--help";
}

// Splits "--name=value" into name and value.
bool SplitOption(const std::string& arg, std::string& name, std::optional<std::string>& value)
{
    // Needs at least one character after the dashes, so a bare "--" is no option. An argument with
    // a single dash is not split either: unless the caller has handled it before, as with "-h", it
    // ends up as a file name.
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0)
    {
        name = arg;
        value.reset();
        return false;
    }
    // Only the first '=' separates, so a value may hold more of them: "--notes=a=b" gives
    // "--notes" and "a=b". "--notes=" gives an empty value, which differs from no value at all.
    const auto equals = arg.find('=');
    if (equals == std::string::npos)
    {
        name = arg;
        value.reset();
    }
    else
    {
        name = arg.substr(0, equals);
        value = arg.substr(equals + 1);
    }
    return true;
}

// Takes the value of an option either from "--name=value" or from the next argument.
bool TakeValue(const std::optional<std::string>& inline_, int& i, int argc, char** argv, std::string& out)
{
    // An inline value leaves i alone, even when it is empty.
    if (inline_)
    {
        out = *inline_;
        return true;
    }
    if (i + 1 >= argc)
        return false;
    // Moves the caller's loop index onto the value, so the loop's own ++i then steps past it. The
    // argument is taken whatever it looks like: "--notes --version" makes "--version" the notes
    // text.
    out = argv[++i];
    return true;
}

// Only the exact texts "0" and "1" are accepted, so "01" or an empty text is refused. On failure
// mode keeps the value it had.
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

// The image cannot be const here, because NextBlock moves the cursor kept inside it.
void PrintImage(CFirmwareImage& image, bool blocks)
{
    std::printf("Package version: %s\n", image.PackageVersion().c_str());
    std::printf("Product:         %s\n", image.Product().c_str());
    std::printf("Version:         %s\n", image.Version().c_str());
    std::printf("Date:            %s\n", image.Date().c_str());
    std::printf("Fingerprint:     %s\n", image.Fingerprint().c_str());
    std::printf("Total size:      %" PRIu32 " bytes\n", image.TotalSize());
    std::printf("Segments:        %zu\n", image.Segments().size());
    for (const auto& segment : image.Segments())
        std::printf("  0x%08" PRIX32 "  0x%08zX\n", segment->address, segment->data.size());
    if (!blocks)
        return;
    // Walk the blocks the way the upgrade does, and leave the cursor at the start again.
    image.Rewind();
    std::uint32_t address = 0;
    ByteVector data;
    std::size_t count = 0;
    std::printf("Blocks:\n");
    // A block never spans two segments, so each segment may end with a short one. A 70-byte
    // segment at 0x1000 is listed as 0x1000 with 0x20 bytes, 0x1020 with 0x20 and 0x1040 with
    // 0x06, which adds three to the count.
    while (image.NextBlock(address, data, kUpgradeBlockBytes))
    {
        std::printf("  0x%08" PRIX32 "  0x%02zX\n", address, data.size());
        ++count;
    }
    image.Rewind();
    std::printf("Block count:     %zu\n", count);
}

int Inspect(int argc, char** argv)
{
    std::string file;
    bool rawHex = false;
    bool blocks = false;
    // Inspect does not guess the mode from the records as Pack does; a file for 32-bit addresses
    // needs --address-mode 1.
    std::uint8_t mode = CFirmwareImage::kAddressMode24;
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i)
    {
        const std::string arg = argv[i];
        std::string name;
        std::optional<std::string> value;
        // The first "--" only ends the options and is dropped. A second one is treated as the file
        // name, as is a later name that starts with dashes.
        if (!optionsEnded && arg == "--")
        {
            optionsEnded = true;
        }
        else if (!optionsEnded && IsHelp(arg))
        {
            std::fputs(kInspectUsage, stdout);
            return kExitOk;
        }
        else if (!optionsEnded && SplitOption(arg, name, value))
        {
            // A flag given with a value, such as "--raw-hex=1", matches neither flag test and
            // falls through to the unknown option error.
            if (name == "--raw-hex" && !value)
            {
                rawHex = true;
            }
            else if (name == "--blocks" && !value)
            {
                blocks = true;
            }
            else if (name == "--address-mode")
            {
                std::string text;
                // The order matters: TakeValue must fill text before ParseAddressMode reads it,
                // and || stops at the first failure.
                if (!TakeValue(value, i, argc, argv, text) || !ParseAddressMode(text, mode))
                    return UsageError("--address-mode takes 0 or 1", kInspectUsage);
            }
            else
            {
                return UsageError("unknown option '" + arg + "'", kInspectUsage);
            }
        }
        else if (file.empty())
        {
            file = arg;
        }
        else
        {
            return UsageError("more than one file given", kInspectUsage);
        }
    }
    if (file.empty())
        return UsageError("no file given", kInspectUsage);

    CFirmwareImage image;
    try
    {
        // A refused file is reported by exception, so PrintImage below is reached only with an
        // image that loaded.
        image.Load(file, rawHex, mode);
    }
    catch (const CFirmwareException& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitFailure;
    }
    PrintImage(image, blocks);
    return kExitOk;
}

// RAII for libarchive's writer and entries, and libxml2's tree.
struct ArchiveWriteFree
{
    // archive_write_free also closes a writer that is still open but its result is dropped here,
    // which is why WritePackage closes explicitly.
    void operator()(archive* a) const { archive_write_free(a); }
};
struct ArchiveEntryFree
{
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
struct XmlDocFree
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XmlCharFree
{
    // Text allocated by libxml2 has to go back through xmlFree, not free or delete.
    void operator()(xmlChar* text) const { xmlFree(text); }
};

// libxml2 takes its strings as unsigned characters in UTF-8. This changes only the pointer type
// and converts nothing, so the text must already be UTF-8.
const xmlChar* X(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

// The manifest of package version 1.0, every text escaped by libxml2.
bool BuildManifest(const std::string& product, const std::string& notes, const std::string& version,
                   const std::string& date, const std::string& md5, ByteVector& out)
{
    std::unique_ptr<xmlDoc, XmlDocFree> doc(xmlNewDoc(X("1.0")));
    if (!doc)
        return false;
    xmlNode* root = xmlNewNode(nullptr, X("package"));
    if (!root)
        return false;
    // From here the document owns root and, through it, every node added below, so the early
    // returns need no cleanup of their own.
    xmlDocSetRootElement(doc.get(), root);
    xmlNewProp(root, X("version"), X("1.0"));
    const std::pair<const char*, const std::string*> elements[] = {{"product", &product},
                                                                   {"releasenotes", &notes},
                                                                   {"version", &version},
                                                                   {"date", &date},
                                                                   {"md5", &md5}};
    for (const auto& [tag, value] : elements)
    {
        // xmlNewTextChild takes the value as plain text, so "A & B" is stored as written and
        // escaped on output. xmlNewChild would read the '&' as the start of an entity reference.
        if (!xmlNewTextChild(root, nullptr, X(tag), X(value->c_str())))
            return false;
    }
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc.get(), &text, &size, "UTF-8", 1);
    // Takes ownership before the check, so the buffer is released on the failure return too. An
    // unset pointer is harmless to the unique_ptr.
    std::unique_ptr<xmlChar, XmlCharFree> owned(text);
    if (!text || size <= 0)
        return false;
    out.assign(text, text + size);
    return true;
}

// Adds one regular file to an open writer, which stays the caller's. Members must be written one
// after another, each finished before the next header. On failure the reason stays in the writer,
// where WritePackage fetches it.
bool WriteMember(archive* writer, const char* name, const ByteVector& bytes, std::time_t now)
{
    std::unique_ptr<archive_entry, ArchiveEntryFree> entry(archive_entry_new());
    if (!entry)
        return false;
    archive_entry_set_pathname(entry.get(), name);
    // The size has to be set before the header is written, and the loop below then supplies
    // exactly that many bytes.
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_mtime(entry.get(), now, 0);
    if (archive_write_header(writer, entry.get()) != ARCHIVE_OK)
        return false;
    std::size_t done = 0;
    // archive_write_data may take fewer bytes than offered, so the rest is offered again from done
    // onwards. A return of 0 counts as failure, since it would otherwise repeat forever. An empty
    // member skips the loop.
    while (done < bytes.size())
    {
        const la_ssize_t n = archive_write_data(writer, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return archive_write_finish_entry(writer) == ARCHIVE_OK;
}

bool WritePackage(const std::string& out, const ByteVector& firmware, const ByteVector& manifest,
                  std::string& error)
{
    std::unique_ptr<archive, ArchiveWriteFree> writer(archive_write_new());
    // The format must be chosen before the file is opened. The null test comes first, so neither
    // call sees a missing writer.
    if (!writer || archive_write_set_format_zip(writer.get()) != ARCHIVE_OK ||
        archive_write_open_filename(writer.get(), out.c_str()) != ARCHIVE_OK)
    {
        const char* text = writer ? archive_error_string(writer.get()) : nullptr;
        // The message belongs to the writer, so it is copied into the string before the writer is
        // freed on return.
        error = text ? text : "cannot create the archive";
        return false;
    }
    const std::time_t now = std::time(nullptr);
    // Both members carry the same time stamp, and a failed firmware member keeps the manifest from
    // being tried.
    const bool ok = WriteMember(writer.get(), "firmware.mhx", firmware, now) &&
                    WriteMember(writer.get(), "manifest.xml", manifest, now);
    if (!ok)
    {
        const char* text = archive_error_string(writer.get());
        error = text ? text : "";
    }
    // Closing writes the directory at the end of the zip, so a package counts as written only if
    // this succeeds too. It is attempted even after a failed member, and the error text was saved
    // before it.
    const bool closed = archive_write_close(writer.get()) == ARCHIVE_OK;
    return ok && closed;
}

bool ReadWholeFile(const std::string& path, ByteVector& bytes)
{
    // Binary mode keeps the line ends as they are; the fingerprint is taken over these exact
    // bytes.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // A failed tellg gives -1, which the first test catches before the cast to unsigned could turn
    // it into a huge size. The limit is checked before the buffer is allocated.
    if (size < 0 || static_cast<std::uint64_t>(size) > CFirmwareImage::kMaxFileBytes)
        return false;
    in.seekg(0, std::ios::beg);
    bytes.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    // A read that comes up short sets the stream's fail state, so a file that shrank in between
    // gives false rather than a partly filled buffer.
    return static_cast<bool>(in);
}

// Address mode of the first data record: S3 gives 32-bit, anything else 24-bit.
std::uint8_t GuessAddressMode(const ByteVector& text)
{
    // Comparing i + 1 with the size keeps text[i + 1] in range and also handles an empty text,
    // where size() - 1 would wrap.
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
    {
        // Counts as a line start after CR or LF, so every line ending works. In "S0\nS3" the
        // header at index 0 does not match, and the S at index 3 follows the LF and selects 32-bit
        // mode.
        const bool lineStart = i == 0 || text[i - 1] == '\r' || text[i - 1] == '\n';
        if (lineStart && text[i] == 'S' && (text[i + 1] == '2' || text[i + 1] == '3'))
            return text[i + 1] == '3' ? CFirmwareImage::kAddressMode32 : CFirmwareImage::kAddressMode24;
    }
    return CFirmwareImage::kAddressMode24;
}

int Pack(int argc, char** argv)
{
    // The optionals tell an option that was left out from one given as empty: "--product=" passes
    // the check for required options. If an option is repeated, the last one wins.
    std::optional<std::string> product, version, date, output;
    std::string notes;
    std::optional<std::uint8_t> mode;
    std::string firmwarePath;
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i)
    {
        const std::string arg = argv[i];
        std::string name;
        std::optional<std::string> value;
        if (!optionsEnded && arg == "--")
        {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && IsHelp(arg))
        {
            std::fputs(kPackUsage, stdout);
            return kExitOk;
        }
        if (!optionsEnded && arg == "-o")
        {
            std::string text;
            // Passing nullopt forces the value to be the next argument, because the short form has
            // no "=value" spelling here.
            if (!TakeValue(std::nullopt, i, argc, argv, text))
                return UsageError("-o needs a file", kPackUsage);
            output = text;
            continue;
        }
        if (!optionsEnded && SplitOption(arg, name, value))
        {
            std::string text;
            // The value is fetched before the name is looked at, which works because every long
            // option of this command other than --help takes one. An unknown option at the very
            // end is therefore reported as needing a value.
            if (!TakeValue(value, i, argc, argv, text))
                return UsageError(name + " needs a value", kPackUsage);
            if (name == "--product")
            {
                product = text;
            }
            else if (name == "--version")
            {
                version = text;
            }
            else if (name == "--date")
            {
                date = text;
            }
            else if (name == "--notes")
            {
                notes = text;
            }
            else if (name == "--output")
            {
                output = text;
            }
            else if (name == "--address-mode")
            {
                std::uint8_t m = 0;
                if (!ParseAddressMode(text, m))
                    return UsageError("--address-mode takes 0 or 1", kPackUsage);
                mode = m;
            }
            else
            {
                return UsageError("unknown option '" + name + "'", kPackUsage);
            }
            continue;
        }
        if (!firmwarePath.empty())
            return UsageError("more than one firmware file given", kPackUsage);
        firmwarePath = arg;
    }
    if (!product || !version || !date)
        return UsageError("--product, --version and --date are required", kPackUsage);
    if (firmwarePath.empty())
        return UsageError("no firmware file given", kPackUsage);
    if (!output)
        return UsageError("no output given (-o OUT.fwp)", kPackUsage);

    ByteVector firmware;
    if (!ReadWholeFile(firmwarePath, firmware))
    {
        std::fprintf(stderr, "Failed to read firmware file '%s'\n", firmwarePath.c_str());
        return kExitFailure;
    }
    ByteVector manifest;
    // The digest is taken from the same buffer that WritePackage stores, so the fingerprint and
    // the firmware member match even if the input file changes meanwhile.
    if (!BuildManifest(*product, notes, *version, *date, CFirmwareImage::Md5Hex(firmware), manifest))
    {
        std::fprintf(stderr, "Failed to build the manifest\n");
        return kExitFailure;
    }
    std::string error;
    if (!WritePackage(*output, firmware, manifest, error))
    {
        // Removes whatever part of the archive was already written, so no broken package is left
        // under the output name.
        std::remove(output->c_str());
        std::fprintf(stderr, "Failed to write package '%s': %s\n", output->c_str(), error.c_str());
        return kExitFailure;
    }
    // What was written must load as the upgrade would load it; a package that does not is removed.
    CFirmwareImage image;
    try
    {
        // Raw S-record input is switched off, so the file must load as a package. An explicit mode
        // overrides the guess. The mode serves this check only: the manifest has no element for
        // it, so it is not stored in the package.
        image.Load(*output, false, mode ? *mode : GuessAddressMode(firmware));
    }
    catch (const CFirmwareException& e)
    {
        std::remove(output->c_str());
        std::fprintf(stderr, "%s\n", e.what());
        return kExitFailure;
    }
    PrintImage(image, false);
    return kExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return UsageError("no command given", kUsage);
    const std::string command = argv[1];
    if (IsHelp(command) || command == "help")
    {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    // The commands get their arguments without the program and command names, so their index 0 is
    // the first real argument. With no further arguments the count is 0 and their loops never read
    // argv.
    if (command == "inspect")
        return Inspect(argc - 2, argv + 2);
    if (command == "pack")
        return Pack(argc - 2, argv + 2);
    return UsageError("unknown command '" + command + "'", kUsage);
}
