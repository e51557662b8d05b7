// CFirmwareImage filled from S-record text: the text in pieces (a raw file as it is read, or the
// bytes in memory), the data records the codec (srecord.h) decodes gathered into segments, and the
// record operations of the image.

#include "firmware/image/firmwareimage.h"
#include "firmware/image/srecord.h"
#include "private/firmwarehandles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

using namespace FirmwareHandles;

// S-record text in pieces: a regular file read a piece at a time, or bytes in memory as one piece.
// A file that is not regular (a pipe, say) cannot be read twice, so it is read whole at the start.
class CFirmwareImage::CTextSource
{
public:
    // The text in memory; it must outlive the source.
    explicit CTextSource(const ByteVector& text) : m_memory(&text) {}

    // The file at the UTF-8 path, read in pieces; code 0 when it cannot be opened or is above the cap.
    explicit CTextSource(const std::string& path)
        : m_path(path), m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (m_fd.get() < 0)
            throw Failed();
        struct stat info
        {
        };
        if (::fstat(m_fd.get(), &info) != 0)
            throw Failed();
        if (S_ISREG(info.st_mode))
        {
            if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes)
                throw Failed();
            m_size = static_cast<std::uint64_t>(info.st_size);
            m_piece.resize(kPieceBytes);
            return;
        }
        std::uint8_t chunk[kPieceBytes / 16];
        for (;;)
        {
            const std::size_t n = ReadSome(chunk, sizeof chunk);
            if (n == 0)
                break;
            m_whole.insert(m_whole.end(), chunk, chunk + n);
        }
        m_memory = &m_whole;
        m_fd.Reset();
    }

    // Bytes the text holds (a regular file's size when it was opened).
    std::uint64_t Size() const { return m_memory ? m_memory->size() : m_size; }

    // The next piece; false at the end of the text. Code 0 when the file cannot be read.
    bool Next(const char*& piece, std::size_t& size)
    {
        if (m_memory)
        {
            if (m_memoryDone)
                return false;
            m_memoryDone = true;
            piece = reinterpret_cast<const char*>(m_memory->data());
            size = m_memory->size();
            return true;
        }
        const std::size_t n = ReadSome(m_piece.data(), m_piece.size());
        piece = reinterpret_cast<const char*>(m_piece.data());
        size = n;
        return n != 0;
    }

    // Back to the start of the text, for a second pass.
    void Restart()
    {
        m_memoryDone = false;
        m_read = 0;
        if (!m_memory && ::lseek(m_fd.get(), 0, SEEK_SET) != 0)
            throw Failed();
    }

private:
    // A piece of a file: large enough that the read calls cost nothing beside the parse.
    static constexpr std::size_t kPieceBytes = 256u * 1024u;

    CFirmwareException Failed() const
    {
        return CFirmwareException::Make(CFirmwareException::kReadFailed, {m_path});
    }

    // One read of up to size bytes, 0 at the end; keeps the cap, since the file may still grow.
    std::size_t ReadSome(std::uint8_t* buffer, std::size_t size)
    {
        for (;;)
        {
            const ssize_t n = ::read(m_fd.get(), buffer, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw Failed();
            m_read += static_cast<std::uint64_t>(n);
            if (m_read > kMaxFileBytes)
                throw Failed();
            return static_cast<std::size_t>(n);
        }
    }

    const ByteVector* m_memory = nullptr;
    bool m_memoryDone = false;
    std::string m_path;
    FileDescriptor m_fd;
    std::uint64_t m_size = 0;
    std::uint64_t m_read = 0;
    ByteVector m_piece; // the buffer a file is read into
    ByteVector m_whole; // a file that is not regular, read whole
};

