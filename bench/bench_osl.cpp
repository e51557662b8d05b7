// Block upload through COSLProtocol against the bare round trip, over a pseudo-terminal whose master
// side a tiny flasher thread answers with 06 as soon as a whole command has arrived.
//
// Each iteration writes 4,096 blocks of 32 bytes (a 128 KiB image, 32-bit addresses). The protocol run
// starts every next block from OnCommandResult, on the reader thread, as the upgrade does; the plain run
// does the same exchange with write()/poll()/read() on one thread, and once more on a thread shaped like
// the port's reader (its own thread, a stop event polled beside the line). The closing note gives the
// medians per block of interleaved runs, the ratios, and the wire time of one block exchange at 9600
// and 115200 bit/s.

#include "firmware/bootloader/oslprotocol.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr int kBlocks = 4096;
constexpr int kBlockBytes = 32;
constexpr std::uint32_t kBaseAddress = 0x00100000;
constexpr int kAddressMode = 1; // 32-bit addresses: the longer frame of the two modes
constexpr int kRetries = 3;
constexpr int kBaudId115200 = 10;

// Bytes on the wire for one block exchange: STX, length, command, address, data, checksum, ETX,
// and the one-byte answer; 8N1 puts 10 bits on the line per byte.
constexpr int kFrameBytes24 = 5 + 3 + kBlockBytes;
constexpr int kFrameBytes32 = 5 + 4 + kBlockBytes;
constexpr int kAnswerBytes = 1;
constexpr int kBitsPerByte = 10;

ByteVector BlockData(int i)
{
    ByteVector data(kBlockBytes);
    for (int k = 0; k < kBlockBytes; ++k)
        data[k] = static_cast<std::uint8_t>(i * 31 + k);
    return data;
}

// The same frame COSLProtocol builds, for the plain run.
ByteVector BlockFrame(std::uint32_t address, const ByteVector& data)
{
    ByteVector frame{0x02,
                     static_cast<std::uint8_t>(4 + data.size()),
                     0x32,
                     static_cast<std::uint8_t>(address >> 24),
                     static_cast<std::uint8_t>(address >> 16),
                     static_cast<std::uint8_t>(address >> 8),
                     static_cast<std::uint8_t>(address)};
    frame.insert(frame.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (std::size_t i = 3; i < frame.size(); ++i)
        sum = static_cast<std::uint8_t>(sum + frame[i]);
    frame.push_back(static_cast<std::uint8_t>(0x100 - sum));
    frame.push_back(0x03);
    return frame;
}

// A pty whose master a thread serves like a flasher that accepts every command at once.
class Flasher
{
public:
    Flasher()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            std::abort();
        char name[128];
        if (::ptsname_r(m_master, name, sizeof name) != 0)
            std::abort();
        m_slavePath = name;
        // Held open so the master never sees a hang-up between the two runs' openers.
        m_slaveKeep = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        ::tcgetattr(m_slaveKeep, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_slaveKeep, TCSANOW, &t);
        if (::pipe2(m_stop, O_CLOEXEC) != 0)
            std::abort();
        m_thread = std::thread([this] { Run(); });
    }
    ~Flasher()
    {
        const char b = 0;
        (void)::write(m_stop[1], &b, 1);
        m_thread.join();
        ::close(m_stop[0]);
        ::close(m_stop[1]);
        ::close(m_slaveKeep);
        ::close(m_master);
    }
    const std::string& slavePath() const { return m_slavePath; }
    long answered() const { return m_answered.load(); }

private:
    void Run()
    {
        std::uint8_t pending[1024];
        std::size_t have = 0;
        const std::uint8_t ack = 0x06;
        for (;;)
        {
            pollfd fds[2] = {{m_stop[0], POLLIN, 0}, {m_master, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;
            if (fds[0].revents)
                return;
            const ssize_t n = ::read(m_master, pending + have, sizeof pending - have);
            if (n <= 0)
                continue;
            have += static_cast<std::size_t>(n);
            std::size_t used = 0;
            for (;;)
            {
                std::size_t len = 0;
                if (have - used >= 1 && pending[used] != 0x02)
                    len = 1;
                else if (have - used >= 2 && have - used >= pending[used + 1] + 5u)
                    len = pending[used + 1] + 5u;
                if (len == 0)
                    break;
                used += len;
                (void)::write(m_master, &ack, 1);
                ++m_answered;
            }
            std::copy(pending + used, pending + have, pending);
            have -= used;
        }
    }

    int m_master = -1;
    int m_slaveKeep = -1;
    int m_stop[2] = {-1, -1};
    std::string m_slavePath;
    std::atomic<long> m_answered{0};
    std::thread m_thread;
};

// The two runs each get a line of their own, so neither reads the other's answers.
Flasher& PlainFlasher()
{
    static Flasher flasher;
    return flasher;
}

Flasher& ProtocolFlasher()
{
    static Flasher flasher;
    return flasher;
}

// Runs the upload: each ACK starts the next block from OnCommandResult.
class UploadOsl : public COSLProtocol
{
public:
    ~UploadOsl() override { Shutdown(); }

    // Writes kBlocks blocks; false if one of them was not acknowledged.
    bool Upload()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_next = 1;
            m_done = false;
            m_failed = false;
        }
        if (!WriteBlock(kBaseAddress, m_data[0], kAddressMode, kRetries))
            return false;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_finished.wait(lock, [&] { return m_done; });
        return !m_failed;
    }

    void OnCommandResult(OSL_RESULT res) override
    {
        int i;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            i = m_next++;
            if (res != OSL_ACK)
                m_failed = true;
            if (i >= kBlocks || m_failed)
            {
                m_done = true;
                m_finished.notify_all();
                return;
            }
        }
        const std::uint32_t address = kBaseAddress + static_cast<std::uint32_t>(i * kBlockBytes);
        if (!WriteBlock(address, m_data[i], kAddressMode, kRetries))
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_failed = m_done = true;
            m_finished.notify_all();
        }
    }

    std::vector<ByteVector> m_data = []
    {
        std::vector<ByteVector> d;
        for (int i = 0; i < kBlocks; ++i)
            d.push_back(BlockData(i));
        return d;
    }();

