// A block upload through ser2net in RFC 2217 mode on the loopback, in front of the wire-paced simulated
// device (ZelSimConfig::pace) at 115200 bit/s 8N1, against a plain loop in the same run that speaks the
// same RFC 2217 to the same server: a TCP socket, the minimal Telnet negotiation (BINARY, COM-PORT-OPTION,
// the line's rate and format), each block frame written with 0xFF doubled and its answer awaited with
// poll() and recv(), nothing else. The product's run is COSLProtocol on an rfc2217:// port, each block
// started from OnCommandResult as the upgrade does. Both enquire and erase first; the time measured is
// first block sent to last answer, on the run's own clock.
//
// The flasher is entered once over the local line before ser2net starts; each run then opens its own
// connection. Runs alternate, so drifting load on the machine hits both alike. The closing note gives
// the medians and the ratio (goal: at most 1.03).

#include "firmware/bootloader/oslprotocol.h"
#include "plainupload.h"
#include "sim/zelsimulator.h"
#include "tests/common/serialservers.h"
#include "transport/baudrate.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
constexpr int kBlocks = 256; // 8 KiB: a run takes about a second at 115200 bit/s
constexpr int kBlockBytes = 32;
constexpr std::uint32_t kBase = 0x10000;
constexpr int kRate = 115200;

// Telnet and COM-PORT-OPTION numbers (RFC 854, 2217).
constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr std::uint8_t kBinary = 0, kComPort = 44;

