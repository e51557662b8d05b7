#include "capture/pcapngwriter.h"

#include "capture/pcapngformat.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// The buffer goes to the file when it holds this much, besides every Flush.
constexpr std::size_t kBufferLimit = 64 * 1024;
constexpr char kApplication[] = "Sarvik";

// Shifts rather than a memory copy keep the output little-endian on every host: 0x1234 becomes 34
// 12.
void Put16(Bytes& out, std::uint16_t v)
{
    out.push_back(v & 0xFF);
    out.push_back(v >> 8);
}

void Put32(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((v >> (8 * i)) & 0xFF);
}

void Put64(Bytes& out, std::uint64_t v)
{
    Put32(out, static_cast<std::uint32_t>(v));
    Put32(out, static_cast<std::uint32_t>(v >> 32));
}

// Counts from the start of the buffer, so the buffer must itself begin on a 32-bit boundary of the
// file.
void Pad(Bytes& out)
{
    while (out.size() % 4 != 0)
        out.push_back(0);
}

void PutOption(Bytes& out, std::uint16_t code, const std::uint8_t* value, std::size_t length)
{
    Put16(out, code);
    // The length excludes the padding: a 6-byte value is stored as length 6 and takes 4 + 6 + 2 =
    // 12 bytes.
    Put16(out, static_cast<std::uint16_t>(length));
    out.insert(out.end(), value, value + length);
    Pad(out);
}

void PutText(Bytes& out, std::uint16_t code, const std::string& text)
{
    // An option's length is 16 bits; no text of ours comes near it.
    const std::size_t length = text.size() < 0xFFFC ? text.size() : 0xFFFC;
    PutOption(out, code, reinterpret_cast<const std::uint8_t*>(text.data()), length);
}

void PutEnd(Bytes& out)
{
    Put16(out, Pcapng::kOptEnd);
    Put16(out, 0);
}

// Wraps a block body (already padded) with its type and both total lengths.
Bytes Block(std::uint32_t type, const Bytes& body)
{
    Bytes block;
    // The total covers the whole block, including the type and both length fields. It is repeated
    // at the end so that readers can also walk backwards.
    const std::uint32_t total = static_cast<std::uint32_t>(body.size() + Pcapng::kBlockOverhead);
    block.reserve(total);
    Put32(block, type);
    Put32(block, total);
    block.insert(block.end(), body.begin(), body.end());
    Put32(block, total);
    return block;
}
} // namespace

CPcapngWriter::~CPcapngWriter()
{
    Close();
}

Bytes CPcapngWriter::EncodeSectionHeader()
{
    Bytes body;
    Put32(body, Pcapng::kByteOrderMagic);
    Put16(body, Pcapng::kMajorVersion);
    Put16(body, Pcapng::kMinorVersion);
    // With the length left unknown, packets can be appended without going back to patch the
    // header.
    Put64(body, Pcapng::kSectionLengthUnknown);
    PutText(body, Pcapng::kShbUserAppl, kApplication);
    PutEnd(body);
    return Block(Pcapng::kSectionHeader, body);
}

Bytes CPcapngWriter::EncodeInterface(const CaptureInterface& iface)
{
    Bytes body;
    Put16(body, iface.linkType);
    Put16(body, 0); // reserved
    Put32(body, iface.snapLength);
    if (!iface.device.empty())
        PutText(body, Pcapng::kIfName, iface.device);
    PutText(body, Pcapng::kIfDescription, Pcapng::kDescriptionLead + std::to_string(iface.osi2Address));
    // A rate of 0 leaves the option out instead of stating a speed of zero.
    if (iface.baudRate != 0)
    {
        Bytes speed;
        Put64(speed, iface.baudRate);
        PutOption(body, Pcapng::kIfSpeed, speed.data(), speed.size());
    }
    // Must match the unit of timestampUs, which EncodePacket stores unscaled.
    const std::uint8_t resolution = Pcapng::kTsresolMicroseconds;
    PutOption(body, Pcapng::kIfTsresol, &resolution, 1);
    PutText(body, Pcapng::kOptComment, Pcapng::kCommentLead + std::to_string(iface.osi7Address));
    PutEnd(body);
    return Block(Pcapng::kInterface, body);
}

Bytes CPcapngWriter::EncodePacket(const CapturePacket& packet)
{
    Bytes body;
    const std::uint64_t ts = static_cast<std::uint64_t>(packet.timestampUs);
    const std::uint32_t length = static_cast<std::uint32_t>(packet.bytes.size());
    Put32(body, packet.interfaceId);
    // The high half goes first here, unlike in Put64, because the format defines the time stamp as
    // two separate 32-bit words.
    Put32(body, static_cast<std::uint32_t>(ts >> 32));
    Put32(body, static_cast<std::uint32_t>(ts));
    // The unpadded size: 5 bytes of data are followed by 3 of padding, and this 5 tells a reader
    // where the data ends.
    Put32(body, length); // captured
    Put32(body, length); // original
    body.insert(body.end(), packet.bytes.begin(), packet.bytes.end());
    Pad(body);
    Bytes flags;
    // Any direction other than kSent is marked inbound.
    Put32(flags, packet.direction == Capture::kSent ? Pcapng::kFlagsOutbound : Pcapng::kFlagsInbound);
    PutOption(body, Pcapng::kEpbFlags, flags.data(), flags.size());
    if (!packet.problem.empty())
        PutText(body, Pcapng::kOptComment, packet.problem);
    PutEnd(body);
    return Block(Pcapng::kEnhancedPacket, body);
}