private:
    std::mutex m_mutex;
    std::condition_variable m_finished;
    int m_next = 0;
    bool m_done = false;
    bool m_failed = false;
};

// The plain exchange on a raw descriptor of the slave side.
class PlainLine
{
public:
    explicit PlainLine(const std::string& path)
    {
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return;
        termios t{};
        ::tcgetattr(m_fd, &t);
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, B115200);
        ::tcsetattr(m_fd, TCSANOW, &t);
        for (int i = 0; i < kBlocks; ++i)
            m_frames.push_back(
                BlockFrame(kBaseAddress + static_cast<std::uint32_t>(i * kBlockBytes), BlockData(i)));
    }
    ~PlainLine()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_stopFd >= 0)
            ::close(m_stopFd);
    }
    bool ok() const { return m_fd >= 0; }

    // Writes kBlocks blocks, each waiting for its answer; false if one was missing or refused.
    // withStopEvent: poll a stop event beside the line, as the port's reader thread does.
    bool Upload(bool withStopEvent = false)
    {
        for (const ByteVector& frame : m_frames)
        {
            if (::write(m_fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
                return false;
            pollfd p[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
            std::uint8_t answer[16];
            ssize_t n = -1;
            while (n <= 0)
            {
                if (::poll(p, withStopEvent ? 2 : 1, 1000) <= 0 || p[1].revents)
                    return false;
                n = ::read(m_fd, answer, sizeof answer);
            }
            if (answer[0] != 0x06)
                return false;
        }
        return true;
    }

private:
    int m_fd = -1;
    int m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    std::vector<ByteVector> m_frames;
};

using Micros = std::chrono::duration<double, std::micro>;

template <typename F> double TimePerBlockUs(F upload, bool& ok)
{
    const auto start = std::chrono::steady_clock::now();
    ok = upload();
    return Micros(std::chrono::steady_clock::now() - start).count() / kBlocks;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_PlainRoundTrip(benchmark::State& state)
{
    PlainLine line(PlainFlasher().slavePath());
    if (!line.ok())
    {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state)
    {
        if (!line.Upload())
        {
            state.SkipWithError("a block was not acknowledged");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
    state.SetBytesProcessed(state.iterations() * kBlocks * kBlockBytes);
}

void BM_OslProtocolUpload(benchmark::State& state)
{
    UploadOsl osl;
    if (!osl.OpenPort(ProtocolFlasher().slavePath(), kBaudId115200))
    {
        state.SkipWithError("OpenPort failed");
        return;
    }
    for (auto _ : state)
    {
        if (!osl.Upload())
        {
            state.SkipWithError("a block was not acknowledged");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
    state.SetBytesProcessed(state.iterations() * kBlocks * kBlockBytes);
}

// Medians of the interleaved runs, in microseconds per block, for the closing note.
double g_plainUs = 0;
double g_threadUs = 0;
double g_protocolUs = 0;
int g_rounds = 0;

// Plain and protocol uploads alternate, so drifting load on the machine hits both alike.
void BM_Interleaved(benchmark::State& state)
{
    PlainLine line(PlainFlasher().slavePath());
    UploadOsl osl;
    if (!line.ok() || !osl.OpenPort(ProtocolFlasher().slavePath(), kBaudId115200))
    {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<double> plain, thread, protocol;
    for (auto _ : state)
    {
        bool okPlain = false, okThread = false, okProtocol = false;
        plain.push_back(TimePerBlockUs([&] { return line.Upload(); }, okPlain));
        // The same plain loop in the shape of the port's reader: its own thread, polling a stop event
        // beside the line, while the starting thread waits. It tells the cost of that shape from the
        // protocol's own.
        thread.push_back(TimePerBlockUs(
            [&]
            {
                bool ok = false;
                std::thread reader([&] { ok = line.Upload(true); });
                reader.join();
                return ok;
            },
            okThread));
        protocol.push_back(TimePerBlockUs([&] { return osl.Upload(); }, okProtocol));
        if (!okPlain || !okThread || !okProtocol)
        {
            state.SkipWithError("a block was not acknowledged");
            return;
        }
    }
    g_plainUs = Median(plain);
    g_threadUs = Median(thread);
    g_protocolUs = Median(protocol);
    g_rounds = static_cast<int>(plain.size());
    state.counters["plain_us"] = g_plainUs;
    state.counters["thread_us"] = g_threadUs;
    state.counters["osl_us"] = g_protocolUs;
    state.counters["ratio"] = g_plainUs > 0 ? g_protocolUs / g_plainUs : 0;
}

BENCHMARK(BM_PlainRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OslProtocolUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Interleaved)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(21);

double WireMs(int bytes, int bitsPerSecond)
{
    return 1000.0 * bytes * kBitsPerByte / bitsPerSecond;
}
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    PlainFlasher();
    ProtocolFlasher();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (g_rounds > 0)
    {
        std::printf("\nOne block of %d bytes, median of %d interleaved runs of %d blocks:\n", kBlockBytes,
                    g_rounds, kBlocks);
        std::printf("  plain write/poll/read round trip  %8.2f us per block\n", g_plainUs);
        std::printf("  the same on a reader-like thread  %8.2f us per block\n", g_threadUs);
        std::printf("  COSLProtocol, chained from result %8.2f us per block\n", g_protocolUs);
        std::printf("  ratio to the plain round trip %.3f (%+.1f%%; goal at most +25%%)\n",
                    g_protocolUs / g_plainUs, 100.0 * (g_protocolUs / g_plainUs - 1.0));
        std::printf("  ratio to the reader-like thread %.3f\n", g_protocolUs / g_threadUs);
    }
    const int bytes24 = kFrameBytes24 + kAnswerBytes;
    const int bytes32 = kFrameBytes32 + kAnswerBytes;
    std::printf("Wire time of one block exchange (8N1, 10 bits per byte, no turnaround):\n");
    std::printf("  24-bit address, %d bytes:  %6.2f ms at 9600 bit/s, %5.2f ms at 115200 bit/s\n", bytes24,
                WireMs(bytes24, 9600), WireMs(bytes24, 115200));
    std::printf("  32-bit address, %d bytes:  %6.2f ms at 9600 bit/s, %5.2f ms at 115200 bit/s\n", bytes32,
                WireMs(bytes32, 9600), WireMs(bytes32, 115200));
    std::printf("  a %d KiB image of %d blocks: %.1f s at 9600, %.1f s at 115200 (32-bit)\n",
                kBlocks * kBlockBytes / 1024, kBlocks, kBlocks * WireMs(bytes32, 9600) / 1000,
                kBlocks * WireMs(bytes32, 115200) / 1000);
    return 0;
}
