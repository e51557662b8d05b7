// CFirmwareImage, the package reader: the archive and its two members (or a raw S-record file), the
// manifest (libxml2) and the fingerprint (OpenSSL MD5).

#include "firmware/firmwarehandles.h"
#include "firmware/firmwareimage.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

using namespace FirmwareHandles;

namespace
{

// Member names of a firmware upgrade package.
constexpr const char* kFirmwareMember = "firmware.mhx";
constexpr const char* kManifestMember = "manifest.xml";
// The only package version understood.
constexpr std::string_view kPackageVersion10 = "1.0";
// Texts of a raw-file load for version, date and fingerprint.
constexpr const char* kUnknownHexFile = "unknown due to hex file";
// Name libxml2 gives the manifest in its own diagnostics (as the packages' tools always spelled it).
constexpr const char* kManifestDocumentName = "manifiest.xml";
// Block size of the archive reader and chunk size of member reads.
constexpr std::size_t kReadBlockBytes = 10000;

// libxml2 reports some failures (allocation, XPath) to stderr whatever the parse options say; while the
// manifest is read, this thread's handlers swallow them, and the caller's come back afterwards.
void IgnoreGenericError(void*, const char*, ...) {}
void IgnoreStructuredError(void*, xmlErrorPtr) {}
class SilentXmlErrors
{
public:
    SilentXmlErrors()
        : m_generic(xmlGenericError), m_genericContext(xmlGenericErrorContext),
          m_structured(xmlStructuredError), m_structuredContext(xmlStructuredErrorContext)
    {
        xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
        xmlSetStructuredErrorFunc(nullptr, IgnoreStructuredError);
    }
    ~SilentXmlErrors()
    {
        xmlSetGenericErrorFunc(m_genericContext, m_generic);
        xmlSetStructuredErrorFunc(m_structuredContext, m_structured);
    }
    SilentXmlErrors(const SilentXmlErrors&) = delete;
    SilentXmlErrors& operator=(const SilentXmlErrors&) = delete;

private:
    xmlGenericErrorFunc m_generic;
    void* m_genericContext;
    xmlStructuredErrorFunc m_structured;
    void* m_structuredContext;
};

std::string ToText(const xmlChar* text)
{
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// The single node of a node-set result, or null.
xmlNode* SingleNode(const xmlXPathObject* result)
{
    if (!result || result->type != XPATH_NODESET || !result->nodesetval || result->nodesetval->nodeNr != 1)
        return nullptr;
    return result->nodesetval->nodeTab[0];
}

XPathObject Evaluate(xmlXPathContext* context, const std::string& expression)
{
    return XPathObject(xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context));
}

} // namespace

void CFirmwareImage::Load(const std::string& path, bool rawHexAllowed, std::uint8_t addressMode)
{
    m_loaded = false;
    m_addressMode = addressMode;
    m_segments.clear();
    m_manifestBytes = ByteVector();
    m_firmwareBytes = ByteVector();
    m_cursorSegment = 0;
    m_cursorOffset = 0;
    try
    {
        LoadSteps(path, rawHexAllowed);
    }
    catch (const CFirmwareException&)
    {
        Clear();
        throw;
    }
    catch (const std::bad_alloc&)
    {
        // Members are capped far below what the machine holds; should memory still run out, it is a
        // file that could not be read, not a crash.
        Clear();
        throw CFirmwareException::Make(CFirmwareException::kReadFailed, {path});
    }
    m_loaded = true;
}

void CFirmwareImage::LoadSteps(const std::string& path, bool rawHexAllowed)
{
    {
        ArchiveReader reader(archive_read_new());
        if (!reader)
            throw CFirmwareException::Make(CFirmwareException::kReadFailed, {path});
        archive_read_support_filter_all(reader.get());
        archive_read_support_format_all(reader.get());
        archive_read_support_format_raw(reader.get());
        if (archive_read_open_filename(reader.get(), path.c_str(), kReadBlockBytes) != ARCHIVE_OK)
            throw CFirmwareException::Make(CFirmwareException::kReadFailed, {path});

        // Everything unpacked counts, members not used included: skipping a compressed member costs its
        // decompression all the same. The format's own count covers headers and tar's streamed members,
        // the member bytes cover what zip and 7z decompress per member.
        std::uint64_t unpacked = 0;
        const auto withinCap = [&]
        {
            return unpacked <= kMaxArchiveBytes &&
                   static_cast<std::uint64_t>(archive_filter_bytes(reader.get(), 0)) <= kMaxArchiveBytes;
        };
        archive_entry* entry = nullptr;
        std::uint8_t chunk[kReadBlockBytes];
        while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK)
        {
            if (!withinCap())
                throw CFirmwareException::Make(CFirmwareException::kReadFailed, {path});
            // A file that is no archive is one member named "data": neither member, and read as a raw file
            // below when that is allowed.
            if (archive_format(reader.get()) == ARCHIVE_FORMAT_RAW)
                break;
            const char* name = archive_entry_pathname(entry);
            ByteVector* target = nullptr;
            std::uint64_t cap = 0;
            if (name && std::strcmp(name, kFirmwareMember) == 0)
            {
                target = &m_firmwareBytes;
                cap = kMaxFileBytes;
            }
            else if (name && std::strcmp(name, kManifestMember) == 0)
            {
                target = &m_manifestBytes;
                cap = kMaxManifestBytes;
            }
            // An archive bomb declares or unpacks far more than any flash holds: refuse it before it is read.
            if (target && archive_entry_size_is_set(entry) &&
                archive_entry_size(entry) > static_cast<la_int64_t>(cap))
                throw CFirmwareException::Make(CFirmwareException::kReadFailed, {path});
            ByteVector bytes;
            if (target && archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0)
                bytes.reserve(static_cast<std::size_t>(archive_entry_size(entry)));
            for (;;)
            {
                const la_ssize_t n = archive_read_data(reader.get(), chunk, sizeof chunk);
                if (n < 0)
                    throw CFirmwareException::Make(CFirmwareException::kReadFailed, {path});
                if (n == 0)
                    break;
                unpacked += static_cast<std::uint64_t>(n);
                if (!withinCap() || (target && bytes.size() + static_cast<std::size_t>(n) > cap))
                    throw CFirmwareException::Make(CFirmwareException::kReadFailed, {path});
                if (target)
                    bytes.insert(bytes.end(), chunk, chunk + n);
            }
            if (target)
                *target = std::move(bytes);
        }
    }

    if (m_firmwareBytes.empty())
    {
        if (!rawHexAllowed)
            throw CFirmwareException::Make(CFirmwareException::kFirmwareMissing, {path});
        ReadRawFile(path);
        m_version = kUnknownHexFile;
        m_date = kUnknownHexFile;
        m_fingerprint = kUnknownHexFile;
    }
    else if (m_manifestBytes.empty())
    {
        throw CFirmwareException::Make(CFirmwareException::kManifestMissing, {path});
    }
    else
    {
        ParseManifest();
        VerifyFingerprint();
    }

    ParseRecords();
    if (TotalSize() == 0)
        throw CFirmwareException::Make(CFirmwareException::kNoData, {path});
    Rewind();
}

