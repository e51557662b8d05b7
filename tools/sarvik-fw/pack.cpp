// sarvik-fw pack: writes a firmware upgrade package (zip) holding the S-record file as "firmware.mhx"
// and a "manifest.xml" of package version 1.0, then loads it as the upgrade would to check it.

#include "commandline.h"
#include "firmware/firmwarehandles.h"
#include "sarvikfw.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <utility>

using namespace FirmwareHandles;

namespace
{

const CommandSpec kPack = {
    "pack",
    "Usage: sarvik-fw pack --product P --version V --date D [--notes TEXT]\n"
    "                      [--address-mode 0|1] FIRMWARE.mhx -o OUT.fwp\n",
    "Writes a firmware upgrade package (zip) holding FIRMWARE.mhx as \"firmware.mhx\" and a\n"
    "\"manifest.xml\" of package version 1.0 with the MD5 fingerprint, then loads the package\n"
    "as the upgrade would to check it.\n",
    {
        {"product", 0, "P", "product text of the manifest"},
        {"version", 0, "V", "firmware version, dot-separated numbers such as 1.2.3"},
        {"date", 0, "D", "release date, free text"},
        {"notes", 0, "TEXT", "release notes (empty if not given)"},
        {"address-mode", 0, "0|1", "address mode for the check (default: 1 if the first data record is S3)",
         "--address-mode takes 0 or 1"},
        {"output", 'o', "OUT", "the package to write", "{} needs a file"},
    },
    "Exit status: 0 written, 1 the firmware or package failed (its message is printed), 2 wrong usage.\n",
};

const xmlChar* X(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

// The manifest of package version 1.0, every text escaped by libxml2.
bool BuildManifest(const std::string& product, const std::string& notes, const std::string& version,
                   const std::string& date, const std::string& md5, ByteVector& out)
{
    XmlDoc doc(xmlNewDoc(X("1.0")));
    if (!doc)
        return false;
    xmlNode* root = xmlNewNode(nullptr, X("package"));
    if (!root)
        return false;
    xmlDocSetRootElement(doc.get(), root);
    xmlNewProp(root, X("version"), X("1.0"));
    const std::pair<const char*, const std::string*> elements[] = {{"product", &product},
                                                                   {"releasenotes", &notes},
                                                                   {"version", &version},
                                                                   {"date", &date},
                                                                   {"md5", &md5}};
    for (const auto& [tag, value] : elements)
    {
        if (!xmlNewTextChild(root, nullptr, X(tag), X(value->c_str())))
            return false;
    }
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc.get(), &text, &size, "UTF-8", 1);
    XmlText owned(text);
    if (!text || size <= 0)
        return false;
    out.assign(text, text + size);
    return true;
}

bool WriteMember(archive* writer, const char* name, const ByteVector& bytes, std::time_t now)
{
    ArchiveEntry entry(archive_entry_new());
    if (!entry)
        return false;
    archive_entry_set_pathname(entry.get(), name);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_mtime(entry.get(), now, 0);
    if (archive_write_header(writer, entry.get()) != ARCHIVE_OK)
        return false;
    std::size_t done = 0;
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
    ArchiveWriter writer(archive_write_new());
    if (!writer || archive_write_set_format_zip(writer.get()) != ARCHIVE_OK ||
        archive_write_open_filename(writer.get(), out.c_str()) != ARCHIVE_OK)
    {
        const char* text = writer ? archive_error_string(writer.get()) : nullptr;
        error = text ? text : "cannot create the archive";
        return false;
    }
    const std::time_t now = std::time(nullptr);
    const bool ok = WriteMember(writer.get(), "firmware.mhx", firmware, now) &&
                    WriteMember(writer.get(), "manifest.xml", manifest, now);
    if (!ok)
    {
        const char* text = archive_error_string(writer.get());
        error = text ? text : "";
    }
    const bool closed = archive_write_close(writer.get()) == ARCHIVE_OK;
    return ok && closed;
}

bool ReadWholeFile(const std::string& path, ByteVector& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > CFirmwareImage::kMaxFileBytes)
        return false;
    in.seekg(0, std::ios::beg);
    bytes.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    return static_cast<bool>(in);
}

// Address mode of the first data record: S3 gives 32-bit, anything else 24-bit.
std::uint8_t GuessAddressMode(const ByteVector& text)
{
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
    {
        const bool lineStart = i == 0 || text[i - 1] == '\r' || text[i - 1] == '\n';
        if (lineStart && text[i] == 'S' && (text[i + 1] == '2' || text[i + 1] == '3'))
            return text[i + 1] == '3' ? CFirmwareImage::kAddressMode32 : CFirmwareImage::kAddressMode24;
    }
    return CFirmwareImage::kAddressMode24;
}

} // namespace

int RunPack(int argc, char** argv)
{
    CommandLine line(kPack);
    switch (line.Parse(argc, argv))
    {
    case CommandLine::Outcome::kHelp:
        line.PrintUsage(stdout);
        return kExitOk;
    case CommandLine::Outcome::kError:
        return line.UsageError(line.Error());
    case CommandLine::Outcome::kRun:
        break;
    }
    std::optional<std::uint8_t> mode;
    if (const auto text = line.Value("address-mode"))
    {
        std::uint8_t m = 0;
        if (!ParseAddressMode(*text, m))
            return line.UsageError("--address-mode takes 0 or 1");
        mode = m;
    }
    const auto product = line.Value("product");
    const auto version = line.Value("version");
    const auto date = line.Value("date");
    const auto output = line.Value("output");
    const std::string notes = line.Value("notes").value_or(std::string());
    if (line.Operands().size() > 1)
        return line.UsageError("more than one firmware file given");
    if (!product || !version || !date)
        return line.UsageError("--product, --version and --date are required");
    if (line.Operands().empty())
        return line.UsageError("no firmware file given");
    if (!output)
        return line.UsageError("no output given (-o OUT.fwp)");
    const std::string& firmwarePath = line.Operands().front();

    ByteVector firmware;
    if (!ReadWholeFile(firmwarePath, firmware))
    {
        std::fprintf(stderr, "Failed to read firmware file '%s'\n", firmwarePath.c_str());
        return kExitFailure;
    }
    ByteVector manifest;
    if (!BuildManifest(*product, notes, *version, *date, CFirmwareImage::Md5Hex(firmware), manifest))
    {
        std::fprintf(stderr, "Failed to build the manifest\n");
        return kExitFailure;
    }
    std::string error;
    if (!WritePackage(*output, firmware, manifest, error))
    {
        std::remove(output->c_str());
        std::fprintf(stderr, "Failed to write package '%s': %s\n", output->c_str(), error.c_str());
        return kExitFailure;
    }
    // What was written must load as the upgrade would load it; a package that does not is removed.
    CFirmwareImage image;
    try
    {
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
