#include "firmware/firmwareimage.h"

#include <archive.h>
#include <archive_entry.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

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
// The padding byte: erased flash.
constexpr std::uint8_t kPadByte = 0xFF;
// A record's bytes (count, address, data, checksum) sum to this modulo 256.
constexpr unsigned kChecksumTotal = 0xFF;

// Record types and the number of address bytes of the data records.
constexpr char kTypeHeader = '0';
constexpr char kTypeData24 = '2';
constexpr char kTypeData32 = '3';
constexpr char kTypeEnd32 = '7';
constexpr char kTypeEnd24 = '8';
constexpr std::size_t kAddressBytes24 = 3;
constexpr std::size_t kAddressBytes32 = 4;
// Characters before the rest of a record: type (2) and count (2).
constexpr std::size_t kRecordHeadChars = 4;

// Value of a hexadecimal digit, -1 for any other character.
constexpr std::array<std::int8_t, 256> MakeHexTable()
{
    std::array<std::int8_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = -1;
    for (int i = 0; i < 10; ++i)
        table['0' + i] = static_cast<std::int8_t>(i);
    for (int i = 0; i < 6; ++i)
    {
        table['a' + i] = static_cast<std::int8_t>(10 + i);
        table['A' + i] = static_cast<std::int8_t>(10 + i);
    }
    return table;
}
constexpr std::array<std::int8_t, 256> kHexDigit = MakeHexTable();

inline int HexDigit(char c)
{
    return kHexDigit[static_cast<unsigned char>(c)];
}

// White space as the C locale's isspace sees it.
inline bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads text the way strtol(text, base 16) does: leading white space, a sign and a "0x" are taken,
// reading stops at the first non-digit; false only when no digit at all can be read.
bool ReadHex(std::string_view text, std::int64_t& value)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && IsCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
    {
        negative = text[i] == '-';
        ++i;
    }
    if (i + 2 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        HexDigit(text[i + 2]) >= 0)
        i += 2;
    std::uint64_t result = 0;
    std::size_t digits = 0;
    // Record fields hold at most 8 digits, so the sum cannot overflow; stop growing it anyway.
    for (; i < n; ++i)
    {
        const int digit = HexDigit(text[i]);
        if (digit < 0)
            break;
        if (digits < 15)
            result = result * 16 + static_cast<unsigned>(digit);
        ++digits;
    }
    if (digits == 0)
        return false;
    value = negative ? -static_cast<std::int64_t>(result) : static_cast<std::int64_t>(result);
    return true;
}

// One group of (at most) two characters as a byte: the low 8 bits of its lenient value.
inline bool ReadByteGroup(const char* p, std::size_t length, std::uint8_t& byte)
{
    if (length == 2)
    {
        const int high = HexDigit(p[0]);
        const int low = HexDigit(p[1]);
        if ((high | low) >= 0)
        {
            byte = static_cast<std::uint8_t>(high * 16 + low);
            return true;
        }
    }
    std::int64_t value = 0;
    if (!ReadHex(std::string_view(p, length), value))
        return false;
    byte = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) & 0xFFu);
    return true;
}

// A record line decoded by CheckRecord's rules.
struct DecodedRecord
{
    std::size_t count = 0;        // byte count
    std::uint8_t bytes[256] = {}; // the bytes after the count (address, data, checksum)
};

// Address bytes of the data record type of an address mode, 0 if the line is no such record.
std::size_t DataAddressBytes(std::string_view line, std::uint8_t addressMode)
{
    if (line.size() < 2 || line[0] != 'S')
        return 0;
    if (addressMode == CFirmwareImage::kAddressMode24 && line[1] == kTypeData24)
        return kAddressBytes24;
    if (addressMode == CFirmwareImage::kAddressMode32 && line[1] == kTypeData32)
        return kAddressBytes32;
    return 0;
}

