// sarvik-fw flash against the wire-paced simulated device (ZelSimConfig::pace): the time of the upload
// (from the erase's answer to the last block's answer, as the simulator saw the line) against the wire
// time of every byte that crossed the line in that span, both directions, 10 bits per byte (8N1). The
// sequence, the protocol and the tool's event loop add what the ratio shows above 1.
// Counters: span_s, wire_s, ratio; one run per size (an upload takes half a minute).

#include "randomrecords.h"
#include "sim/zelsimulator.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef SARVIK_FW
#define SARVIK_FW "sarvik-fw"
#endif

namespace
{

void BM_FlashPaced(benchmark::State& state)
{
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const int rate = static_cast<int>(state.range(1));
    char path[] = "/tmp/sarvik-bench-flash-XXXXXX";
    const int fd = ::mkstemp(path);
    const std::string text = RandomRecords(bytes);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    {
        state.SkipWithError("cannot write the image");
        return;
    }
    ::close(fd);
    for (auto _ : state)
    {
        ZelSimConfig cfg;
        cfg.product = 2;
        cfg.pace = true;
        cfg.recordLimit = 1u << 22;
        ZelSimulator sim(cfg);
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
        const ZelSimSnapshot s = sim.Snapshot();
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
        {
            state.SkipWithError("no block on the line");
            break;
        }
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
    }
    ::unlink(path);
}

} // namespace

BENCHMARK(BM_FlashPaced)
    ->Args({256 * 1024, 115200})
    ->Args({16 * 1024, 115200})
    ->Args({16 * 1024, 9600})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
