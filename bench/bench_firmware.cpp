// ParseRecords throughput on S2 text held in memory: records in address order (the joined route) and
// the same records in reverse order (the literal route, a segment per record). The load of a file
// against srec_cat is measured by bench/firmware_load.sh.

#include "firmware/image/firmwareimage.h"
#include "tests/firmware/fwtestutil.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{

// S2 records (no line end) of 32 random bytes each covering `bytes` from address 0.
std::vector<std::string> RandomRecords(std::size_t bytes)
{
    std::mt19937 random(1);
    std::vector<std::string> lines;
    ByteVector data(32);
    for (std::size_t address = 0; address < bytes; address += 32)
    {
        for (auto& b : data)
            b = static_cast<std::uint8_t>(random() & 0xFF);
        lines.push_back(Record('2', static_cast<std::uint32_t>(address), data));
    }
    return lines;
}

ByteVector Join(const std::vector<std::string>& lines, bool reversed)
{
    return Bytes(reversed ? Lines(std::vector<std::string>(lines.rbegin(), lines.rend())) : Lines(lines));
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
