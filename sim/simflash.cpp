/*
 * Stores programmed bytes in 256-byte pages that come into being on the first write, and reads,
 * groups and exports them. Program clears bits and marks each byte it touches; Segments walks
 * those marks in address order and joins neighbours into runs. Both file writers start from these
 * runs, so neither needs to know about pages. Their write calls go unchecked one by one, because
 * Close reports the result for the whole file.
 */
#include "sim/simflash.h"

#include <cstdio>
#include <memory>

namespace
{
struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool Close(File& file)
{
    // The error flag must be read before fclose destroys the stream. It shows earlier failed
    // writes, while the result of fclose shows a failed final flush.
    const bool ok = std::ferror(file.get()) == 0;
    return std::fclose(file.release()) == 0 && ok;
}
} // namespace

void SimFlash::Program(std::uint64_t address, const ZelSimBytes& data)
{
    for (std::size_t i = 0; i < data.size(); ++i)
    {
        const std::uint64_t a = address + i;
        // A missing page is created here, filled with 0xFF. Address 0x1FF lands in page 1 at
        // offset 255, the byte after it in page 2 at offset 0.
        Page& page = m_pages[a / kPageSize];
        const std::size_t offset = a % kPageSize;
        page.data[offset] &= data[i];
        // Marked even if the data byte is 0xFF, so a written 0xFF belongs to a run and an
        // untouched byte does not.
        page.programmed.set(offset);
    }
}

ZelSimBytes SimFlash::Read(std::uint64_t address, std::size_t length) const
{
    ZelSimBytes out(length, 0xFF);
    for (std::size_t i = 0; i < length; ++i)
    {
        const std::uint64_t a = address + i;
        auto it = m_pages.find(a / kPageSize);
        if (it != m_pages.end())
            out[i] = it->second.data[a % kPageSize];
    }
    return out;
}

std::map<std::uint32_t, ZelSimBytes> SimFlash::Segments() const
{
    std::map<std::uint32_t, ZelSimBytes> out;
    bool open = false;
    std::uint64_t next = 0; // address after the last byte of the open run
    ZelSimBytes* run = nullptr;
    for (const auto& [number, page] : m_pages)
    {
        for (std::size_t offset = 0; offset < kPageSize; ++offset)
        {
            if (!page.programmed.test(offset))
            {
                open = false;
                continue;
            }
            const std::uint64_t a = number * kPageSize + offset;
            // The address test catches a gap made by an absent page: with page 1 full, next is
            // 0x200, so a first byte at 0x300 starts a new run. Adjacent pages continue the same
            // run.
            if (!open || a != next)
            {
                run = &out[static_cast<std::uint32_t>(a)];
                open = true;
            }
            run->push_back(page.data[offset]);
            next = a + 1;
        }
    }
    return out;
}

bool SimFlash::WriteBinary(const std::string& path) const
{
    File file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return false;
    const auto segments = Segments();
    // With nothing programmed the file is still created, empty, and that counts as success.
    if (!segments.empty())
    {
        const std::uint64_t base = segments.begin()->first;
        std::uint64_t at = base;
        for (const auto& [address, bytes] : segments)
        {
            // Fills the gap between runs: 16 bytes at 0x100 followed by a run at 0x120 give 16
            // filler bytes.
            for (; at < address; ++at)
                std::fputc(0xFF, file.get());
            std::fwrite(bytes.data(), 1, bytes.size(), file.get());
            at = address + static_cast<std::uint64_t>(bytes.size());
        }
    }
    return Close(file);
}

bool SimFlash::WriteSRecords(const std::string& path, int addressBytes) const
{
    File file(std::fopen(path.c_str(), "w"));
    if (!file)
        return false;
    auto record =
        [&](char type, std::uint32_t address, int width, const std::uint8_t* data, std::size_t count)
    {
        // The count covers address, data and checksum: 4 + 32 + 1 = 37, written as 25 in hex.
        const unsigned length = static_cast<unsigned>(width + count + 1);
        unsigned sum = length;
        std::fprintf(file.get(), "S%c%02X", type, length);
        for (int i = width - 1; i >= 0; --i)
        {
            const unsigned b = (address >> (8 * i)) & 0xFF;
            sum += b;
            std::fprintf(file.get(), "%02X", b);
        }
        for (std::size_t i = 0; i < count; ++i)
        {
            sum += data[i];
            std::fprintf(file.get(), "%02X", data[i]);
        }
        // The checksum is the complement of the sum's low byte: the closing S7 record has count 5
        // and a zero address, so it ends in FA.
        std::fprintf(file.get(), "%02X\n", ~sum & 0xFF);
    };
    static const std::uint8_t kHeader[] = {'z', 'e', 'l', '-', 's', 'i', 'm'};
    record('0', 0, 2, kHeader, sizeof kHeader);
    const char dataType = addressBytes == 3 ? '2' : '3';
    constexpr std::size_t kPerRecord = 32;
    for (const auto& [address, bytes] : Segments())
        for (std::size_t i = 0; i < bytes.size(); i += kPerRecord)
            record(dataType, static_cast<std::uint32_t>(address + i), addressBytes, bytes.data() + i,
                   std::min(kPerRecord, bytes.size() - i));
    record(addressBytes == 3 ? '8' : '7', 0, addressBytes, nullptr, 0);
    return Close(file);
}
