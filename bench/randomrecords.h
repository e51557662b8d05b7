#pragma once
// The image the flash benchmarks upload: S2 records of 32 random bytes from 0x10000 (a fixed seed), LF
// line ends, as a raw S-record file's text.

#include <cstdio>
#include <random>
#include <string>

inline std::string RandomRecords(std::size_t bytes)
{
    std::mt19937 random(1);
    std::string text;
    char buf[8];
    for (std::size_t offset = 0; offset < bytes; offset += 32)
    {
        const std::size_t address = 0x10000 + offset;
        unsigned sum = 32 + 4;
        std::string line = "S224";
        for (int shift = 16; shift >= 0; shift -= 8)
        {
            const unsigned b = (address >> shift) & 0xFF;
            std::snprintf(buf, sizeof buf, "%02X", b);
            line += buf;
            sum += b;
        }
        for (int i = 0; i < 32; ++i)
        {
            const unsigned b = random() & 0xFF;
            std::snprintf(buf, sizeof buf, "%02X", b);
            line += buf;
            sum += b;
        }
        std::snprintf(buf, sizeof buf, "%02X\n", ~sum & 0xFF);
        text += line + buf;
    }
    return text;
}