Bytes CPcapngWriter::EncodeFile(const CaptureInterface& iface, const std::vector<CapturePacket>& packets)
{
    return EncodeFile(std::vector<CaptureInterface>{iface}, packets);
}

Bytes CPcapngWriter::EncodeFile(const std::vector<CaptureInterface>& interfaces,
                                const std::vector<CapturePacket>& packets)
{
    Bytes file = EncodeSectionHeader();
    for (const CaptureInterface& iface : interfaces)
    {
        const Bytes interfaceBlock = EncodeInterface(iface);
        file.insert(file.end(), interfaceBlock.begin(), interfaceBlock.end());
    }
    for (const CapturePacket& packet : packets)
    {
        const Bytes block = EncodePacket(packet);
        file.insert(file.end(), block.begin(), block.end());
    }
    return file;
}

bool CPcapngWriter::Open(const std::string& path, const CaptureInterface& iface)
{
    Close();
    m_path = path;
    m_error.clear();
    m_errno = 0;
    m_size = 0;
    m_onDisk = 0;
    m_packets = 0;
    m_buffer.clear();
    m_blockEnds.clear();
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return Fail("cannot create", errno);
    // The header reaches the file at once: a capture that holds no packet yet is still a capture.
    if (Append(EncodeSectionHeader()) && Append(EncodeInterface(iface)) && Flush())
        return true;
    // A file without its header is no capture (a full disk, the ring's next file): it goes again.
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        ::unlink(path.c_str());
    return false;
}

bool CPcapngWriter::Write(const CapturePacket& packet)
{
    if (m_fd < 0)
        return false;
    if (!Append(EncodePacket(packet)))
        return false;
    ++m_packets;
    return m_buffer.size() < kBufferLimit || Flush();
}

bool CPcapngWriter::Append(const Bytes& block)
{
    m_buffer.insert(m_buffer.end(), block.begin(), block.end());
    m_blockEnds.push_back(m_buffer.size());
    m_size += block.size();
    return true;
}

bool CPcapngWriter::Flush()
{
    if (m_fd < 0)
        return false;
    std::size_t done = 0;
    while (done < m_buffer.size())
    {
        const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            const int error = n < 0 ? errno : ENOSPC;
            // The blocks that went in whole stay; the one cut in the middle goes, so every reader
            // (ours, tshark) finds the file ending where a block ends.
            std::size_t whole = 0;
            for (std::size_t end : m_blockEnds)
                if (end <= done)
                    whole = end;
            if (done > whole && ::ftruncate(m_fd, static_cast<off_t>(m_onDisk + whole)) != 0)
                return Fail("cannot cut back", errno);
            m_onDisk += whole;
            return Fail("cannot write to", error);
        }
        done += static_cast<std::size_t>(n);
    }
    m_onDisk += m_buffer.size();
    m_buffer.clear();
    m_blockEnds.clear();
    return true;
}

bool CPcapngWriter::Close()
{
    if (m_fd < 0)
        return m_error.empty();
    if (!Flush())
        return false;
    // A removed medium or a full disk may show only when the kernel writes the data back (network
    // and delayed-allocation file systems): the file is synced before it counts as written. A device
    // or pipe that cannot sync says EINVAL, which is no failure of the data.
    if (::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS && errno != EINTR)
        return Fail("cannot write to", errno);
    const bool closed = ::close(m_fd) == 0;
    const int error = errno;
    m_fd = -1;
    m_buffer.clear();
    if (!closed && error != EINTR)
        return Fail("cannot write to", error);
    return m_error.empty();
}

bool CPcapngWriter::StillInPlace()
{
    if (m_fd < 0)
        return false;
    struct stat open
    {
    };
    struct stat named
    {
    };
    if (::fstat(m_fd, &open) != 0)
        return Fail("cannot write to", errno);
    // A removed file (or a folder removed with it) has no link left; a file of the same name that is
    // not ours means the folder was replaced or the file moved away.
    if (open.st_nlink == 0 || ::stat(m_path.c_str(), &named) != 0 || named.st_dev != open.st_dev ||
        named.st_ino != open.st_ino)
        return Fail("lost", ENOENT);
    return true;
}

bool CPcapngWriter::Fail(const char* what, int error)
{
    m_errno = error;
    m_error = std::string("CPcapngWriter: ") + what + " " + m_path + ": " + std::strerror(error);
    if (m_fd >= 0)
    {
        ::close(m_fd);
        m_fd = -1;
    }
    m_buffer.clear();
    m_blockEnds.clear();
    return false;
}