// Checks one line (the order of the checks decides the code) and decodes its bytes; false for an empty line.
bool DecodeRecord(std::string_view line, std::uint8_t addressMode, DecodedRecord& record)
{
    if (line.empty())
        return false;

    const std::string_view type = line.substr(0, 2);
    bool accepted = type.size() == 2 && type[0] == 'S';
    if (accepted)
    {
        const char digit = type[1];
        if (addressMode == CFirmwareImage::kAddressMode32)
            accepted = digit == kTypeHeader || digit == kTypeData32 || digit == kTypeEnd32;
        else
            accepted = digit == kTypeHeader || digit == kTypeData24 || digit == kTypeEnd24;
    }
    if (!accepted)
        throw CFirmwareException::Make(CFirmwareException::kRecordType, {type});

    if (line.size() < kRecordHeadChars)
        throw CFirmwareException::Make(CFirmwareException::kRecordSize, {std::to_string(line.size())});

    std::int64_t count = 0;
    if (!ReadHex(line.substr(2, 2), count))
        throw CFirmwareException::Make(CFirmwareException::kRecordByteCounter);

    const std::string_view rest = line.substr(kRecordHeadChars);
    if (count < 0 || rest.size() != 2 * static_cast<std::uint64_t>(count))
        throw CFirmwareException::Make(CFirmwareException::kRecordLength);
    // Two hexadecimal characters cannot count beyond 255, so the bytes fit.
    record.count = static_cast<std::size_t>(count);

    unsigned sum = static_cast<unsigned>(record.count) & 0xFFu;
    const char* p = rest.data();
    for (std::size_t i = 0; i < record.count; ++i, p += 2)
    {
        std::uint8_t byte = 0;
        if (!ReadByteGroup(p, 2, byte))
            throw CFirmwareException::Make(CFirmwareException::kRecordBinaryData);
        record.bytes[i] = byte;
        sum = (sum + byte) & 0xFFu;
    }
    if (sum != kChecksumTotal)
        throw CFirmwareException::Make(CFirmwareException::kRecordChecksum);

    // A data record must at least hold its address and checksum, or it has no place for data.
    const std::size_t addressBytes = DataAddressBytes(line, addressMode);
    if (addressBytes != 0 && record.count < addressBytes + 1)
        throw CFirmwareException::Make(CFirmwareException::kRecordSize, {std::to_string(line.size())});
    return true;
}

// The address field of a data record, read as one unsigned hexadecimal number.
std::uint32_t RecordAddress(std::string_view line, std::size_t addressBytes)
{
    std::int64_t value = 0;
    if (!ReadHex(line.substr(kRecordHeadChars, 2 * addressBytes), value))
        return 0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
}

// Calls f(line) for each line of the text: split at carriage returns, one leading line feed dropped.
template <typename F> void ForEachLine(const ByteVector& bytes, F&& f)
{
    const char* text = reinterpret_cast<const char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t pos = 0;
    for (;;)
    {
        const void* cr = size > pos ? std::memchr(text + pos, '\r', size - pos) : nullptr;
        const std::size_t end = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - text) : size;
        std::string_view line(text + pos, end - pos);
        if (!line.empty() && line.front() == '\n')
            line.remove_prefix(1);
        f(line);
        if (!cr)
            break;
        pos = end + 1;
    }
}

// Reads "major.minor.release": up to three dot-separated parts, missing ones 0, later ones ignored; each
// part like strtol in base 10 (white space, a sign, digits up to the first non-digit) within 32 bits.
bool ReadVersion(std::string_view text, std::array<std::int64_t, 3>& parts)
{
    parts = {0, 0, 0};
    std::size_t start = 0;
    for (std::size_t index = 0; index < parts.size(); ++index)
    {
        const std::size_t dot = text.find('.', start);
        const std::string_view part =
            text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        std::size_t i = 0;
        while (i < part.size() && IsCSpace(part[i]))
            ++i;
        bool negative = false;
        if (i < part.size() && (part[i] == '+' || part[i] == '-'))
        {
            negative = part[i] == '-';
            ++i;
        }
        std::int64_t value = 0;
        std::size_t digits = 0;
        for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i, ++digits)
        {
            value = value * 10 + (part[i] - '0');
            if (value > std::int64_t(INT32_MAX) + 1)
                return false;
        }
        if (digits == 0)
            return false;
        value = negative ? -value : value;
        if (value < INT32_MIN || value > INT32_MAX)
            return false;
        parts[index] = value;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return true;
}

