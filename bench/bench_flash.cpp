// sarvik-fw flash against the wire-paced simulated device (ZelSimConfig::pace): the time of the upload
// (from the erase's answer to the last block's answer, as the simulator saw the line) against the wire
// time of every byte that crossed the line in that span, both directions, 10 bits per byte (8N1).
// BM_PlainLoop runs the same blocks with write(), poll() and read() on one thread (bench/plainupload.h),
// measured on the line the same way: the rig's floor. What the tool adds is its span over the plain
// loop's. Counters: span_s, wire_s, ratio (span over wire), tool_turn_us (answer to the next frame,
// less the frame's wire time), device_turn_us; one run per size (an upload takes half a minute).
// Beside busy loops: bench/with_busy_loops.sh N build/bench/bench_flash.

#include "plainupload.h"

#include "sim/zelsimulator.h"
#include "tests/firmware/fwtestutil.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#ifndef SARVIK_FW
#define SARVIK_FW "sarvik-fw"
#endif

namespace
{

// Blocks of 32 random bytes from 0x10000 (24-bit addresses, product 2).
std::vector<PlainBlock> RandomBlocks(std::size_t bytes)
{
    std::mt19937 random(1);
    std::vector<PlainBlock> blocks;
    for (std::size_t offset = 0; offset < bytes; offset += 32)
    {
        PlainBlock block{static_cast<std::uint32_t>(0x10000 + offset), {}};
        for (int i = 0; i < 32; ++i)
            block.data.push_back(static_cast<std::uint8_t>(random() & 0xFF));
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// The blocks as S2 records, LF line ends.
std::string Records(const std::vector<PlainBlock>& blocks)
{
    std::vector<std::string> lines;
    for (const PlainBlock& block : blocks)
        lines.push_back(Record('2', block.address, ByteVector(block.data.begin(), block.data.end())));
    return Lines(lines, "\n");
}

ZelSimConfig PacedProduct2()
{
    ZelSimConfig cfg;
    cfg.product = 2;
    cfg.pace = true;
    cfg.recordLimit = 1u << 22;
    return cfg;
}

// The upload as the simulator saw the line, from the erase's answer to the last block's answer, and
// the wire time of every byte that crossed it in that span; false when no block was on the line.
bool MeasureLine(benchmark::State& state, const ZelSimSnapshot& s, int rate)
{
    // Block frames are the long ones (a reset or erase frame is a few bytes).
    std::size_t first = s.flasherReceived.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < s.flasherReceived.size(); ++i)
    {
        if (s.flasherReceived[i].bytes.size() > 16)
        {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first == s.flasherReceived.size())
        return false;
    const auto firstAt = s.flasherReceived[first].at;
    const auto lastAt = s.flasherReceived[last].at;
    ZelSimClock::time_point start{};
    ZelSimClock::time_point end{};
    std::size_t wire = 0;
    for (std::size_t i = first; i <= last; ++i)
        wire += s.flasherReceived[i].bytes.size();
    bool closed = false;
    for (const ZelSimFrame& answer : s.flasherSent)
    {
        if (answer.at < firstAt)
        {
            start = answer.at; // the erase's answer: the first block starts after it
        }
        else if (!closed)
        {
            wire += answer.bytes.size();
            end = answer.at;
            closed = answer.at >= lastAt; // the last block's answer
        }
    }
    // Where the time goes: from an answer to the next block frame complete (the tool's turn plus the
    // frame's wire time), and from a frame complete to its answer written (the simulator's turn).
    double toolTurn = 0;
    double deviceTurn = 0;
    double frameWire = 0;
    std::size_t turns = 0;
    {
        std::size_t a = 0;
        for (std::size_t i = first; i <= last; ++i)
        {
            while (a < s.flasherSent.size() && s.flasherSent[a].at < s.flasherReceived[i].at)
                ++a;
            if (a == 0 || a >= s.flasherSent.size())
                continue;
            toolTurn +=
                std::chrono::duration<double>(s.flasherReceived[i].at - s.flasherSent[a - 1].at).count();
            deviceTurn +=
                std::chrono::duration<double>(s.flasherSent[a].at - s.flasherReceived[i].at).count();
            frameWire += static_cast<double>(s.flasherReceived[i].bytes.size()) * 10.0 / rate;
            ++turns;
        }
    }
    if (turns > 0)
    {
        state.counters["tool_turn_us"] = 1e6 * (toolTurn - frameWire) / turns;
        state.counters["device_turn_us"] = 1e6 * deviceTurn / turns;
    }
    const double span = std::chrono::duration<double>(end - start).count();
    const double wireSeconds = static_cast<double>(wire) * 10.0 / rate;
    state.SetIterationTime(span);
    state.counters["span_s"] = span;
    state.counters["wire_s"] = wireSeconds;
    state.counters["ratio"] = span / wireSeconds;
    state.counters["blocks"] = static_cast<double>(s.blocksWritten);
    return true;
}

// sarvik-fw flash of the records, run as a process.
void FlashTool(benchmark::State& state, int rate, const std::vector<PlainBlock>& blocks)
{
    char path[] = "/tmp/sarvik-bench-flash-XXXXXX";
    const int fd = ::mkstemp(path);
    const std::string text = Records(blocks);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    {
        state.SkipWithError("cannot write the image");
        return;
    }
    ::close(fd);
    for (auto _ : state)
    {
        ZelSimulator sim(PacedProduct2());
        if (!sim.Start())
        {
            state.SkipWithError("simulator did not start");
            break;
        }
        const std::string command = std::string("'") + SARVIK_FW + "' flash --quiet --no-verify --raw-hex " +
                                    "--allow-downgrade --baud 9600 --upload-baud " + std::to_string(rate) +
                                    " --device '" + sim.SlavePath() + "' '" + path + "' >/dev/null";
        if (std::system(command.c_str()) != 0)
        {
            state.SkipWithError("sarvik-fw flash failed");
            break;
        }
        if (!MeasureLine(state, sim.Snapshot(), rate))
        {
            state.SkipWithError("no block on the line");
            break;
        }
    }
    ::unlink(path);
}

// The plain loop (bench/plainupload.h) over the same blocks, measured on the line the same way.
void PlainLoop(benchmark::State& state, int rate, const std::vector<PlainBlock>& blocks)
{
    for (auto _ : state)
    {
        ZelSimulator sim(PacedProduct2());
        // The link runs at the upload rate here; only the flasher's line is measured.
        if (!sim.Start() || !SwitchToFlasher(sim, rate))
        {
            state.SkipWithError("simulator or link did not start");
            break;
        }
        const PlainResult r = RunPlainUpload(sim, rate, 2, blocks);
        if (!r.ok)
        {
            state.SkipWithError(r.error.c_str());
            break;
        }
        if (!MeasureLine(state, sim.Snapshot(), rate))
        {
            state.SkipWithError("no block on the line");
            break;
        }
    }
}

// The tool and the plain loop, each at 256 KiB and 16 KiB over 115200 bit/s and 16 KiB over 9600.
void RegisterUploads()
{
    using Run = void (*)(benchmark::State&, int, const std::vector<PlainBlock>&);
    const std::pair<const char*, Run> runs[] = {{"BM_FlashPaced", FlashTool}, {"BM_PlainLoop", PlainLoop}};
    for (const auto& [name, run] : runs)
        benchmark::RegisterBenchmark(name,
                                     [run = run](benchmark::State& state)
                                     {
                                         const auto bytes = static_cast<std::size_t>(state.range(0));
                                         run(state, static_cast<int>(state.range(1)), RandomBlocks(bytes));
                                     })
            ->ArgNames({"bytes", "baud"})
            ->Args({256 * 1024, 115200})
            ->Args({16 * 1024, 115200})
            ->Args({16 * 1024, 9600})
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
}
} // namespace

int main(int argc, char** argv)
{
    RegisterUploads();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