namespace
{

using Segments = std::vector<std::unique_ptr<FW_SEGMENT>>;

// Two records writing one address: the flash would hold the AND of both, so such data is corrupt.
CFirmwareException Overlap(std::uint64_t address, std::uint8_t addressMode)
{
    return CFirmwareException::Make(CFirmwareException::kRecordOverlap,
                                    {SRecord::AddressDigits(address, addressMode)});
}

// Feeds every line of the text to line, piece by piece, while more() holds.
template <typename Source, typename Line, typename More>
void ForEachLine(Source& text, Line&& line, More&& more)
{
    SRecord::LineSplitter splitter;
    const char* piece = nullptr;
    std::size_t size = 0;
    while (more() && text.Next(piece, size))
        splitter.Feed(piece, size, line);
    if (more())
        splitter.Finish(line);
}

// The one pass for records in ascending address order, as every tool writes them: the data go into one
// buffer in file order, and a record that starts where the current stretch ends joins it, which is what
// a segment per record and the first merge give. False as soon as a record starts below the one before
// it (the segments are then left empty for the other route). Records that overlap are refused.
template <typename Source> bool ParseInOrder(Source& text, std::uint8_t addressMode, Segments& segments)
{
    struct Stretch
    {
        std::uint32_t address;
        std::uint64_t end;
        std::size_t offset; // where its bytes start in the buffer
    };
    std::vector<Stretch> stretches;
    ByteVector bytes;
    // Each data byte takes two characters; pages of the reservation not written are never resident.
    bytes.reserve(static_cast<std::size_t>(text.Size() / 2));
    SRecord::Record record;
    SRecord::Data data;
    bool inOrder = true;
    std::size_t records = 0;
    std::uint32_t last = 0;
    std::uint64_t written = 0; // one past the highest address written so far
    std::optional<std::uint32_t> overlap;
    ForEachLine(
        text,
        [&](std::string_view line)
        {
            if (!inOrder || !SRecord::DecodeData(line, addressMode, record, data))
                return;
            if (records > 0 && data.address < last)
            {
                inOrder = false;
                return;
            }
            // In order, an earlier record covers this one's first address when any does; the first such
            // address is the lowest written twice. The rest of the file is still checked first.
            if (data.size != 0 && data.address < written && !overlap)
                overlap = data.address;
            if (data.size != 0)
                written =
                    std::max<std::uint64_t>(written, static_cast<std::uint64_t>(data.address) + data.size);
            last = data.address;
            ++records;
            if (!stretches.empty() && stretches.back().end == data.address)
                stretches.back().end += data.size;
            else
                stretches.push_back(Stretch{
                    data.address, static_cast<std::uint64_t>(data.address) + data.size, bytes.size()});
            bytes.insert(bytes.end(), data.bytes, data.bytes + data.size);
        },
        [&] { return inOrder; });
    if (!inOrder)
        return false;
    if (overlap)
        throw Overlap(*overlap, addressMode);

    // With two or more records the merge drops every empty segment, even when all are empty.
    if (records >= 2)
        stretches.erase(std::remove_if(stretches.begin(), stretches.end(),
                                       [](const Stretch& s) { return s.end == s.address; }),
                        stretches.end());
    segments.reserve(stretches.size());
    for (const Stretch& stretch : stretches)
    {
        auto segment = std::make_unique<FW_SEGMENT>();
        segment->address = stretch.address;
        const std::size_t size = static_cast<std::size_t>(stretch.end - stretch.address);
        if (stretches.size() == 1 && stretch.offset == 0 && size == bytes.size())
        {
            segment->data = std::move(bytes); // the whole buffer: no copy
        }
        else
        {
            const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(stretch.offset);
            segment->data.assign(begin, begin + static_cast<std::ptrdiff_t>(size));
        }
        segments.push_back(std::move(segment));
    }
    return true;
}

// The route of any other order: every data record becomes a run of one buffer (address, where its
// bytes are, how many), sorted stably by address; overlapping runs are refused, and a run starting
// where the current segment ends joins it (an empty run included), any other starts the next segment.
template <typename Source> void ParseAnyOrder(Source& text, std::uint8_t addressMode, Segments& segments)
{
    struct Run
    {
        std::uint32_t address;
        std::uint32_t size;
        std::size_t offset;
    };
    std::vector<Run> runs;
    // A data record line holds at least 14 characters; most of a file is such lines.
    runs.reserve(static_cast<std::size_t>(text.Size() / 64));
    ByteVector bytes;
    bytes.reserve(static_cast<std::size_t>(text.Size() / 2));
    SRecord::Record record;
    SRecord::Data data;
    ForEachLine(
        text,
        [&](std::string_view line)
        {
            if (!SRecord::DecodeData(line, addressMode, record, data))
                return;
            runs.push_back(Run{data.address, static_cast<std::uint32_t>(data.size), bytes.size()});
            bytes.insert(bytes.end(), data.bytes, data.bytes + data.size);
        },
        [] { return true; });

    std::stable_sort(runs.begin(), runs.end(),
                     [](const Run& a, const Run& b) { return a.address < b.address; });
    // Sorted, the first run that starts below the end of the data before it starts at the lowest address
    // written twice.
    std::uint64_t written = 0;
    for (const Run& run : runs)
    {
        if (run.size == 0)
            continue;
        if (run.address < written)
            throw Overlap(run.address, addressMode);
        written = std::max<std::uint64_t>(written, static_cast<std::uint64_t>(run.address) + run.size);
    }

    struct Stretch
    {
        std::uint32_t address;
        std::uint64_t end;
        std::size_t first; // index of its first run
        std::size_t last;  // one past its last run
    };
    std::vector<Stretch> stretches;
    for (std::size_t i = 0; i < runs.size(); ++i)
    {
        const Run& run = runs[i];
        if (!stretches.empty() && stretches.back().end == run.address)
        {
            stretches.back().end += run.size;
            stretches.back().last = i + 1;
        }
        else
        {
            stretches.push_back(
                Stretch{run.address, static_cast<std::uint64_t>(run.address) + run.size, i, i + 1});
        }
    }
    // With two or more records the merge drops every empty segment, even when all are empty.
    if (runs.size() >= 2)
        stretches.erase(std::remove_if(stretches.begin(), stretches.end(),
                                       [](const Stretch& s) { return s.end == s.address; }),
                        stretches.end());

    segments.reserve(stretches.size());
    for (const Stretch& stretch : stretches)
    {
        auto segment = std::make_unique<FW_SEGMENT>();
        segment->address = stretch.address;
        segment->data.reserve(static_cast<std::size_t>(stretch.end - stretch.address));
        for (std::size_t i = stretch.first; i < stretch.last; ++i)
        {
            const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(runs[i].offset);
            segment->data.insert(segment->data.end(), begin, begin + runs[i].size);
        }
        segments.push_back(std::move(segment));
    }
}

} // namespace

