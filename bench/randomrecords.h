#pragma once
// The image the flash benchmarks upload: S2 records of 32 random bytes from 0x10000 (a fixed seed), LF
// line ends, as a raw S-record file's text, written by the tests' record helper.

#include "tests/firmware/fwtestutil.h"

#include <random>
#include <string>
#include <vector>

inline std::string RandomRecords(std::size_t bytes)
{
    std::mt19937 random(1);
    std::vector<std::string> lines;
    ByteVector data(32);
    for (std::size_t offset = 0; offset < bytes; offset += 32)
    {
        for (auto& b : data)
            b = static_cast<std::uint8_t>(random() & 0xFF);
        lines.push_back(Record('2', static_cast<std::uint32_t>(0x10000 + offset), data));
    }
    return Lines(lines, "\n");
}
