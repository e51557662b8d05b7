// sarvik-fw flash on many ports at once: N zel-sim --pace processes, each on its own pseudo-terminal,
// upgraded by one sarvik-fw run at 115200 bit/s with a 64 KiB image. Each iteration first upgrades one
// device alone, then all N in one run; the ratio of the two wall times shows what the ports cost each
// other (a port's own wire time is the same in both). The tool's CPU time (user + system, from wait4)
// is given per device.
// Counters: alone_s, fleet_s, ratio, cpu_alone_ms, cpu_per_device_ms.
//
// BM_FleetRemote does the same with every device behind one ser2net in RFC 2217 mode on the loopback
// (rfc2217://127.0.0.1:PORT, one TCP port per device) and an 8 KiB image: one device alone through the
// server, then all N through it at once (goal: at most 1.10 times the one alone).

#include "randomrecords.h"
#include "tests/common/serialservers.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#ifndef SARVIK_FW
#define SARVIK_FW "sarvik-fw"
#endif
#ifndef ZEL_SIM
#define ZEL_SIM "zel-sim"
#endif

extern char** environ;

namespace
{

constexpr int kUploadRate = 115200;

// A zel-sim process: its pid and the slave path it printed.
struct Sim
{
    pid_t pid = -1;
    std::string path;
};

bool StartSim(Sim& sim)
{
    int out[2];
    if (::pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    char name[] = ZEL_SIM;
    char pace[] = "--pace";
    char* argv[] = {name, pace, nullptr};
    const int rc = posix_spawn(&sim.pid, ZEL_SIM, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0)
    {
        ::close(out[0]);
        return false;
    }
    // The first line is the slave path.
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        sim.path += c;
    ::close(out[0]);
    return !sim.path.empty();
}

void StopSims(std::vector<Sim>& sims)
{
    for (Sim& sim : sims)
    {
        if (sim.pid > 0)
        {
            ::kill(sim.pid, SIGTERM);
            ::waitpid(sim.pid, nullptr, 0);
        }
    }
    sims.clear();
}

struct RunResult
{
    bool ok = false;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    std::string report; // the tool's results when it failed
};

// One sarvik-fw flash over every named port.
RunResult Flash(const std::vector<std::string>& devices, const std::string& image)
{
    std::vector<std::string> args{
        SARVIK_FW,           "flash",  "--quiet", "--no-verify",   "--raw-hex",
        "--allow-downgrade", "--baud", "9600",    "--upload-baud", std::to_string(kUploadRate)};
    for (const std::string& device : devices)
    {
        args.push_back("--device");
        args.push_back(device);
    }
    args.push_back(image);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The results go to a file, shown when the run failed.
    char out[] = "/tmp/sarvik-bench-fleet-out-XXXXXX";
    const int outFd = ::mkstemp(out);
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    RunResult result;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, SARVIK_FW, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return result;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return result;
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (outFd >= 0)
    {
        if (!result.ok)
        {
            char text[4096];
            ssize_t n;
            ::lseek(outFd, 0, SEEK_SET);
            while ((n = ::read(outFd, text, sizeof text)) > 0)
                result.report.append(text, std::size_t(n));
        }
        ::close(outFd);
        ::unlink(out);
    }
    return result;
}

std::vector<std::string> Paths(const std::vector<Sim>& sims)
{
    std::vector<std::string> paths;
    for (const Sim& sim : sims)
        paths.push_back(sim.path);
    return paths;
}

// The image file of `bytes` random bytes as records; empty on failure.
std::string WriteImage(std::size_t bytes)
{
    char path[] = "/tmp/sarvik-bench-fleet-XXXXXX";
    const int fd = ::mkstemp(path);
    const std::string text = RandomRecords(bytes);
    const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        ::close(fd);
    if (!ok)
    {
        ::unlink(path);
        return std::string();
    }
    return path;
}

void BM_FleetPaced(benchmark::State& state)
{
    const auto devices = static_cast<std::size_t>(state.range(0));
    char path[] = "/tmp/sarvik-bench-fleet-XXXXXX";
    const int fd = ::mkstemp(path);
    const std::string text = RandomRecords(64 * 1024);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    {
        state.SkipWithError("cannot write the image");
        return;
    }
    ::close(fd);
    for (auto _ : state)
    {
        std::vector<Sim> sims(1);
        if (!StartSim(sims[0]))
        {
            StopSims(sims);
            state.SkipWithError("zel-sim did not start");
            break;
        }
        const RunResult alone = Flash(Paths(sims), path);
        StopSims(sims);
        sims.resize(devices);
        bool started = true;
        for (Sim& sim : sims)
            started = StartSim(sim) && started;
        const RunResult fleet = started ? Flash(Paths(sims), path) : RunResult();
        StopSims(sims);
        if (!alone.ok || !fleet.ok)
        {
            state.SkipWithError("sarvik-fw flash failed");
            break;
        }
        state.SetIterationTime(fleet.wallSeconds);
        state.counters["alone_s"] = alone.wallSeconds;
        state.counters["fleet_s"] = fleet.wallSeconds;
        state.counters["ratio"] = fleet.wallSeconds / alone.wallSeconds;
        state.counters["cpu_alone_ms"] = 1e3 * alone.cpuSeconds;
        state.counters["cpu_per_device_ms"] = 1e3 * fleet.cpuSeconds / static_cast<double>(devices);
    }
    ::unlink(path);
}

// N simulators behind one ser2net: all N through it at once against one alone through it.
void BM_FleetRemote(benchmark::State& state)
{
    const auto devices = static_cast<std::size_t>(state.range(0));
    const std::string image = WriteImage(8 * 1024);
    if (image.empty())
    {
        state.SkipWithError("cannot write the image");
        return;
    }
    std::string why;
    std::vector<double> alones, fleets, ratios;
    for (auto _ : state)
    {
        // One more than the fleet: the last one is upgraded alone, through the same server.
        std::vector<Sim> sims(devices + 1);
        bool started = true;
        for (Sim& sim : sims)
            started = StartSim(sim) && started;
        servertest::Server server;
        if (!started || !server.Start(servertest::Server::Ser2NetRfc2217, Paths(sims)))
        {
            why = started ? server.Missing() : "zel-sim did not start";
            StopSims(sims);
            state.SkipWithError(why.c_str());
            break;
        }
        std::vector<std::string> urls;
        for (std::size_t i = 0; i < devices; ++i)
            urls.push_back(server.Url(i));
        // The one alone while the fleet's connections are idle, then the fleet at once.
        const RunResult alone = Flash({server.Url(devices)}, image);
        const RunResult fleet = Flash(urls, image);
        server.Stop();
        StopSims(sims);
        if (!alone.ok || !fleet.ok)
        {
            state.SkipWithError(alone.ok ? "sarvik-fw flash failed on the fleet"
                                         : "sarvik-fw flash failed alone");
            break;
        }
        state.SetIterationTime(fleet.wallSeconds);
        alones.push_back(alone.wallSeconds);
        fleets.push_back(fleet.wallSeconds);
        ratios.push_back(fleet.wallSeconds / alone.wallSeconds);
        std::fprintf(stderr, "  round %zu: alone %.3f s, %zu at once %.3f s, ratio %.3f\n", ratios.size(),
                     alone.wallSeconds, devices, fleet.wallSeconds, ratios.back());
        state.counters["cpu_alone_ms"] = 1e3 * alone.cpuSeconds;
        state.counters["cpu_per_device_ms"] = 1e3 * fleet.cpuSeconds / static_cast<double>(devices);
    }
    ::unlink(image.c_str());
    // Medians of the rounds: one round disturbed by the shared machine does not decide.
    const auto median = [](std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    if (!ratios.empty())
    {
        state.counters["alone_s"] = median(alones);
        state.counters["fleet_s"] = median(fleets);
        state.counters["ratio"] = median(ratios);
    }
}

} // namespace

BENCHMARK(BM_FleetRemote)->Arg(64)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FleetPaced)->Arg(8)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
