// sarvik-fw pack: writes a firmware upgrade package (zip) holding the S-record file as "firmware.mhx"
// and a "manifest.xml" of package version 1.0, then loads it as the upgrade would to check it.

#include "firmware/image/packageformat.h"
#include "packhandles.h"
#include "pendingfile.h"
#include "sarvikfw.h"
#include "tools/common/commandline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>

using namespace PackHandles;

namespace
{

// The option names are the keys RunPack passes to Value and Has, so a renamed option has to change
// in both places.
const CommandSpec kPack = {
    "pack",
    QT_TRANSLATE_NOOP("sarvik-fw",
                      "Usage: sarvik-fw pack --product P --version V --date D [--notes TEXT]\n"
                      "                      [--address-mode 0|1] [--sign KEY] [--force] FIRMWARE.mhx\n"
                      "                      -o OUT.fwp\n"),
    QT_TRANSLATE_NOOP(
        "sarvik-fw",
        "Writes a firmware upgrade package (zip) holding FIRMWARE.mhx as \"firmware.mhx\" and a\n"
        "\"manifest.xml\" of package version 1.0 with the MD5 fingerprint, then loads the package\n"
        "as the upgrade would to check it. With --sign a third member \"package.sig\" holds the\n"
        "Ed25519 signature of both and the key's id. The package is written to a temporary file\n"
        "beside OUT, checked and synced, then renamed to OUT: OUT is the old file or a checked new\n"
        "one, never anything else.\n"),
    {
        {"product", 0, "P", QT_TRANSLATE_NOOP("sarvik-fw", "product text of the manifest")},
        {"version", 0, "V",
         QT_TRANSLATE_NOOP("sarvik-fw", "firmware version, dot-separated numbers such as 1.2.3")},
        {"date", 0, "D", QT_TRANSLATE_NOOP("sarvik-fw", "release date, free text")},
        {"notes", 0, "TEXT", QT_TRANSLATE_NOOP("sarvik-fw", "release notes (empty if not given)")},
        {"address-mode", 0, "0|1",
         QT_TRANSLATE_NOOP("sarvik-fw",
                           "address mode for the check (default: 1 if the first data record is S3)"),
         QT_TRANSLATE_NOOP("sarvik-fw", "--address-mode takes 0 or 1")},
        {"output", 'o', "OUT",
         QT_TRANSLATE_NOOP("sarvik-fw", "the package to write (written whole or not at all)"),
         QT_TRANSLATE_NOOP("sarvik-fw", "{} needs a file")},
        {"sign", 0, "KEY",
         QT_TRANSLATE_NOOP("sarvik-fw",
                           "sign with the Ed25519 private key in PEM (openssl genpkey -algorithm\n"
                           "ed25519, or sarvik-fw keygen)"),
         QT_TRANSLATE_NOOP("sarvik-fw", "{} needs a key file")},
        {"force", 0, nullptr,
         QT_TRANSLATE_NOOP("sarvik-fw", "replace OUT if it exists (a regular file that is not the input)")},
    },
    QT_TRANSLATE_NOOP("sarvik-fw", "Exit status: 0 written, 1 the firmware or package failed (its message is "
                                   "printed), 2 wrong usage.\n"),
};

// libxml2 takes UTF-8 as unsigned char; the cast changes the type only, so the text must already
// be UTF-8 and end in a NUL.
const xmlChar* X(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

// The manifest of package version 1.0, every text escaped by libxml2.
bool BuildManifest(const std::string& product, const std::string& notes, const std::string& version,
                   const std::string& date, const std::string& md5, ByteVector& out)
{
    using namespace PackageFormat;
    XmlDoc doc(xmlNewDoc(X("1.0"))); // the XML version
    if (!doc)
        return false;
    xmlNode* root = xmlNewNode(nullptr, X(kRootTag));
    if (!root)
        return false;
    // From here the document owns the root and whatever is added below it, so freeing doc frees
    // the whole tree on the early returns further down.
    xmlDocSetRootElement(doc.get(), root);
    const std::string packageVersion(kPackageVersion10);
    xmlNewProp(root, X(kVersionAttribute), X(packageVersion.c_str()));
    // In the order the reader reads them (kManifestTags).
    const std::pair<const char*, const std::string*> elements[] = {{kProductTag, &product},
                                                                   {kReleaseNotesTag, &notes},
                                                                   {kVersionTag, &version},
                                                                   {kDateTag, &date},
                                                                   {kMd5Tag, &md5}};
    // Compares the counts only: a tag added to kManifestTags without a value here stops the build,
    // but a swapped order passes, so keep the order by hand.
    static_assert(std::size(elements) == std::size(kManifestTags));
    for (const auto& [tag, value] : elements)
    {
        // xmlNewTextChild escapes an ampersand, which xmlNewChild would not, so notes such as "R &
        // D" need no care from the caller.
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

// Writes one whole member: header, data, end of entry. On false the cause stays in the archive
// handle, where BuildPackage reads it with archive_error_string.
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
    // libarchive may take fewer bytes than offered, so each round goes on at done. A return of 0
    // counts as failure, or the loop would never end; an empty member skips the loop.
    while (done < bytes.size())
    {
        const la_ssize_t n = archive_write_data(writer, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return archive_write_finish_entry(writer) == ARCHIVE_OK;
}

// libarchive writes the zip into memory: a failed write then never leaves libarchive in its fatal
// state (which leaks the entry's compressor), and the file is written and synced here, with errno.
la_ssize_t AppendToBytes(archive*, void* clientData, const void* buffer, size_t length)
{
    auto* bytes = static_cast<ByteVector*>(clientData);
    const auto* data = static_cast<const std::uint8_t*>(buffer);
    bytes->insert(bytes->end(), data, data + length);
    return static_cast<la_ssize_t>(length);
}

// A null signature gives a package of two members. zip is a complete archive only when this
// returns true, and it must outlive the writer, which appends to it until closed.
bool BuildPackage(const ByteVector& firmware, const ByteVector& manifest, const ByteVector* signature,
                  ByteVector& zip, std::string& error)
{
    ArchiveWriter writer(archive_write_new());
    // A last block of 1 byte means no zero padding after the zip. With libarchive's default block
    // of 10240 bytes, an archive of 12000 bytes would be filled up to 20480.
    if (!writer || archive_write_set_format_zip(writer.get()) != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(writer.get(), 1) != ARCHIVE_OK ||
        archive_write_open2(writer.get(), &zip, nullptr, AppendToBytes, nullptr, nullptr) != ARCHIVE_OK)
    {
        const char* text = writer ? archive_error_string(writer.get()) : nullptr;
        error = text ? text : "cannot create the archive";
        return false;
    }
    const std::time_t now = std::time(nullptr);
    // The chain stops at the first failure. archive_write_close belongs to it because the zip's
    // central directory is written only then; the writer's destructor would close it as well, but
    // the result would be lost.
    const bool ok =
        WriteMember(writer.get(), PackageFormat::kFirmwareMember, firmware, now) &&
        WriteMember(writer.get(), PackageFormat::kManifestMember, manifest, now) &&
        (!signature || WriteMember(writer.get(), PackageFormat::kSignatureMember, *signature, now)) &&
        archive_write_close(writer.get()) == ARCHIVE_OK;
    if (!ok)
    {
        const char* text = archive_error_string(writer.get());
        error = text && *text ? text : "cannot build the archive";
    }
    return ok;
}

// Writes all bytes or returns false, with errno from the failed write for RunPack's message. A
// short write continues where it stopped: after 5000 of 8192 bytes the next call offers the 3192
// left.
bool WriteAll(int fd, const ByteVector& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Takes the size by seeking to the end, then reads that many bytes in one go. An empty file
// succeeds with no bytes; finding no data in it is left to the record check in RunPack.
bool ReadWholeFile(const std::string& path, ByteVector& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 where seeking fails, as on a pipe. The limit is tested before resize, so an
    // oversized file costs no memory.
    if (size < 0 || static_cast<std::uint64_t>(size) > CFirmwareImage::kMaxFileBytes)
        return false;
    in.seekg(0, std::ios::beg);
    bytes.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    return static_cast<bool>(in);
}

// Dot-separated decimal numbers, at most three (what IsNewerThan compares), each within its range.
bool IsVersionText(const std::string& text)
{
    std::size_t parts = 1;
    bool digit = false;
    for (const char c : text)
    {
        if (c == '.')
        {
            // A dot needs a digit before it in its own part, which refuses ".1" and "1..2".
            if (!digit)
                return false;
            digit = false;
            ++parts;
        }
        else if (c >= '0' && c <= '9')
        {
            digit = true;
        }
        else
        {
            return false;
        }
    }
    std::array<std::int64_t, 3> read{};
    return digit && parts <= 3 && CFirmwareImage::ReadVersion(text, read);
}

bool IsUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte give the length: 110 two bytes, 1110 three, 11110 four.
        // 0xC3 shifted right by 5 is 6, so it starts a pair; a stray continuation byte such as
        // 0x80 gives 0.
        std::size_t length = c < 0x80           ? 1
                             : (c >> 5) == 0x6  ? 2
                             : (c >> 4) == 0xE  ? 3
                             : (c >> 3) == 0x1E ? 4
                                                : 0;
        // The end test comes before the loop below, which would otherwise read past the text when
        // a sequence is cut off. 0xC0 and 0xC1 could only encode ASCII in two bytes, so they are
        // refused.
        if (length == 0 || i + length > text.size() || (length == 2 && c < 0xC2))
            return false;
        for (std::size_t k = 1; k < length; ++k)
        {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

// Why a text cannot go into the manifest as given, or empty. One-line texts hold no control character;
// the notes may hold tabs and line ends, and nothing else that XML 1.0 forbids.
std::string TextProblem(const char* option, const std::string& text, bool multiline)
{
    // Checked first because the loop below looks at single bytes: in UTF-8 each byte of a longer
    // sequence is 0x80 or above, so none is mistaken for a control character.
    if (!IsUtf8(text))
        return Tr(QT_TRANSLATE_NOOP("sarvik-fw", "%1 is not UTF-8"), {option});
    for (const char c : text)
    {
        const auto u = static_cast<unsigned char>(c);
        const bool control = u < 0x20 || u == 0x7F;
        if (!control)
            continue;
        if (!multiline)
            return Tr(QT_TRANSLATE_NOOP("sarvik-fw", "%1 holds a control character"), {option});
        if (c != '\t' && c != '\n' && c != '\r')
            return Tr(QT_TRANSLATE_NOOP("sarvik-fw", "%1 holds a character a manifest cannot hold"),
                      {option});
    }
    return std::string();
}

// Address mode of the first data record: S3 gives 32-bit, anything else 24-bit.
std::uint8_t GuessAddressMode(const ByteVector& text)
{
    // Stopping one short of the end keeps text[i + 1] in range; written as i + 1 < size it also
    // holds for an empty text, where size - 1 would wrap round.
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
    {
        const bool lineStart = i == 0 || text[i - 1] == '\r' || text[i - 1] == '\n';
        // Headers (S0) and other records are passed over until the first S2 or S3. The line start
        // test keeps an S inside a line from counting.
        if (lineStart && text[i] == 'S' && (text[i + 1] == '2' || text[i + 1] == '3'))
            return text[i + 1] == '3' ? CFirmwareImage::kAddressMode32 : CFirmwareImage::kAddressMode24;
    }
    return CFirmwareImage::kAddressMode24;
}

} // namespace

// Goes from the command line to the firmware's records, then builds manifest, signature and zip in
// memory, and only then makes a file. An error before CPendingFile::Create therefore leaves
// nothing behind, and the output name is changed by Commit alone.
int RunPack(int argc, char** argv)
{
    CommandLine line(kProgramName, kPack, TrIn);
    if (const auto status = line.ParseOrExit(argc, argv))
        return *status;
    std::optional<std::uint8_t> mode;
    if (const auto text = line.Value("address-mode"))
    {
        std::uint8_t m = 0;
        if (!ParseAddressMode(*text, m))
            return line.UsageError(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "--address-mode takes 0 or 1")));
        mode = m;
    }
    const auto product = line.Value("product");
    const auto version = line.Value("version");
    const auto date = line.Value("date");
    const auto output = line.Value("output");
    const std::string notes = line.Value("notes").value_or(std::string());
    const bool force = line.Has("force");
    if (line.Operands().size() > 1)
        return line.UsageError(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "more than one firmware file given")));
    if (!product || !version || !date)
        return line.UsageError(
            Tr(QT_TRANSLATE_NOOP("sarvik-fw", "--product, --version and --date are required")));
    if (line.Operands().empty())
        return line.UsageError(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "no firmware file given")));
    if (!output)
        return line.UsageError(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "no output given (-o OUT.fwp)")));
    if (output->empty())
        return line.UsageError(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "-o takes a file name")));
    if (!IsVersionText(*version))
        return line.UsageError(Tr(
            QT_TRANSLATE_NOOP("sarvik-fw", "--version takes dot-separated numbers such as 1.2.3, not '%1'"),
            {*version}));
    for (const auto& [option, text, multiline] :
         {std::tuple<const char*, const std::string*, bool>{"--product", &*product, false},
          {"--version", &*version, false},
          {"--date", &*date, false},
          {"--notes", &notes, true}})
    {
        const std::string problem = TextProblem(option, *text, multiline);
        if (!problem.empty())
            return line.UsageError(problem);
    }
    const std::string& firmwarePath = line.Operands().front();

    // Never touch a path this run did not make: only a regular file is replaced, with --force, and
    // never the input itself.
    struct stat out
    {
    };
    // lstat looks at the name itself, so a symbolic link counts as not regular and is refused even
    // with --force, whatever it points to.
    if (::lstat(output->c_str(), &out) == 0)
    {
        struct stat in
        {
        };
        if (!S_ISREG(out.st_mode))
            return line.UsageError(Tr(
                QT_TRANSLATE_NOOP("sarvik-fw", "output '%1' exists and is not a regular file"), {*output}));
        // Device and inode identify the file whatever it is called, so "./a.mhx" against "a.mhx"
        // or a hard link is caught. If stat fails on the input, the read below has to tell.
        if (::stat(firmwarePath.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            return line.UsageError(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "output '%1' is the input"), {*output}));
        // An early answer only: the output may still appear later, and Commit without force
        // refuses it then.
        if (!force)
            return line.UsageError(
                Tr(QT_TRANSLATE_NOOP("sarvik-fw", "output '%1' exists (--force replaces it)"), {*output}));
    }

    ByteVector firmware;
    if (!ReadWholeFile(firmwarePath, firmware))
    {
        std::fprintf(stderr, "Failed to read firmware file '%s'\n", firmwarePath.c_str());
        return kExitFailure;
    }
    const std::uint8_t addressMode = mode ? *mode : GuessAddressMode(firmware);
    // The records first, so a bad input is told as the input and nothing is written for it.
    try
    {
        CFirmwareImage records;
        records.SetAddressMode(addressMode);
        records.SetFirmwareBytes(firmware);
        records.ParseRecords();
        if (records.TotalSize() == 0)
            throw CFirmwareException::Make(CFirmwareException::kNoData, {firmwarePath});
    }
    catch (const CFirmwareException& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitFailure;
    }
    ByteVector manifest;
    if (!BuildManifest(*product, notes, *version, *date, FirmwarePackage::Md5Hex(firmware), manifest))
    {
        std::fprintf(stderr, "%s\n",
                     Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Failed to build the manifest")).c_str());
        return kExitFailure;
    }
    ByteVector signature;
    std::string keyId;
    const auto key = line.Value("sign");
    if (key)
    {
        std::string problem;
        // Signs the manifest and firmware as they stand, so neither may change between here and
        // BuildPackage.
        if (!PackageSignature::Sign(*key, manifest, firmware, signature, keyId, problem))
        {
            std::fprintf(stderr, "%s\n",
                         Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Failed to sign: %1"), {problem}).c_str());
            return kExitFailure;
        }
    }
    std::string error;
    ByteVector zip;
    if (!BuildPackage(firmware, manifest, key ? &signature : nullptr, zip, error))
    {
        std::fprintf(
            stderr, "%s\n",
            Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Failed to write package '%1': %2"), {*output, error}).c_str());
        return kExitFailure;
    }
    firmware = ByteVector();

    // Lives until RunPack returns: on each failure below its destructor removes a temporary that
    // has a name, and an unnamed one goes with its descriptor.
    CPendingFile pending;
    if (!pending.Create(*output) || !WriteAll(pending.Fd(), zip))
    {
        std::fprintf(stderr, "%s\n",
                     Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Failed to write package '%1': %2"),
                        {*output, std::strerror(errno)})
                         .c_str());
        return kExitFailure;
    }
    zip = ByteVector();
    // What was written must load as the upgrade would load it before it becomes the output.
    CFirmwareImage image;
    try
    {
        // Path opens the pending file itself, even when it has no name, and a new open reads from
        // the start although Fd stands at the end. The address mode is the one the records were
        // tried with.
        image.Load(pending.Path(), false, addressMode);
    }
    catch (const CFirmwareException& e)
    {
        std::string message = e.what();
        // The user never gave the temporary path, so a message that names, say, /proc/self/fd/5 is
        // made to name the output instead.
        if (const auto at = message.find(pending.Path()); at != std::string::npos)
            message.replace(at, pending.Path().size(), *output);
        std::fprintf(stderr, "%s\n", message.c_str());
        return kExitFailure;
    }
    if (!pending.Commit(*output, force))
    {
        std::fprintf(stderr, "%s\n",
                     Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Failed to write package '%1': %2"),
                        {*output, std::strerror(errno)})
                         .c_str());
        return kExitFailure;
    }
    // Printed last, so a listing on stdout means the package is in place; image comes from the
    // package as written, not from the input.
    PrintImage(image, false);
    if (key)
        std::printf("%s\n", Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Signed with the key %1"), {keyId}).c_str());
    return kExitOk;
}
