// CZELDevice and its locks: no upward operation and no write to the port runs while the device holds
// a lock, so a receiver may do what it likes (close the port, call back in) without a deadlock, and
// a line that takes nothing stalls no caller. Deterministic cases drive the entry points directly;
// the others run over a real pseudo-terminal.

#include "device/zeldevice.h"
#include "manualclockdevice.h"
#include "tests/common/ft12frames.h"
#include "tests/common/testutil.h"
#include "transport/baudrate.h"

#include <QtTest>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{
long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Records every upward call and write to the port, and checks at each whether another thread could
// take the device's locks at that moment. The procedure runs on a clock of its own; the timer
// threads' expiries are dropped and the test fires expiries itself.
class ProbingDevice : public ManualClockDevice
{
public:
    ~ProbingDevice() override
    {
        Shutdown();
        for (auto& f : m_stuck)
            f.wait();
    }

    bool Tx(const ByteVector& bytes) override
    {
        Note("tx " + ToHex(bytes));
        return true;
    }
    void OnTraceOSI2(int layer, int direction, int kind, unsigned firstByte, unsigned secondByte, bool bPRM,
                     bool bFCBorACD, bool bFCVorDFC, const std::string& function, unsigned address,
                     unsigned checksum, const ByteVector& userData) override
    {
        Note(std::string("osi2 ") + (direction == kTraceSent ? "tx " : "rx ") + function);
    }
    void OnTraceOSI7(int layer, int direction, int length, const std::string& functionGroup,
                     const std::string& applicationId, int jobNumber, int blockCount,
                     const ByteVector& data) override
    {
        Note(std::string("osi7 ") + (direction == kTraceSent ? "tx " : "rx ") + applicationId + " job " +
             std::to_string(jobNumber));
    }
    void LinkStateChanged(bool bLinkUp) override { Note(bLinkUp ? "link up" : "link down"); }
    void OnTelegram(const ByteVector& userData) override { Note("telegram " + ToHex(userData)); }

    std::vector<std::string> log;
    std::vector<std::string> locked; // calls during which another thread could not take a lock

private:
    void Note(const std::string& what)
    {
        log.push_back(what);
        if (!locked.empty())
            return; // one hit tells enough; each would wait a second
        // IsLinkUp takes the link lock, IsRequestPending the device lock.
        auto probe = std::async(std::launch::async, [this] { return IsLinkUp() || IsRequestPending(); });
        if (probe.wait_for(1s) != std::future_status::ready)
        {
            locked.push_back(what);
            m_stuck.push_back(std::move(probe)); // it finishes once the lock is left
        }
    }
    std::vector<std::future<bool>> m_stuck;
};

// A device on a real port whose link-down report can close the port, as the upgrade sequence does.
class ClosingDevice : public CZELDevice
{
public:
    ~ClosingDevice() override { Shutdown(); }
    void OnAck() override
    {
        ++acks;
        CZELDevice::OnAck();
    }
    void LinkStateChanged(bool bLinkUp) override
    {
        if (!bLinkUp && closeOnLinkDown)
            Close();
    }
    std::atomic<long> acks{0};
    std::atomic<bool> closeOnLinkDown{false};
};

// Fills the pseudo-terminal's queue towards the master side, which nobody reads.
bool FillLine(const std::string& slavePath)
{
    const int fd = ::open(slavePath.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<std::uint8_t> block(4096, 0x55);
    long total = 0;
    for (;;)
    {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n > 0)
            total += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    ::close(fd);
    return total > 0;
}
} // namespace

class TestZelDeviceLocks : public QObject
{
    Q_OBJECT

private slots:
    void upwardCallsAndWritesRunWithoutLocks();
    void closeFromLinkDownReportWhileAnswersArrive();
    void fullLineStallsNoCaller();
};

