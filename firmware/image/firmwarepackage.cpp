// The upgrade package reader: the archive and its two members, the manifest (libxml2) and the
// fingerprint (OpenSSL MD5).

#include "firmware/image/firmwarepackage.h"
#include "firmware/image/ctext.h"
#include "firmware/image/firmwareexception.h"
#include "firmware/image/packageformat.h"
#include "private/firmwarehandles.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

using namespace FirmwareHandles;

namespace FirmwarePackage
{

namespace
{

using PackageFormat::kFirmwareMember;
using PackageFormat::kManifestMember;
using PackageFormat::kPackageVersion10;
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

// The string value of the single element /package/tag (code 5 when there is none or more than one).
std::string ReadTag(xmlXPathContext* context, const std::string& tag)
{
    const auto result = Evaluate(context, std::string("/") + PackageFormat::kRootTag + "/" + tag);
    if (!SingleNode(result.get()))
        throw CFirmwareException::Make(CFirmwareException::kTagMissing, {tag});
    XmlText value(xmlXPathCastNodeSetToString(result->nodesetval));
    return ToText(value.get());
}

} // namespace

bool ReadMembers(const std::string& path, ByteVector& firmware, ByteVector& manifest,
                 PackageSignature::Evidence& signature)
{
    firmware = ByteVector();
    manifest = ByteVector();
    signature = PackageSignature::Evidence();
    bool seenFirmware = false;
    bool seenManifest = false;
    bool archive = false;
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
            archive = true;
            const char* name = archive_entry_pathname(entry);
            ByteVector* target = nullptr;
            std::uint64_t cap = 0;
            bool* seen = nullptr;
            if (name && std::strcmp(name, kFirmwareMember) == 0)
            {
                target = &firmware;
                cap = kMaxFileBytes;
                seen = &seenFirmware;
            }
            else if (name && std::strcmp(name, kManifestMember) == 0)
            {
                target = &manifest;
                cap = kMaxManifestBytes;
                seen = &seenManifest;
            }
            else if (name && std::strcmp(name, PackageFormat::kSignatureMember) == 0)
            {
                target = &signature.bytes;
                cap = PackageSignature::kMaxSignatureBytes;
                seen = &signature.present;
            }
            if (seen)
            {
                signature.duplicated = signature.duplicated || *seen;
                *seen = true;
            }
            // A signature larger than any signature is not kept; it is read past (within the archive's
            // cap) so the package is still told as one whose signature does not match.
            const bool signatureMember = target == &signature.bytes;
            // An archive bomb declares or unpacks far more than any flash holds: refuse it before it is read.
            if (target && archive_entry_size_is_set(entry) &&
                archive_entry_size(entry) > static_cast<la_int64_t>(cap))
            {
                if (!signatureMember)
                    throw CFirmwareException::Make(CFirmwareException::kReadFailed, {path});
                signature.oversized = true;
                target = nullptr;
            }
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
                if (!withinCap())
                    throw CFirmwareException::Make(CFirmwareException::kReadFailed, {path});
                if (target && bytes.size() + static_cast<std::size_t>(n) > cap)
                {
                    if (!signatureMember)
                        throw CFirmwareException::Make(CFirmwareException::kReadFailed, {path});
                    signature.oversized = true;
                    target = nullptr;
                    bytes = ByteVector();
                }
                if (target)
                    bytes.insert(bytes.end(), chunk, chunk + n);
            }
            if (target)
                *target = std::move(bytes);
            else if (signatureMember)
                signature.bytes = ByteVector();
        }
    }
    return archive;
}

Manifest ParseManifest(const ByteVector& bytes)
{
    xmlInitParser();
    // A package is outside input: no network, no diagnostics on stderr, and (below) no DTD at all, so
    // neither external entities nor entity expansion can come in.
    constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    const SilentXmlErrors silent;
    XmlDoc doc(xmlReadMemory(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                             kManifestDocumentName, nullptr, kOptions));
    if (!doc || doc->intSubset || doc->extSubset)
        throw CFirmwareException::Make(CFirmwareException::kManifestMalformed);

    XPathContext context(xmlXPathNewContext(doc.get()));
    if (!context)
        throw CFirmwareException::Make(CFirmwareException::kXPathContextFailed);

    std::string packageVersion;
    {
        const auto result = Evaluate(context.get(), std::string("/") + PackageFormat::kRootTag);
        xmlNode* root = SingleNode(result.get());
        const auto* attribute = reinterpret_cast<const xmlChar*>(PackageFormat::kVersionAttribute);
        if (root && xmlHasProp(root, attribute))
        {
            XmlText value(xmlGetProp(root, attribute));
            packageVersion = ToText(value.get());
        }
    }
    if (packageVersion != kPackageVersion10)
        throw CFirmwareException::Make(CFirmwareException::kPackageVersion, {packageVersion});

    Manifest manifest;
    manifest.packageVersion = packageVersion;
    manifest.product = ReadTag(context.get(), PackageFormat::kProductTag);
    manifest.releaseNotes = ReadTag(context.get(), PackageFormat::kReleaseNotesTag);
    manifest.version = ReadTag(context.get(), PackageFormat::kVersionTag);
    manifest.date = ReadTag(context.get(), PackageFormat::kDateTag);
    std::string md5 = ReadTag(context.get(), PackageFormat::kMd5Tag);
    for (char& c : md5)
    {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    manifest.fingerprint = std::move(md5);
    return manifest;
}

std::string ProductKey(std::string_view product)
{
    std::string key(CText::Trimmed(product));
    for (char& c : key)
        c = CText::ToLower(c);
    return key;
}

std::string Md5Hex(const ByteVector& bytes)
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

void VerifyFingerprint(const ByteVector& firmware, const std::string& fingerprint)
{
    const std::string computed = Md5Hex(firmware);
    if (computed != fingerprint)
        throw CFirmwareException::Make(CFirmwareException::kFingerprintMismatch, {fingerprint, computed});
}

} // namespace FirmwarePackage