std::vector<PlainBlock> Blocks()
{
    // Random bytes, 0xFF among them, so both runs double some.
    std::mt19937 random(7);
    std::vector<PlainBlock> blocks;
    for (int i = 0; i < kBlocks; ++i)
    {
        PlainBlock block{kBase + std::uint32_t(i * kBlockBytes), {}};
        for (int k = 0; k < kBlockBytes; ++k)
            block.data.push_back(std::uint8_t(random()));
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// Product 2's block frame (24-bit address, command 0x24), as the flasher reads it.
std::vector<std::uint8_t> Frame(std::uint8_t command, const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> frame{0x02, std::uint8_t(payload.size()), command};
    std::uint8_t sum = 0;
    for (std::uint8_t b : payload)
        sum = std::uint8_t(sum + b);
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(payload.empty() ? 0x00 : std::uint8_t(0x100 - sum));
    frame.push_back(0x03);
    return frame;
}

std::vector<std::uint8_t> Escaped(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::uint8_t> out;
    for (std::uint8_t b : bytes)
    {
        out.push_back(b);
        if (b == kIac)
            out.push_back(kIac);
    }
    return out;
}

// The plain RFC 2217 client: one thread, blocking socket, a Telnet reader just good enough to find
// the server's answers and the line's data bytes among its commands.
class PlainClient
{
public:
    ~PlainClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool Connect(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return false;
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (!Send({kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, kComPort}))
            return false;
        while (!m_comPort)
            if (!Read(3000))
                return false;
        std::vector<std::uint8_t> settings;
        auto sub = [&](std::uint8_t command, std::vector<std::uint8_t> value)
        {
            settings.insert(settings.end(), {kIac, kSb, kComPort, command});
            const auto escaped = Escaped(value);
            settings.insert(settings.end(), escaped.begin(), escaped.end());
            settings.insert(settings.end(), {kIac, kSe});
        };
        sub(1, {std::uint8_t(kRate >> 24), std::uint8_t(kRate >> 16), std::uint8_t(kRate >> 8),
                std::uint8_t(kRate)});
        sub(2, {8}); // data size
        sub(3, {1}); // parity none
        sub(4, {1}); // one stop bit
        if (!Send(settings))
            return false;
        while (!m_rateAnswered)
            if (!Read(3000))
                return false;
        m_data.clear();
        return true;
    }

    // Sends the frame (escaped) and waits for a data byte; true when it is 0x06.
    bool Exchange(const std::vector<std::uint8_t>& frame, int timeoutMs)
    {
        m_data.clear();
        if (!Send(Escaped(frame)))
            return false;
        while (m_data.empty())
            if (!Read(timeoutMs))
                return false;
        return m_data[0] == 0x06;
    }

private:
    bool Send(const std::vector<std::uint8_t>& bytes)
    {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

    bool Read(int timeoutMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return false;
        std::uint8_t step[4096];
        const ssize_t n = ::recv(m_fd, step, sizeof step, 0);
        if (n <= 0)
            return false;
        for (ssize_t i = 0; i < n; ++i)
            Take(step[i]);
        return true;
    }

    void Take(std::uint8_t b)
    {
        switch (m_state)
        {
        case 0: // data
            if (b == kIac)
                m_state = 1;
            else
                m_data.push_back(b);
            break;
        case 1: // after IAC
            if (b == kIac)
            {
                m_data.push_back(b);
                m_state = 0;
            }
            else if (b == kSb)
            {
                m_sub.clear();
                m_state = 3;
            }
            else
                m_state = (b == kWill || b == kWont || b == kDo || b == kDont) ? (m_verb = b, 2) : 0;
            break;
        case 2: // the option of WILL, WONT, DO, DONT
            if (m_verb == kDo && b == kComPort)
                m_comPort = true;
            m_state = 0;
            break;
        case 3: // inside SB
            if (b == kIac)
                m_state = 4;
            else
                m_sub.push_back(b);
            break;
        case 4: // IAC inside SB
            if (b == kIac)
            {
                m_sub.push_back(b);
                m_state = 3;
            }
            else
            {
                if (m_sub.size() >= 2 && m_sub[0] == kComPort && m_sub[1] == 101)
                    m_rateAnswered = true;
                m_state = 0;
            }
            break;
        }
    }

    int m_fd = -1;
    int m_state = 0;
    std::uint8_t m_verb = 0;
    std::vector<std::uint8_t> m_sub;
    std::vector<std::uint8_t> m_data;
    bool m_comPort = false;
    bool m_rateAnswered = false;
};

double g_plain = 0, g_product = 0;
int g_rounds = 0;
std::string g_why;

// The plain run: enquiry until answered, erase, then the blocks. The time of the blocks, or zero.
double PlainUploadSeconds(quint16 port, const std::vector<PlainBlock>& blocks)
{
    PlainClient client;
    if (!client.Connect(port))
    {
        g_why = "the plain loop's RFC 2217 negotiation failed";
        return 0;
    }
    bool answered = false;
    for (int i = 0; i < 150 && !answered; ++i)
        answered = client.Exchange({0x05}, 100);
    if (!answered || !client.Exchange(Frame(0xAA, {}), 10000))
    {
        g_why = answered ? "the plain loop's erase was not answered"
                         : "the plain loop's enquiry was not answered";
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    for (const PlainBlock& block : blocks)
    {
        std::vector<std::uint8_t> payload{std::uint8_t(block.address >> 16), std::uint8_t(block.address >> 8),
                                          std::uint8_t(block.address)};
        payload.insert(payload.end(), block.data.begin(), block.data.end());
        if (!client.Exchange(Frame(0x24, payload), 1000))
        {
            g_why = "a block of the plain loop was not answered";
            return 0;
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The product's run: COSLProtocol on the rfc2217:// port, each block started from the last one's result.
class RemoteUpload : public COSLProtocol
{
public:
    explicit RemoteUpload(const std::vector<PlainBlock>& blocks) : m_blocks(blocks) {}
    ~RemoteUpload() override { Shutdown(); }

    double UploadSeconds(const std::string& url)
    {
        if (!OpenPort(url, BaudRateToId(kRate)))
            return 0;
        if (!Wait([&] { return SendEnquiry(150); }) || !Wait([&] { return SendEraseAA(3); }))
            return 0;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_chain = true;
            m_next = 1;
        }
        const auto start = std::chrono::steady_clock::now();
        if (!Wait([&] { return WriteBlock(m_blocks[0].address, ToBytes(0), 0, 3); }))
            return 0;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    void OnCommandResult(OSL_RESULT res) override
    {
        std::size_t i = 0;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_chain && res == OSL_ACK && m_next < m_blocks.size())
                i = m_next++;
        }
        if (i > 0 && WriteBlock(m_blocks[i].address, ToBytes(i), 0, 3))
            return;
        std::lock_guard<std::mutex> guard(m_mutex);
        m_chain = false;
        m_ok = res == OSL_ACK && i == 0;
        m_done = true;
        m_changed.notify_all();
    }

private:
    ByteVector ToBytes(std::size_t i) const
    {
        return ByteVector(m_blocks[i].data.begin(), m_blocks[i].data.end());
    }

    template <typename F> bool Wait(F start)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_done = false;
        }
        if (!start())
            return false;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done; });
        return m_ok;
    }

    const std::vector<PlainBlock>& m_blocks;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_chain = false;
    std::size_t m_next = 0;
    bool m_done = false;
    bool m_ok = false;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_Rfc2217Upload(benchmark::State& state)
{
    ZelSimConfig cfg;
    cfg.product = 2;
    cfg.pace = true;
    cfg.eraseMs = 20;
    ZelSimulator sim(cfg);
    if (!sim.Start() || !SwitchToFlasher(sim, kRate))
    {
        state.SkipWithError("the simulator did not reach its flasher");
        return;
    }
    servertest::Server server;
    if (!server.Start(servertest::Server::Ser2NetRfc2217, {sim.SlavePath()}))
    {
        g_why = server.Missing();
        state.SkipWithError(g_why.c_str());
        return;
    }
    const std::vector<PlainBlock> blocks = Blocks();
    std::vector<double> plain, product;
    for (auto _ : state)
    {
        const double p = PlainUploadSeconds(server.Port(), blocks);
        RemoteUpload upload(blocks);
        const double q = upload.UploadSeconds(server.Url());
        if (p <= 0 || q <= 0)
        {
            if (q <= 0)
                g_why = "the product's upload failed";
            state.SkipWithError(g_why.c_str());
            return;
        }
        plain.push_back(p);
        product.push_back(q);
        state.SetIterationTime(q);
    }
    g_plain = Median(plain);
    g_product = Median(product);
    g_rounds = int(plain.size());
    state.counters["plain_s"] = g_plain;
    state.counters["product_s"] = g_product;
    state.counters["ratio"] = g_product / g_plain;
}

BENCHMARK(BM_Rfc2217Upload)->Iterations(11)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_rounds > 0)
    {
        const double wire = 1.0 * kBlocks * (5 + 3 + kBlockBytes + 1) * 10 / kRate;
        std::printf("\n%d blocks of %d bytes through ser2net (RFC 2217) at %d bit/s, median of %d runs:\n",
                    kBlocks, kBlockBytes, kRate, g_rounds);
        std::printf("  plain RFC 2217 loop   %7.3f s\n", g_plain);
        std::printf("  COSLProtocol          %7.3f s\n", g_product);
        std::printf("  wire time             %7.3f s\n", wire);
        std::printf("  ratio %.3f (goal at most 1.03)\n", g_product / g_plain);
    }
    return 0;
}
