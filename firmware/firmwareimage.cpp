// CFirmwareImage: what the image holds, and the version comparison. The S-record codec, the package
// reader and the segments with their blocks are each in a file of their own (firmwarerecords.cpp,
// firmwarepackage.cpp, firmwaresegments.cpp).

#include "firmware/firmwareimage.h"

#include <array>
#include <cstdint>

namespace
{

// White space as the C locale's isspace sees it.
inline bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

CFirmwareImage::CFirmwareImage() = default;
CFirmwareImage::~CFirmwareImage() = default;

// m_addressMode is left as it was, so a mode set earlier still applies to the next ParseRecords.
void CFirmwareImage::Clear()
{
    // Assigning a fresh vector gives the old buffer up, where clear() would keep its capacity.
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

bool CFirmwareImage::ReadVersion(std::string_view text, std::array<std::int64_t, 3>& parts)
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
            // Checked after every digit, so a long run of digits cannot overflow the 64-bit value.
            // The limit is one above INT32_MAX because the sign is not applied yet: -2147483648
            // must get through.
            if (value > std::int64_t(INT32_MAX) + 1)
                return false;
        }
        if (digits == 0)
            return false;
        value = negative ? -value : value;
        // Turns down +2147483648, which the check in the loop let pass.
        if (value < INT32_MIN || value > INT32_MAX)
            return false;
        parts[index] = value;
        if (dot == std::string_view::npos)
            break;
        // After a trailing dot, start equals the text's length, which substr accepts; the part is
        // then empty and has no digit, so "1.2." fails while "1.2" gives {1, 2, 0}.
        start = dot + 1;
    }
    return true;
}

bool CFirmwareImage::IsNewerThan(const std::string& deviceVersionText) const
{
    std::array<std::int64_t, 3> mine{};
    std::array<std::int64_t, 3> device{};
    if (!ReadVersion(m_version, mine) || !ReadVersion(deviceVersionText, device))
        return false;
    // Arrays compare element by element, major first, and as numbers: 1.10.0 is greater than
    // 1.9.5. Equal versions give false.
    return mine > device;
}