void CFirmwareImage::ParseText(CTextSource& text)
{
    m_segments.clear();
    // Every tool writes records in ascending order; only other files pay for a second pass.
    if (!ParseInOrder(text, m_addressMode, m_segments))
    {
        m_segments.clear();
        text.Restart();
        ParseAnyOrder(text, m_addressMode, m_segments);
    }
    AlignSegments();
    MergeSegments();
}

void CFirmwareImage::ParseRecords()
{
    CTextSource text(m_firmwareBytes);
    ParseText(text);
}

void CFirmwareImage::ParseRawFile(const std::string& path)
{
    CTextSource text(path);
    ParseText(text);
}

const ByteVector& CFirmwareImage::FirmwareBytes() const
{
    if (m_firmwareBytes.empty() && !m_rawPath.empty())
    {
        try
        {
            CTextSource text(m_rawPath);
            const char* piece = nullptr;
            std::size_t size = 0;
            while (text.Next(piece, size))
                m_firmwareBytes.insert(m_firmwareBytes.end(), piece, piece + size);
        }
        catch (const CFirmwareException&)
        {
            m_firmwareBytes = ByteVector(); // gone or unreadable since the load
        }
    }
    return m_firmwareBytes;
}

void CFirmwareImage::CheckRecord(std::string_view line) const
{
    SRecord::Record record;
    SRecord::Decode(line, m_addressMode, record);
}

void CFirmwareImage::AddDataRecord(std::string_view line)
{
    auto segment = std::make_unique<FW_SEGMENT>();
    if (SRecord::ReadDataLenient(line, m_addressMode, segment->address, segment->data))
        m_segments.push_back(std::move(segment));
}