std::uint64_t SegmentEnd(const FW_SEGMENT& segment)
{
    return static_cast<std::uint64_t>(segment.address) + segment.data.size();
}

// RAII for the C objects of the loading path.
struct ArchiveReadFree
{
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadFree>;
struct XmlDocFree
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XPathContextFree
{
    void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct XPathObjectFree
{
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};
struct XmlCharFree
{
    void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlText = std::unique_ptr<xmlChar, XmlCharFree>;
struct MdContextFree
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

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

std::unique_ptr<xmlXPathObject, XPathObjectFree> Evaluate(xmlXPathContext* context,
                                                          const std::string& expression)
{
    return std::unique_ptr<xmlXPathObject, XPathObjectFree>(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context));
}

} // namespace

CFirmwareImage::CFirmwareImage() = default;
CFirmwareImage::~CFirmwareImage() = default;

void CFirmwareImage::Clear()
{
    m_manifestBytes = ByteVector();
    m_firmwareBytes = ByteVector();
    m_segments.clear();
    m_segments.shrink_to_fit();
    m_packageVersion.clear();
    m_product.clear();
    m_releaseNotes.clear();
    m_version.clear();
    m_date.clear();
    m_fingerprint.clear();
    m_cursorSegment = 0;
    m_cursorOffset = 0;
    m_loaded = false;
}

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

        archive_entry* entry = nullptr;
        while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK)
        {
            const char* name = archive_entry_pathname(entry);
            ByteVector* target = nullptr;
            if (name && std::strcmp(name, kFirmwareMember) == 0)
                target = &m_firmwareBytes;
            else if (name && std::strcmp(name, kManifestMember) == 0)
                target = &m_manifestBytes;
            if (!target)
                continue; // the next header skips the data
            // An archive bomb declares or unpacks far more than any flash holds: refuse it before it is read.
            if (archive_entry_size_is_set(entry) &&
                archive_entry_size(entry) > static_cast<la_int64_t>(kMaxFileBytes))
                throw CFirmwareException::Make(CFirmwareException::kReadFailed, {path});
            ByteVector bytes;
            if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0)
                bytes.reserve(static_cast<std::size_t>(archive_entry_size(entry)));
            std::uint8_t chunk[kReadBlockBytes];
            for (;;)
            {
                const la_ssize_t n = archive_read_data(reader.get(), chunk, sizeof chunk);
                if (n < 0)
                    throw CFirmwareException::Make(CFirmwareException::kReadFailed, {path});
                if (n == 0)
                    break;
                if (bytes.size() + static_cast<std::size_t>(n) > kMaxFileBytes)
                    throw CFirmwareException::Make(CFirmwareException::kReadFailed, {path});
                bytes.insert(bytes.end(), chunk, chunk + n);
            }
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
    std::unique_ptr<xmlDoc, XmlDocFree> doc(
        xmlReadMemory(reinterpret_cast<const char*>(m_manifestBytes.data()),
                      static_cast<int>(m_manifestBytes.size()), kManifestDocumentName, nullptr, kOptions));
    if (!doc || doc->intSubset || doc->extSubset)
        throw CFirmwareException::Make(CFirmwareException::kManifestMalformed);

    std::unique_ptr<xmlXPathContext, XPathContextFree> context(xmlXPathNewContext(doc.get()));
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
    std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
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