void CFirmwareImage::ReadRawFile(const std::string& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw CFirmwareException::Make(CFirmwareException::kReadFailed, {path});
    struct stat info
    {
    };
    if (::fstat(fd.get(), &info) != 0)
        throw CFirmwareException::Make(CFirmwareException::kReadFailed, {path});
    ByteVector bytes;
    if (S_ISREG(info.st_mode))
    {
        if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes)
            throw CFirmwareException::Make(CFirmwareException::kReadFailed, {path});
        bytes.resize(static_cast<std::size_t>(info.st_size));
    }
    // Read straight into the vector sized from the file; the file may still grow or be no regular
    // file, so what comes beyond is read in chunks and the cap is kept.
    std::size_t used = 0;
    std::uint8_t chunk[kReadBlockBytes];
    for (;;)
    {
        const bool inPlace = used < bytes.size();
        const ssize_t n = inPlace ? ::read(fd.get(), bytes.data() + used, bytes.size() - used)
                                  : ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            throw CFirmwareException::Make(CFirmwareException::kReadFailed, {path});
        }
        if (n == 0)
            break;
        if (used + static_cast<std::size_t>(n) > kMaxFileBytes)
            throw CFirmwareException::Make(CFirmwareException::kReadFailed, {path});
        if (!inPlace)
            bytes.insert(bytes.end(), chunk, chunk + n);
        used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    m_firmwareBytes = std::move(bytes);
}

void CFirmwareImage::ParseManifest()
{
    xmlInitParser();
    // A package is outside input: no network, no diagnostics on stderr, and (below) no DTD at all, so
    // neither external entities nor entity expansion can come in.
    constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    const SilentXmlErrors silent;
    XmlDoc doc(xmlReadMemory(reinterpret_cast<const char*>(m_manifestBytes.data()),
                             static_cast<int>(m_manifestBytes.size()), kManifestDocumentName, nullptr,
                             kOptions));
    if (!doc || doc->intSubset || doc->extSubset)
        throw CFirmwareException::Make(CFirmwareException::kManifestMalformed);

    XPathContext context(xmlXPathNewContext(doc.get()));
    if (!context)
        throw CFirmwareException::Make(CFirmwareException::kXPathContextFailed);

    std::string packageVersion;
    {
        const auto result = Evaluate(context.get(), "/package");
        xmlNode* root = SingleNode(result.get());
        if (root && xmlHasProp(root, reinterpret_cast<const xmlChar*>("version")))
        {
            XmlText value(xmlGetProp(root, reinterpret_cast<const xmlChar*>("version")));
            packageVersion = ToText(value.get());
        }
    }
    m_packageVersion = packageVersion;
    if (packageVersion != kPackageVersion10)
        throw CFirmwareException::Make(CFirmwareException::kPackageVersion, {packageVersion});

    m_product = ReadTag(context.get(), "product");
    m_releaseNotes = ReadTag(context.get(), "releasenotes");
    m_version = ReadTag(context.get(), "version");
    m_date = ReadTag(context.get(), "date");
    std::string md5 = ReadTag(context.get(), "md5");
    for (char& c : md5)
    {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    m_fingerprint = std::move(md5);
}

std::string CFirmwareImage::ReadTag(_xmlXPathContext* context, const std::string& tag) const
{
    const auto result = Evaluate(context, "/package/" + tag);
    if (!SingleNode(result.get()))
        throw CFirmwareException::Make(CFirmwareException::kTagMissing, {tag});
    XmlText value(xmlXPathCastNodeSetToString(result->nodesetval));
    return ToText(value.get());
}

std::string CFirmwareImage::Md5Hex(const ByteVector& bytes)
{
    MdContext context(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context || EVP_DigestInit_ex2(context.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::string();
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i)
    {
        text.push_back(kDigits[digest[i] >> 4]);
        text.push_back(kDigits[digest[i] & 0x0F]);
    }
    return text;
}

void CFirmwareImage::VerifyFingerprint()
{
    const std::string computed = Md5Hex(m_firmwareBytes);
    if (computed != m_fingerprint)
        throw CFirmwareException::Make(CFirmwareException::kFingerprintMismatch, {m_fingerprint, computed});
}
