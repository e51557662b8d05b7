// sarvik-fw flash on many ports at once: N zel-sim --pace processes, each on its own pseudo-terminal,
// upgraded by one sarvik-fw run at 115200 bit/s with a 64 KiB image. Each iteration first upgrades one
// device alone, then all N in one run; the ratio of the two wall times shows what the ports cost each
// other (a port's own wire time is the same in both). The tool's CPU time (user + system, from wait4)
// is given per device.
// Counters: alone_s, fleet_s, ratio, cpu_alone_ms, cpu_per_device_ms.

#include "randomrecords.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
};

// One sarvik-fw flash over every simulator's port.
RunResult Flash(const std::vector<Sim>& sims, const std::string& image)
{
    std::vector<std::string> args{
        SARVIK_FW,           "flash",  "--quiet", "--no-verify",   "--raw-hex",
        "--allow-downgrade", "--baud", "9600",    "--upload-baud", std::to_string(kUploadRate)};
    for (const Sim& sim : sims)
    {
        args.push_back("--device");
        args.push_back(sim.path);
    }
    args.push_back(image);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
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
    return result;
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
        const RunResult alone = Flash(sims, path);
        StopSims(sims);
        sims.resize(devices);
        bool started = true;
        for (Sim& sim : sims)
            started = StartSim(sim) && started;
        const RunResult fleet = started ? Flash(sims, path) : RunResult();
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

} // namespace

BENCHMARK(BM_FleetPaced)->Arg(8)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