void CFirmwareImage::ParseRecords()
{
    if (!ParseOrderedRecords())
    {
        m_segments.clear();
        ParseEveryRecord();
    }
}

void CFirmwareImage::ParseEveryRecord()
{
    ForEachLine(m_firmwareBytes,
                [this](std::string_view line)
                {
                    CheckRecord(line);
                    AddDataRecord(line);
                });
    MergeSegments();
    AlignSegments();
    MergeSegments();
}

bool CFirmwareImage::ParseOrderedRecords()
{
    if (!m_segments.empty())
        return false;

    // Records in ascending, non-overlapping order (how every tool writes them) are joined as they come,
    // into one buffer with a run per contiguous stretch: exactly what a segment per record and the first
    // merge would give, without an allocation per line. Anything else goes the literal way.
    struct Run
    {
        std::uint32_t address;
        std::size_t offset;
        std::size_t size;
    };
    std::vector<Run> runs;
    ByteVector bytes;
    bytes.reserve(m_firmwareBytes.size() / 2);
    bool ordered = true;
    std::size_t records = 0;
    DecodedRecord record;

    ForEachLine(m_firmwareBytes,
                [&](std::string_view line)
                {
                    if (!ordered)
                        return;
                    if (!DecodeRecord(line, m_addressMode, record))
                        return;
                    const std::size_t addressBytes = DataAddressBytes(line, m_addressMode);
                    if (addressBytes == 0)
                        return;
                    const std::uint32_t address = RecordAddress(line, addressBytes);
                    const std::uint8_t* data = record.bytes + addressBytes;
                    const std::size_t size = record.count - addressBytes - 1;
                    ++records;
                    if (!runs.empty())
                    {
                        Run& last = runs.back();
                        const std::uint64_t end = static_cast<std::uint64_t>(last.address) + last.size;
                        if (address == end)
                        {
                            bytes.insert(bytes.end(), data, data + size);
                            last.size += size;
                            return;
                        }
                        if (address < end)
                        {
                            ordered = false;
                            return;
                        }
                    }
                    runs.push_back(Run{address, bytes.size(), size});
                    bytes.insert(bytes.end(), data, data + size);
                });
    if (!ordered)
        return false;
    // With two or more records the first merge drops every empty segment, even when all are empty.
    if (records >= 2)
        runs.erase(std::remove_if(runs.begin(), runs.end(), [](const Run& run) { return run.size == 0; }),
                   runs.end());

    m_segments.reserve(runs.size());
    if (runs.size() == 1)
    {
        auto segment = std::make_unique<FW_SEGMENT>();
        segment->address = runs.front().address;
        segment->data = std::move(bytes);
        m_segments.push_back(std::move(segment));
    }
    else
    {
        for (const Run& run : runs)
        {
            auto segment = std::make_unique<FW_SEGMENT>();
            segment->address = run.address;
            segment->data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(run.offset),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(run.offset + run.size));
            m_segments.push_back(std::move(segment));
        }
        bytes = ByteVector();
    }
    MergeSegments();
    AlignSegments();
    MergeSegments();
    return true;
}

void CFirmwareImage::CheckRecord(std::string_view line) const
{
    DecodedRecord record;
    DecodeRecord(line, m_addressMode, record);
}

void CFirmwareImage::AddDataRecord(std::string_view line)
{
    const std::size_t addressBytes = DataAddressBytes(line, m_addressMode);
    if (addressBytes == 0)
        return;
    const std::size_t dataStart = kRecordHeadChars + 2 * addressBytes;
    // Too short for address and checksum: CheckRecord refuses such a line, and it has no data anyway.
    if (line.size() < dataStart + 2)
        return;
    auto segment = std::make_unique<FW_SEGMENT>();
    segment->address = RecordAddress(line, addressBytes);
    const std::size_t dataEnd = line.size() - 2;
    segment->data.reserve((dataEnd - dataStart + 1) / 2);
    for (std::size_t i = dataStart; i < dataEnd; i += 2)
    {
        std::uint8_t byte = 0;
        // An unreadable group cannot pass CheckRecord; on its own this operation takes it as 0.
        ReadByteGroup(line.data() + i, std::min<std::size_t>(2, dataEnd - i), byte);
        segment->data.push_back(byte);
    }
    m_segments.push_back(std::move(segment));
}

