// ParseRecords throughput on S2 text held in memory: records in address order (the joined route) and
// the same records in reverse order (the literal route, a segment per record). The load of a file
// against srec_cat is measured by bench/firmware_load.sh.

#include "firmware/image/firmwareimage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{

// S2 records of 32 random bytes each covering `bytes` from address 0, CR LF line ends.
std::vector<std::string> RandomRecords(std::size_t bytes)
{
    std::mt19937 random(1);
    std::vector<std::string> lines;
    char buf[8];
    for (std::size_t address = 0; address < bytes; address += 32)
    {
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
        std::snprintf(buf, sizeof buf, "%02X", ~sum & 0xFF);
        line += buf;
        line += "\r\n";
        lines.push_back(std::move(line));
    }
    return lines;
}

ByteVector Join(const std::vector<std::string>& lines, bool reversed)
{
    ByteVector text;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        const std::string& line = lines[reversed ? lines.size() - 1 - i : i];
        text.insert(text.end(), line.begin(), line.end());
    }
    return text;
}

void Parse(benchmark::State& state, bool reversed)
{
    const ByteVector text = Join(RandomRecords(static_cast<std::size_t>(state.range(0))), reversed);
    for (auto _ : state)
    {
        CFirmwareImage image;
        image.SetAddressMode(CFirmwareImage::kAddressMode24);
        image.SetFirmwareBytes(text);
        image.ParseRecords();
        benchmark::DoNotOptimize(image.TotalSize());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

void BM_ParseRecordsOrdered(benchmark::State& state)
{
    Parse(state, false);
}
void BM_ParseRecordsReversed(benchmark::State& state)
{
    Parse(state, true);
}

} // namespace

BENCHMARK(BM_ParseRecordsOrdered)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRecordsReversed)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