// Every upward call and every write to the port happens with the device's locks free, in the order
// the link procedure decided them: the trace before its frame, a received telegram before the
// request its answer lets out.
void TestZelDeviceLocks::upwardCallsAndWritesRunWithoutLocks()
{
    ProbingDevice dev;
    dev.Connect(1, 3);
    dev.OnShortFrame(0x0B, 1);
    dev.OnAck();
    dev.OnAck();
    dev.ExpirePoll(250);
    QVERIFY(dev.SetSetpoint(107, 1)); // waits for the answer to the poll in hand
    dev.OnLongFrame(0x08, 1, Hex("00 07 04 85 07 01 02 03 37"));
    for (int i = 0; i < 5; ++i)
        dev.ExpireResponse(100); // four repetitions, then the link is lost
    dev.Disconnect();

    const std::string request = Ft12::UserData(true, 1, "00 0A 04 05 01 01 05 03 37 01 6B 01");
    std::vector<std::string> expected{
        "link down",
        "osi2 tx RQS",
        "tx 10 49 01 4A 16", // Connect
        "osi2 tx RES0",
        "tx 10 40 01 41 16", // status answered
        "osi2 tx RQD3",
        "tx 10 78 01 79 16", // reset acknowledged
        "link up",           // first poll acknowledged
        "osi2 tx RQD3",
        "tx 10 58 01 59 16", // poll time
        "osi7 rx Command reply job 7",
        "telegram 00 07 04 85 07 01 02 03 37", // the answer...
        "osi7 tx Command job 1",
        "osi2 tx D",
        "tx " + request, // ...lets the request out
    };
    for (int i = 0; i < 4; ++i)
    {
        expected.push_back("osi2 tx D");
        expected.push_back("tx " + request);
    }
    expected.push_back("link down"); // link loss
    expected.push_back("link down"); // Disconnect
    QCOMPARE(dev.log, expected);
    QCOMPARE(dev.locked, std::vector<std::string>{});
}

// The reproduction of a deadlock: while the peer keeps sending 0xE5 (the reader thread keeps entering
// the link procedure), Disconnect's link-down report closes the port, which waits for the reader
// thread. Disconnect must return every time.
void TestZelDeviceLocks::closeFromLinkDownReportWhileAnswersArrive()
{
    for (int round = 0; round < 30; ++round)
    {
        PtyPair pty;
        QVERIFY(pty.ok());
        ClosingDevice dev;
        QVERIFY(dev.OpenLink(pty.slavePath(), BAUD_115200));
        dev.Connect(1, 1);

        std::atomic<bool> flooding{true};
        std::thread peer(
            [&]
            {
                const ByteVector acks(256, 0xE5);
                std::uint8_t sink[4096];
                while (flooding)
                {
                    if (::write(pty.master(), acks.data(), acks.size()) < 0 && errno == EAGAIN)
                        std::this_thread::sleep_for(1ms);
                    while (::read(pty.master(), sink, sizeof sink) > 0)
                    {
                    }
                }
            });
        const auto waitStart = Clock::now();
        while (dev.acks < 200 && MsSince(waitStart) < 5000)
            std::this_thread::sleep_for(1ms);
        QVERIFY(dev.acks >= 200);

        dev.closeOnLinkDown = true;
        std::atomic<bool> returned{false};
        std::thread owner(
            [&]
            {
                dev.Disconnect();
                returned = true;
            });
        const auto disconnectStart = Clock::now();
        while (!returned && MsSince(disconnectStart) < 10000)
            std::this_thread::sleep_for(1ms);
        if (!returned)
            qFatal("round %d: Disconnect did not return within 10 s (deadlock)", round);
        owner.join();
        flooding = false;
        peer.join();
        QVERIFY(!dev.IsOpen());
    }
}

// A peer that never reads: the kernel's queue is full. Connect and Disconnect return at once
// (within 100 ms), also while the timer threads keep trying to send repetitions.
void TestZelDeviceLocks::fullLineStallsNoCaller()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    QVERIFY(FillLine(pty.slavePath()));
    ClosingDevice dev;
    QVERIFY(dev.OpenLink(pty.slavePath(), BAUD_115200));
    for (int wait : {150, 250, 520})
    {
        auto start = Clock::now();
        dev.Connect(1, 1);
        const long long connectMs = MsSince(start);
        QVERIFY2(connectMs < 100, qPrintable(QString("Connect took %1 ms").arg(connectMs)));
        std::this_thread::sleep_for(std::chrono::milliseconds(wait)); // repetitions run meanwhile
        start = Clock::now();
        dev.Disconnect();
        const long long disconnectMs = MsSince(start);
        QVERIFY2(disconnectMs < 100, qPrintable(QString("Disconnect took %1 ms").arg(disconnectMs)));
    }
    QVERIFY(dev.Close());
}

QTEST_GUILESS_MAIN(TestZelDeviceLocks)
#include "tst_zeldevice_locks.moc"
