// Round trip of a 41-byte block that the other side of a pseudo-terminal answers with one byte:
// through CAsyncW32 (Tx out, reader thread to OnRxData back) against plain write()/poll()/read()
// on the same kind of pair. Run: build/bench/bench_transport

#include "transport/asyncw32.h"
#include "transport/baudrate.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr std::size_t kBlock = 41;

// The answering side: holds the master, answers every complete 41-byte block with 0x06.
class Answerer
{
public:
    Answerer()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(m_master);
        unlockpt(m_master);
        char name[128];
        ptsname_r(m_master, name, sizeof name);
        m_slave = name;
        // Holding one slave descriptor open for the object's whole life keeps the pair connected
        // before the measured side opens it and after it closes. Otherwise the master would report
        // a hang-up and Run would spin on failing reads.
        m_keep = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        tcgetattr(m_keep, &t);
        // Raw mode stops the terminal from echoing the block, waiting for a line end or
        // translating bytes. It is set before the thread starts and before a benchmark can ask for
        // the name.
        cfmakeraw(&t);
        tcsetattr(m_keep, TCSANOW, &t);
        ::pipe2(m_stop, O_CLOEXEC);
        m_thread = std::thread([this] { Run(); });
    }
    ~Answerer()
    {
        // Run sleeps in poll() without a time limit, so this byte is what ends it. The join
        // precedes the closes, or the thread could still use a closed descriptor.
        char c = 0;
        (void)::write(m_stop[1], &c, 1);
        m_thread.join();
        ::close(m_master);
        ::close(m_keep);
        ::close(m_stop[0]);
        ::close(m_stop[1]);
    }
    const std::string& slave() const { return m_slave; }

private:
    void Run()
    {
        std::size_t have = 0;
        std::uint8_t buf[256];
        for (;;)
        {
            pollfd p[2] = {{m_master, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0)
                continue;
            if (p[1].revents)
                return;
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                continue;
            have += static_cast<std::size_t>(n);
            // Reads need not match blocks, so only the running count matters: 30 bytes give no
            // answer, 52 more make 82, which gives two answers and leaves 0.
            while (have >= kBlock)
            {
                have -= kBlock;
                const std::uint8_t ack = 0x06;
                (void)::write(m_master, &ack, 1);
            }
        }
    }

    int m_master = -1, m_keep = -1, m_stop[2] = {-1, -1};
    std::string m_slave;
    std::thread m_thread;
};

constexpr int kChain = 100; // round trips per benchmark iteration

// The port under test. As in the protocols, the next block goes out from OnRxData on the reader
// thread; the benchmark thread only starts a chain and waits for its end.
class ChainingPort : public CAsyncW32
{
public:
    // Closes here because the members OnRxData uses are destroyed before the base destructor runs.
    ~ChainingPort() override { Close(); }
    void OnRxData(ByteVector& bytes) override
    {
        // One byte answers one block, so bytes count finished trips. With 100 trips, RunChain
        // sends the first block, answers 1 to 99 each send another from here, and answer 100
        // brings the count to 0 and wakes the waiting thread.
        m_left -= static_cast<int>(bytes.size());
        if (m_left > 0)
        {
            Tx(m_block);
            return;
        }
        {
            std::lock_guard<std::mutex> g(m_m);
            m_done = true;
        }
        m_cv.notify_one();
    }
    void OnError(const std::string&) override {}
    void RunChain(int roundTrips)
    {
        {
            // The flag and the count are both set before Tx, since the reader thread may handle
            // the first answer before Tx returns.
            std::lock_guard<std::mutex> g(m_m);
            m_done = false;
        }
        m_left = roundTrips;
        Tx(m_block);
        std::unique_lock<std::mutex> l(m_m);
        m_cv.wait(l, [&] { return m_done; });
    }

private:
    const ByteVector m_block = ByteVector(kBlock, 0x5A);
    std::atomic<int> m_left{0};
    std::mutex m_m;
    std::condition_variable m_cv;
    bool m_done = false;
};

void ReportPerRoundTrip(benchmark::State& state)
{
    // An inverted rate is time per trip: 10 iterations are 1000 trips, and 0.05 s for them shows
    // as 50 us.
    state.counters["round_trip"] = benchmark::Counter(
        double(state.iterations()) * kChain, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CAsyncW32RoundTrip(benchmark::State& state)
{
    // Declared before the port, so destroyed after it: the port closes while the master is still
    // open.
    Answerer peer;
    ChainingPort port;
    if (!port.Open(peer.slave()) || !port.ConfigurePort(BAUD_115200, 1, 0, 0))
    {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    for (auto _ : state)
        port.RunChain(kChain);
    ReportPerRoundTrip(state);
}

void BM_PlainRoundTrip(benchmark::State& state)
{
    Answerer peer;
    const int fd = ::open(peer.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    const ByteVector block(kBlock, 0x5A);
    for (auto _ : state)
        for (int i = 0; i < kChain; ++i)
        {
            (void)::write(fd, block.data(), block.size());
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, -1);
            std::uint8_t ack;
            (void)::read(fd, &ack, 1);
        }
    ReportPerRoundTrip(state);
    ::close(fd);
}
} // namespace

// Real time is needed because the thread mostly sleeps in poll(), which CPU time would leave out.
BENCHMARK(BM_PlainRoundTrip)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_CAsyncW32RoundTrip)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK_MAIN();
