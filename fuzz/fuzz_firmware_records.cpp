// libFuzzer target: ParseRecords on arbitrary text in both address modes (first byte, bit 0), checked
// against the literal route (a segment per record, merge, align, merge), refused at the lowest address
// two records both write (found here pair by pair), and the image's invariants.

#include "firmware/image/firmwareimage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace
{

struct Outcome
{
    bool failed = false;
    std::uint32_t code = 0;
    std::string message;
};

bool SameSegments(const CFirmwareImage& a, const CFirmwareImage& b)
{
    if (a.Segments().size() != b.Segments().size())
        return false;
    for (std::size_t i = 0; i < a.Segments().size(); ++i)
    {
        if (a.Segments()[i]->address != b.Segments()[i]->address ||
            a.Segments()[i]->data != b.Segments()[i]->data)
            return false;
    }
    return true;
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0] & 1u;
    const ByteVector text(data + 1, data + size);

    CFirmwareImage image;
    image.SetAddressMode(mode);
    image.SetFirmwareBytes(text);
    Outcome parsed;
    try
    {
        image.ParseRecords();
    }
    catch (const CFirmwareException& e)
    {
        parsed = {true, e.ErrorCode(), e.what()};
    }

    // The literal route over the same lines: CR LF, LF and a lone CR each end one.
    CFirmwareImage literal;
    literal.SetAddressMode(mode);
    Outcome stepped;
    try
    {
        const char* p = reinterpret_cast<const char*>(text.data());
        const char* end = p + text.size();
        for (;;)
        {
            const char* stop = p;
            while (stop != end && *stop != '\r' && *stop != '\n')
                ++stop;
            const std::string_view line(p, static_cast<std::size_t>(stop - p));
            literal.CheckRecord(line);
            literal.AddDataRecord(line);
            if (stop == end)
                break;
            p = stop + 1;
            if (*stop == '\r' && p != end && *p == '\n')
                ++p;
        }
        // Each pair of records that share an address: the lowest such address refuses the text.
        const auto& runs = literal.Segments();
        std::optional<std::uint64_t> overlap;
        for (std::size_t i = 0; i < runs.size(); ++i)
        {
            for (std::size_t j = i + 1; j < runs.size(); ++j)
            {
                const std::uint64_t from = std::max(runs[i]->address, runs[j]->address);
                const std::uint64_t to = std::min(std::uint64_t(runs[i]->address) + runs[i]->data.size(),
                                                  std::uint64_t(runs[j]->address) + runs[j]->data.size());
                if (from < to && (!overlap || from < *overlap))
                    overlap = from;
            }
        }
        if (overlap)
        {
            char digits[16];
            std::snprintf(digits, sizeof digits, mode ? "%08llX" : "%06llX",
                          static_cast<unsigned long long>(*overlap));
            throw CFirmwareException(CFirmwareException::kRecordOverlap,
                                     std::string("Records overlap: address 0x") + digits +
                                         " is written twice");
        }
        literal.MergeSegments();
        literal.AlignSegments();
        literal.MergeSegments();
    }
    catch (const CFirmwareException& e)
    {
        stepped = {true, e.ErrorCode(), e.what()};
    }

    Check(parsed.failed == stepped.failed);
    if (parsed.failed)
    {
        Check(parsed.code == stepped.code && parsed.message == stepped.message);
        Check((parsed.code >= CFirmwareException::kRecordType &&
               parsed.code <= CFirmwareException::kRecordChecksum) ||
              parsed.code == CFirmwareException::kRecordBeyondTop ||
              parsed.code == CFirmwareException::kRecordOverlap);
        return 0;
    }
    Check(SameSegments(image, literal));

    // Sorted by address; data segments on even starts with even sizes; blocks cover the image exactly.
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < image.Segments().size(); ++i)
    {
        const FW_SEGMENT& segment = *image.Segments()[i];
        if (i > 0)
            Check(image.Segments()[i - 1]->address <= segment.address);
        if (!segment.data.empty())
            Check(segment.address % 2 == 0 && segment.data.size() % 2 == 0);
        total += segment.data.size();
    }
    Check(total == image.TotalSize());
    image.Rewind();
    std::uint32_t address = 0;
    ByteVector block;
    std::uint64_t sent = 0;
    std::size_t blocks = 0;
    while (image.NextBlock(address, block, 32))
    {
        Check(block.size() <= 32);
        sent += block.size();
        Check(++blocks <= image.Segments().size() + total);
    }
    Check(sent == total);
    return 0;
}
