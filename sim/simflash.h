#pragma once
// The flash memory behind the simulated firmware flasher: sparse pages that read 0xFF until programmed.
// Programming clears bits only (new byte = old byte AND data), as NOR flash does, so a block written
// over unerased contents shows up as corrupt instead of silently succeeding.
//
// Threads: no lock of its own; the simulator calls it under its lock.

#include "sim/simtypes.h"

#include <bitset>
#include <cstdint>
#include <map>
#include <string>

class SimFlash
{
public:
    // Every byte reads 0xFF afterwards and nothing counts as programmed.
    void Erase() { m_pages.clear(); }
    void Program(std::uint64_t address, const ZelSimBytes& data);
    ZelSimBytes Read(std::uint64_t address, std::size_t length) const;
    // Programmed bytes as contiguous runs.
    std::map<std::uint32_t, ZelSimBytes> Segments() const;
    bool Empty() const { return m_pages.empty(); }
    // Raw image from the lowest to the highest programmed byte, gaps 0xFF.
    bool WriteBinary(const std::string& path) const;
    // S-records of the programmed runs, 32 data bytes per record; addressBytes 3 (S2) or 4 (S3).
    bool WriteSRecords(const std::string& path, int addressBytes) const;

private:
    static constexpr std::size_t kPageSize = 256;
    struct Page
    {
        Page() { data.fill(0xFF); }
        std::array<std::uint8_t, kPageSize> data;
        std::bitset<kPageSize> programmed;
    };
    std::map<std::uint64_t, Page> m_pages; // page number -> page
};
