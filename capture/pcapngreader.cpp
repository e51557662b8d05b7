/*
 * Reads a pcapng capture block by block and turns its enhanced packet blocks into CapturePacket
 * values, refusing whatever is damaged or lacks a direction. Open or OpenMemory sets the source
 * and Start checks the first block; then Next is called until it returns false. ReadBlock frames
 * and checks a block, fixes the byte order at a section header, and the block readers take the
 * body apart, using WalkOptions for the options. Interfaces must come before the packets that name
 * them, because their resolution and offset are needed for the time stamps. The first error sticks
 * and ends the reading.
 */
#include "capture/pcapngreader.h"

#include "capture/pcapngformat.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Reverses the byte order: 0x1A2B3C4D becomes 0x4D3C2B1A.
std::uint32_t Swap32(std::uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// The number after a lead text ("OSI 2 address 12"), or false when the text is not of that form.
bool NumberAfter(const std::string& text, const char* lead, long long& value)
{
    const std::size_t n = std::strlen(lead);
    // At most ten digits are taken, so the sum below cannot overflow a long long. A lead with
    // nothing after it is refused.
    if (text.compare(0, n, lead) != 0 || text.size() == n || text.size() > n + 10)
        return false;
    long long v = 0;
    for (std::size_t i = n; i < text.size(); ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    // Written only on success, so the caller's value is untouched when a text does not match.
    value = v;
    return true;
}

std::string Hex32(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
    return text;
}
} // namespace

// Where the blocks come from: a file read as a stream, or bytes in memory.
class CPcapngReader::Source
{
public:
    // Virtual because the reader destroys its source through this base; for a file, that is what
    // closes it.
    virtual ~Source() = default;
    // Reads up to n bytes; returns how many (fewer only at the end or on an error).
    virtual std::size_t Read(std::uint8_t* to, std::size_t n) = 0;
    // The system's reason when the last read stopped short for another cause than the end.
    virtual std::string Failure() const { return {}; }
};

// Owns the FILE handle from construction on and closes it in the destructor.
class CFileSource : public CPcapngReader::Source
{
public:
    explicit CFileSource(std::FILE* f) : m_file(f) {}
    ~CFileSource() override { std::fclose(m_file); }
    std::size_t Read(std::uint8_t* to, std::size_t n) override { return std::fread(to, 1, n, m_file); }
    std::string Failure() const override
    {
        // fread returns a short count both at the end and on an error; ferror tells them apart.
        // errno is read as it stands, so this must be asked right after the short read.
        return std::ferror(m_file) ? std::string(std::strerror(errno)) : std::string();
    }

private:
    std::FILE* m_file;
};

// Refers to the caller's bytes without copying them, so they must outlive the reading.
class CMemorySource : public CPcapngReader::Source
{
public:
    CMemorySource(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::size_t Read(std::uint8_t* to, std::size_t n) override
    {
        const std::size_t left = m_size - m_offset;
        // Takes the smaller of the request and the rest, so m_offset never passes m_size and the
        // subtraction above cannot wrap.
        const std::size_t take = n < left ? n : left;
        if (take > 0)
            std::memcpy(to, m_data + m_offset, take);
        m_offset += take;
        return take;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
};

// Constructor and destructor are defined here, where Source is a complete type that can be
// deleted.
CPcapngReader::CPcapngReader() = default;
CPcapngReader::~CPcapngReader() = default;

// Builds the value from single bytes, so the host's own byte order does not matter. m_swapped
// stands for a big-endian section: the bytes 00 06 then give 6, otherwise 0x0600.
std::uint16_t CPcapngReader::U16(const std::uint8_t* p) const
{
    return m_swapped ? static_cast<std::uint16_t>((p[0] << 8) | p[1])
                     : static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t CPcapngReader::U32(const std::uint8_t* p) const
{
    const std::uint32_t little = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) |
                                 (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
    return m_swapped ? Swap32(little) : little;
}

// Keeps the first message and sets the end flag, so later calls of Next return false at once. The
// result is false so that callers can refuse and return in one statement.
bool CPcapngReader::Refuse(const std::string& what)
{
    if (m_error.empty())
        m_error = what;
    m_atEnd = true;
    return false;
}

bool CPcapngReader::Open(const std::string& path, bool regularOnly)
{
    // Drops an earlier source first, which closes its file.
    m_source.reset();
    m_error.clear();
    // Non-blocking, so opening a FIFO without a writer returns at once instead of waiting for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0));
    struct stat info
    {
    };
    // The check is made on the open descriptor rather than the path, so it concerns the very file
    // that will be read.
    if (fd >= 0 && regularOnly && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)))
    {
        ::close(fd);
        m_atEnd = true;
        m_error = path + " is not a regular file (a folder, a device or a pipe)";
        return false;
    }
    // The flag was wanted for the open alone; reading goes on in blocking mode.
    if (fd >= 0 && regularOnly)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!f)
    {
        // Saved before close, which may overwrite errno. It holds the reason of a failed open or
        // of a failed fdopen; in the second case the descriptor is still ours to close.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        m_atEnd = true;
        m_error = "Cannot open " + path + ": " + std::strerror(error);
        return false;
    }
    // fdopen took over the descriptor, and the source now owns the stream, so no further close is
    // needed here.
    m_source.reset(new CFileSource(f));
    return Start();
}

// Reads straight from the caller's memory, which must stay valid until the last call of Next.
bool CPcapngReader::OpenMemory(const std::uint8_t* data, std::size_t size)
{
    m_source.reset(new CMemorySource(data, size));
    m_error.clear();
    return Start();
}

// Clears everything learned from an earlier capture, so one reader can be opened again, then reads
// the first block. ReadBlock handles a section header itself, so after success the byte order and
// the application text are known.
bool CPcapngReader::Start()
{
    m_swapped = false;
    m_atEnd = false;
    m_blockOffset = 0;
    m_interfaces.clear();
    m_fileInterfaces.clear();
    m_sectionBase = 0;
    m_ticksPerSecond.clear();
    m_tsOffset.clear();
    m_application.clear();
    std::uint32_t type = 0;
    Bytes body;
    if (!ReadBlock(type, body))
    {
        // No bytes at all is a clean end to ReadBlock, which sets no error; for a first block it
        // means an empty file and is refused.
        if (m_error.empty())
            return Refuse("The file is empty: it holds no capture");
        return false;
    }
    if (type != Pcapng::kSectionHeader)
        return Refuse("Not a pcapng file: it does not begin with a section header block");
    return true;
}

// Reads the next block's type and body (between the leading and the trailing length). False at a
// clean end of the file (no error set) or on damage (error set).
bool CPcapngReader::ReadBlock(std::uint32_t& type, Bytes& body)
{
    // Taken now because m_blockOffset moves on to the next block before the body is read further.
    const std::string where = " at offset " + std::to_string(m_blockOffset);
    std::uint8_t head[8];
    const std::size_t got = m_source->Read(head, sizeof head);
    // Only zero bytes at a block boundary can be a clean end; one to seven bytes are a header cut
    // off.
    if (got == 0)
    {
        const std::string failure = m_source->Failure();
        if (!failure.empty())
            return Refuse("Read error" + where + ": " + failure);
        m_atEnd = true;
        return false;
    }
    if (got < sizeof head)
        return Refuse("The file is truncated: a block header is cut off" + where);
    // Read as little-endian without regard to m_swapped, since a new section may change the order.
    // The section header's type 0x0A0D0D0A is the same in both directions, so it is recognised
    // before the order is known.
    const std::uint32_t rawType = std::uint32_t(head[0]) | (std::uint32_t(head[1]) << 8) |
                                  (std::uint32_t(head[2]) << 16) | (std::uint32_t(head[3]) << 24);
    std::uint8_t magic[4] = {};
    if (rawType == Pcapng::kSectionHeader)
    {
        // A section header sets the byte order of its section through its byte-order magic.
        if (m_source->Read(magic, 4) < 4)
            return Refuse("The file is truncated: the section header is cut off" + where);
        const std::uint32_t little = std::uint32_t(magic[0]) | (std::uint32_t(magic[1]) << 8) |
                                     (std::uint32_t(magic[2]) << 16) | (std::uint32_t(magic[3]) << 24);
        if (little == Pcapng::kByteOrderMagic)
            m_swapped = false;
        else if (Swap32(little) == Pcapng::kByteOrderMagic)
            m_swapped = true;
        else
            return Refuse("Not a pcapng file: wrong byte-order magic " + Hex32(little) + where);
    }
    else if (m_blockOffset == 0)
    {
        return Refuse("Not a pcapng file: wrong magic " + Hex32(rawType) +
                      " (a section header block "
                      "must come first)");
    }
    // From here m_swapped is right for this block. In a big-endian section the type bytes 00 00 00
    // 06 gave a rawType of 0x06000000, but give 6 here.
    type = U32(head);
    const std::uint32_t total = U32(head + 4);
    // A section header needs at least 16, because its four magic bytes are already read; with
    // less, the subtraction of offset below would wrap.
    if (total < Pcapng::kBlockOverhead + (rawType == Pcapng::kSectionHeader ? 4u : 0u))
        return Refuse("Block of type " + Hex32(type) + where + " has a length of " + std::to_string(total) +
                      ", less than a block's header and trailer");
    if (total % 4 != 0)
        return Refuse("Block of type " + Hex32(type) + where + " has a length of " + std::to_string(total) +
                      ", not a multiple of 4");
    // Checked before the body is allocated, so a damaged length cannot ask for gigabytes.
    if (total > kMaxBlockLength)
        return Refuse("Block of type " + Hex32(type) + where + " claims " + std::to_string(total) +
                      " bytes, more than a capture's block can hold");
    const std::size_t bodyLength = total - Pcapng::kBlockOverhead;
    body.assign(bodyLength, 0);
    std::size_t offset = 0;
    if (rawType == Pcapng::kSectionHeader)
    {
        // The magic goes back to the front, so the offsets in ReadSectionHeader count from the
        // true start of the body.
        std::memcpy(body.data(), magic, 4);
        offset = 4;
    }
    if (m_source->Read(body.data() + offset, bodyLength - offset) < bodyLength - offset)
        return Refuse("The file is truncated: block of type " + Hex32(type) + where + " is cut off");
    std::uint8_t tail[4];
    if (m_source->Read(tail, 4) < 4)
        return Refuse("The file is truncated: block of type " + Hex32(type) + where +
                      " is cut off before its trailing length");
    // The format repeats the length at the block's end; a mismatch means that the framing is lost
    // and the next block could not be found.
    if (U32(tail) != total)
        return Refuse("Block of type " + Hex32(type) + where + ": the trailing length " +
                      std::to_string(U32(tail)) + " differs from the leading length " +
                      std::to_string(total));
    // Now points behind the block. The block readers get its start back by subtracting body and
    // overhead: a block of 32 bytes at 100 leaves 132, and 132 - 20 - 12 is 100.
    m_blockOffset += total;
    // Handled here rather than in Next, so that Start gets the first header processed as well.
    if (type == Pcapng::kSectionHeader && !ReadSectionHeader(body))
        return false;
    return true;
}

namespace
{
// Walks the options of a block from `offset`; calls `take(code, value, length)` for each.
// False with a message when an option runs past the block or the padding is missing.
template <typename Take>
bool WalkOptions(const Bytes& body, std::size_t offset, const CPcapngReader* reader, std::string& error,
                 std::uint16_t (CPcapngReader::*u16)(const std::uint8_t*) const, Take take)
{
    // Reaching the end of the body without an end option is accepted, and so is a block with no
    // options.
    while (offset < body.size())
    {
        if (body.size() - offset < 4)
        {
            error = "an option header runs past the end of its block";
            return false;
        }
        // The reader's own U16 is used through the member pointer, so codes and lengths follow the
        // byte order of the section.
        const std::uint16_t code = (reader->*u16)(body.data() + offset);
        const std::uint16_t length = (reader->*u16)(body.data() + offset + 2);
        offset += 4;
        if (code == Pcapng::kOptEnd)
            return true; // whatever follows opt_endofopt is not read
        // Values are padded to four bytes: a length of 5 takes up 8. The callback still gets the
        // unpadded length.
        const std::size_t padded = (std::size_t(length) + 3) & ~std::size_t(3);
        // Compared with what is left instead of adding to offset, so offset stays within the body.
        if (padded > body.size() - offset)
        {
            error = "option " + std::to_string(code) + " of " + std::to_string(length) +
                    " bytes runs past the end of its block";
            return false;
        }
        if (!take(code, body.data() + offset, length, error))
            return false;
        offset += padded;
    }
    return true;
}
} // namespace

bool CPcapngReader::ReadSectionHeader(const Bytes& body)
{
    const std::string where = " at offset " + std::to_string(m_blockOffset - body.size() - 12);
    // The fixed part is the magic (4), the version (2 + 2) and the section length (8). The section
    // length is not evaluated; blocks are read on until the next header or the end.
    if (body.size() < 16)
        return Refuse("Section header" + where + " is too short (" + std::to_string(body.size() + 12) +
                      " bytes)");
    const std::uint16_t major = U16(body.data() + 4);
    const std::uint16_t minor = U16(body.data() + 6);
    // Only the major number decides; any minor version is read.
    if (major != Pcapng::kMajorVersion)
        return Refuse("Unsupported pcapng version " + std::to_string(major) + "." + std::to_string(minor) +
                      where);
    // A new section forgets the interfaces of the one before.
    m_interfaces.clear();
    // Packet blocks number interfaces from 0 in each section. With two interfaces before this
    // section the base is 2, so its interface 0 is number 2 in the whole file.
    m_sectionBase = m_fileInterfaces.size();
    m_ticksPerSecond.clear();
    m_tsOffset.clear();
    std::string error;
    std::string application;
    const bool ok = WalkOptions(body, 16, this, error, &CPcapngReader::U16,
                                [&](std::uint16_t code, const std::uint8_t* v, std::uint16_t n, std::string&)
                                {
                                    if (code == Pcapng::kShbUserAppl)
                                        application.assign(reinterpret_cast<const char*>(v), n);
                                    return true;
                                });
    if (!ok)
        return Refuse("Section header" + where + ": " + error);
    // The first section that names an application decides; later ones do not replace it.
    if (m_application.empty())
        m_application = application;
    return true;
}

bool CPcapngReader::ReadInterface(const Bytes& body)
{
    const std::string where = " at offset " + std::to_string(m_blockOffset - body.size() - 12);
    // Link type (2), reserved (2) and snapshot length (4) come before the options.
    if (body.size() < 8)
        return Refuse("Interface description" + where + " is too short");
    CaptureInterface iface;
    iface.linkType = U16(body.data());
    iface.snapLength = U32(body.data() + 4);
    if (iface.linkType < Capture::kLinkTypeUserFirst || iface.linkType > Capture::kLinkTypeUserLast)
        return Refuse("Not a Sarvik capture: interface " + std::to_string(m_interfaces.size()) + where +
                      " has link type " + std::to_string(iface.linkType) +
                      ", not a user link type (147 to 162)");
    // Microseconds are the format's resolution when the block has no if_tsresol.
    std::int64_t ticks = 1000000;
    std::int64_t tsOffset = 0;
    std::string error;
    const bool ok =
        WalkOptions(body, 8, this, error, &CPcapngReader::U16,
                    [&](std::uint16_t code, const std::uint8_t* v, std::uint16_t n, std::string& why)
                    {
                        const std::string text(reinterpret_cast<const char*>(v), n);
                        long long number = 0;
                        switch (code)
                        {
                        case Pcapng::kIfName:
                            iface.device = text;
                            break;
                        case Pcapng::kIfDescription:
                            // A description of another form is no error; the address just keeps
                            // its default of 0.
                            if (NumberAfter(text, Pcapng::kDescriptionLead, number))
                                iface.osi2Address = static_cast<int>(number);
                            break;
                        case Pcapng::kOptComment:
                            if (NumberAfter(text, Pcapng::kCommentLead, number))
                                iface.osi7Address = static_cast<unsigned>(number);
                            break;
                        case Pcapng::kIfSpeed:
                            if (n != 8)
                            {
                                why = "if_speed has " + std::to_string(n) + " bytes instead of 8";
                                return false;
                            }
                            // if_speed has 64 bits, of which the low half is taken; in a
                            // big-endian section that half is in the last four bytes.
                            iface.baudRate = static_cast<std::uint32_t>(U32(v + (m_swapped ? 4 : 0)));
                            break;
                        case Pcapng::kIfTsresol:
                        {
                            if (n != 1)
                            {
                                why = "if_tsresol has " + std::to_string(n) + " bytes instead of 1";
                                return false;
                            }
                            // Bit 7 set: a negative power of 2, else of 10. Finer than a nanosecond is
                            // refused.
                            const unsigned exponent = v[0] & 0x7F;
                            const bool binary = (v[0] & 0x80) != 0;
                            // The limits also keep ticks at or below 2^30, which the
                            // multiplication in ReadPacket relies on.
                            if ((binary && exponent > 30) || (!binary && exponent > 9))
                            {
                                why = "if_tsresol " + std::to_string(v[0]) + " is finer than a nanosecond";
                                return false;
                            }
                            ticks = 1;
                            for (unsigned i = 0; i < exponent; ++i)
                                ticks *= binary ? 2 : 10;
                            break;
                        }
                        case Pcapng::kIfTsoffset:
                            if (n != 8)
                            {
                                why = "if_tsoffset has " + std::to_string(n) + " bytes instead of 8";
                                return false;
                            }
                            {
                                // The two halves change places with the byte order, unlike the
                                // packet time stamp, whose high half comes first in either order.
                                const std::uint64_t lo = U32(v + (m_swapped ? 4 : 0));
                                const std::uint64_t hi = U32(v + (m_swapped ? 0 : 4));
                                tsOffset = static_cast<std::int64_t>((hi << 32) | lo);
                                // Together with the limit on whole seconds in ReadPacket this
                                // keeps the sum within 2^41 seconds, or about 2.2e18 microseconds,
                                // which fits a signed 64-bit value.
                                if (tsOffset > (std::int64_t(1) << 40) || tsOffset < -(std::int64_t(1) << 40))
                                {
                                    why = "if_tsoffset is out of range";
                                    return false;
                                }
                            }
                            break;
                        default:
                            break;
                        }
                        return true;
                    });
    if (!ok)
        return Refuse("Interface description" + where + ": " + error);
    // The section's interfaces, ticks and offsets must grow together, since a packet's interface
    // number indexes all three. m_fileInterfaces is the list that survives the next section
    // header.
    m_interfaces.push_back(iface);
    m_fileInterfaces.push_back(iface);
    m_ticksPerSecond.push_back(ticks);
    m_tsOffset.push_back(tsOffset);
    return true;
}

bool CPcapngReader::ReadPacket(const Bytes& body, CapturePacket& packet)
{
    const std::string where = " at offset " + std::to_string(m_blockOffset - body.size() - 12);
    // Five 32-bit fields come first: interface, time stamp high and low, captured length and
    // original length.
    if (body.size() < 20)
        return Refuse("Enhanced packet block" + where + " is too short");
    const std::uint32_t id = U32(body.data());
    // Tested before the number is used as an index into the interface lists.
    if (id >= m_interfaces.size())
        return Refuse("Enhanced packet block" + where + " names interface " + std::to_string(id) + ", but " +
                      (m_interfaces.empty()
                           ? std::string("no interface is described before it")
                           : "only " + std::to_string(m_interfaces.size()) + " interface(s) are described"));
    const std::uint64_t ts = (std::uint64_t(U32(body.data() + 4)) << 32) | U32(body.data() + 8);
    const std::uint32_t captured = U32(body.data() + 12);
    const std::uint32_t original = U32(body.data() + 16);
    const std::size_t padded = (std::size_t(captured) + 3) & ~std::size_t(3);
    // body.size() is at least 20 here, so the subtraction cannot wrap. The padding must be present
    // too: 21 captured bytes need 24.
    if (padded > body.size() - 20)
        return Refuse("Enhanced packet block" + where + ": its " + std::to_string(captured) +
                      " packet bytes run past the end of the block");
    if (captured == 0)
        return Refuse("Enhanced packet block" + where + " holds no bytes");
    // A snapshot length of 0 means no limit.
    if (captured > m_interfaces[id].snapLength && m_interfaces[id].snapLength != 0)
        return Refuse("Enhanced packet block" + where + " holds " + std::to_string(captured) +
                      " bytes, more than the interface's snapshot length " +
                      std::to_string(m_interfaces[id].snapLength));
    // The other way round is fine: a packet longer on the line than in the file is accepted with
    // its captured bytes.
    if (original < captured)
        return Refuse("Enhanced packet block" + where + ": original length " + std::to_string(original) +
                      " is less than the captured length " + std::to_string(captured));
    bool haveFlags = false;
    std::uint32_t flags = 0;
    std::string comment;
    std::string error;
    const bool ok =
        WalkOptions(body, 20 + padded, this, error, &CPcapngReader::U16,
                    [&](std::uint16_t code, const std::uint8_t* v, std::uint16_t n, std::string& why)
                    {
                        if (code == Pcapng::kEpbFlags)
                        {
                            if (n != 4)
                            {
                                why = "epb_flags has " + std::to_string(n) + " bytes instead of 4";
                                return false;
                            }
                            // Recorded separately because a block without the option and one with
                            // flags of 0 would look alike; both are refused below, as direction is
                            // required.
                            haveFlags = true;
                            flags = U32(v);
                        }
                        else if (code == Pcapng::kOptComment && comment.empty())
                        {
                            // Only the first non-empty comment is kept; it becomes the packet's
                            // problem text.
                            comment.assign(reinterpret_cast<const char*>(v), n);
                        }
                        return true;
                    });
    if (!ok)
        return Refuse("Enhanced packet block" + where + ": " + error);
    const std::uint32_t direction = flags & Pcapng::kFlagsDirectionMask;
    // The two bits must be exactly 1 or 2; 0 (unknown) and 3 are refused.
    if (!haveFlags || (direction != Pcapng::kFlagsInbound && direction != Pcapng::kFlagsOutbound))
        return Refuse("Enhanced packet block" + where + " does not say whether it was received or sent");
    // Time stamp in microseconds: ticks of the interface's resolution, plus its offset in seconds.
    const std::int64_t ticks = m_ticksPerSecond[id];
    // Splitting into seconds and rest first avoids multiplying the full 64-bit stamp. With
    // nanosecond ticks, 1500000000 gives whole 1 and part 500000000, which becomes 1500000
    // microseconds; anything below a microsecond is cut off.
    const std::uint64_t whole = ts / static_cast<std::uint64_t>(ticks);
    const std::uint64_t part = ts % static_cast<std::uint64_t>(ticks);
    if (whole > (std::uint64_t(1) << 40))
        return Refuse("Enhanced packet block" + where + " has a time stamp out of range");
    // The caller's packet is filled only after every check has passed, so a refused block leaves
    // it as it was. The interface number still counts within the section.
    packet.interfaceId = id;
    packet.timestampUs = (static_cast<std::int64_t>(whole) + m_tsOffset[id]) * 1000000 +
                         static_cast<std::int64_t>(part * 1000000 / static_cast<std::uint64_t>(ticks));
    packet.direction = direction == Pcapng::kFlagsOutbound ? Capture::kSent : Capture::kReceived;
    packet.bytes.assign(body.begin() + 20, body.begin() + 20 + captured);
    // Empty when there was no comment, and an empty text is what makes IsTelegram true.
    packet.problem = comment;
    return true;
}

// Skips ahead to the next enhanced packet block and returns it. False means either the clean end
// or a refusal; the error text tells which, and further calls stay false.
bool CPcapngReader::Next(CapturePacket& packet)
{
    if (!m_source || m_atEnd)
        return false;
    for (;;)
    {
        std::uint32_t type = 0;
        Bytes body;
        if (!ReadBlock(type, body))
            return false;
        switch (type)
        {
        case Pcapng::kSectionHeader:
            break; // read by ReadBlock
        case Pcapng::kInterface:
            // The interface is stored for the packets that follow and the loop goes on; only a
            // refusal leaves it here.
            if (!ReadInterface(body))
                return false;
            break;
        case Pcapng::kEnhancedPacket:
            return ReadPacket(body, packet);
        case Pcapng::kSimplePacket:
        case Pcapng::kObsoletePacket:
            // Without a direction such a packet cannot be shown as a telegram.
            return Refuse("Not a Sarvik capture: a packet block without direction (type " + Hex32(type) +
                          ") at offset " + std::to_string(m_blockOffset - body.size() - 12));
        default:
            break; // other blocks (statistics, name resolution, custom) are skipped
        }
    }
}

// Collects the whole capture from memory. On damage it returns false, but the packets and
// interfaces read up to that point stay in the result.
bool CPcapngReader::ReadMemory(const std::uint8_t* data, std::size_t size, CaptureFile& file,
                               std::string& error)
{
    CPcapngReader reader;
    file = CaptureFile();
    bool ok = reader.OpenMemory(data, size);
    CapturePacket packet;
    while (ok && reader.Next(packet))
    {
        // Turns the section's interface number into an index into file.interfaces. This must
        // happen right after Next, while the base still belongs to this packet's section.
        packet.interfaceId += static_cast<std::uint32_t>(reader.SectionBase());
        file.packets.push_back(packet);
    }
    error = reader.Error();
    file.interfaces = reader.FileInterfaces();
    file.application = reader.Application();
    // The loop ends the same way for a clean end and for damage, so the error text decides, not
    // ok.
    return error.empty();
}

// Does the same as ReadMemory for a file; a failed Open skips the loop and its message is passed
// on through error.
bool CPcapngReader::ReadFile(const std::string& path, CaptureFile& file, std::string& error)
{
    CPcapngReader reader;
    file = CaptureFile();
    bool ok = reader.Open(path);
    CapturePacket packet;
    while (ok && reader.Next(packet))
    {
        // The same rebasing as in ReadMemory: interface 0 of a section that starts at base 2
        // becomes 2.
        packet.interfaceId += static_cast<std::uint32_t>(reader.SectionBase());
        file.packets.push_back(packet);
    }
    error = reader.Error();
    file.interfaces = reader.FileInterfaces();
    file.application = reader.Application();
    return error.empty();
}
