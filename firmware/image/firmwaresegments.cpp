// CFirmwareImage, the memory image: segments sorted, joined and padded, and the blocks the bootloader
// is sent.

#include "firmware/image/firmwareimage.h"

#include <algorithm>
#include <cstdint>

namespace
{

// The padding byte: erased flash.
constexpr std::uint8_t kPadByte = 0xFF;

std::uint64_t SegmentEnd(const FW_SEGMENT& segment)
{
    return static_cast<std::uint64_t>(segment.address) + segment.data.size();
}

} // namespace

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