void CFirmwareImage::MergeSegments()
{
    const auto byAddress = [](const std::unique_ptr<FW_SEGMENT>& a, const std::unique_ptr<FW_SEGMENT>& b)
    { return a->address < b->address; };
    if (!std::is_sorted(m_segments.begin(), m_segments.end(), byAddress))
        std::stable_sort(m_segments.begin(), m_segments.end(), byAddress);

    std::size_t current = 0;
    for (std::size_t i = 1; i < m_segments.size(); ++i)
    {
        FW_SEGMENT& head = *m_segments[current];
        FW_SEGMENT& next = *m_segments[i];
        if (SegmentEnd(head) == next.address)
        {
            head.data.insert(head.data.end(), next.data.begin(), next.data.end());
            next.data = ByteVector();
        }
        else
        {
            current = i;
        }
    }
    if (m_segments.size() >= 2)
    {
        m_segments.erase(std::remove_if(m_segments.begin(), m_segments.end(),
                                        [](const std::unique_ptr<FW_SEGMENT>& s) { return s->data.empty(); }),
                         m_segments.end());
    }
}

void CFirmwareImage::AlignSegments()
{
    for (const auto& segment : m_segments)
    {
        // An empty segment has nothing to align; padding it would invent bytes to program.
        if (segment->data.empty())
            continue;
        // Lower the start with the inserted byte, so every data byte still goes to its own address.
        if (segment->address & 1u)
        {
            segment->data.insert(segment->data.begin(), kPadByte);
            segment->address -= 1;
        }
        if (segment->data.size() & 1u)
            segment->data.push_back(kPadByte);
    }
}

std::uint32_t CFirmwareImage::TotalSize() const
{
    std::uint64_t total = 0;
    for (const auto& segment : m_segments)
        total += segment->data.size();
    return static_cast<std::uint32_t>(total);
}

bool CFirmwareImage::IsNewerThan(const std::string& deviceVersionText) const
{
    std::array<std::int64_t, 3> mine{};
    std::array<std::int64_t, 3> device{};
    if (!ReadVersion(m_version, mine) || !ReadVersion(deviceVersionText, device))
        return false;
    return mine > device;
}

void CFirmwareImage::Rewind()
{
    m_cursorSegment = 0;
    m_cursorOffset = 0;
}

bool CFirmwareImage::NextBlock(std::uint32_t& address, ByteVector& data, std::size_t maxBytes)
{
    // A zero maximum would hand out empty blocks forever.
    if (maxBytes == 0 || m_cursorSegment >= m_segments.size())
        return false;
    const FW_SEGMENT& segment = *m_segments[m_cursorSegment];
    if (segment.data.size() <= maxBytes)
    {
        address = segment.address;
        data = segment.data;
        ++m_cursorSegment;
        m_cursorOffset = 0;
        return true;
    }
    const std::size_t offset = std::min(m_cursorOffset, segment.data.size());
    const std::size_t remaining = segment.data.size() - offset;
    const std::size_t take = std::min(remaining, maxBytes);
    address = segment.address + static_cast<std::uint32_t>(offset);
    data.assign(segment.data.begin() + static_cast<std::ptrdiff_t>(offset),
                segment.data.begin() + static_cast<std::ptrdiff_t>(offset + take));
    if (remaining <= maxBytes)
    {
        ++m_cursorSegment;
        m_cursorOffset = 0;
    }
    else
    {
        m_cursorOffset = offset + maxBytes;
    }
    return true;
}
