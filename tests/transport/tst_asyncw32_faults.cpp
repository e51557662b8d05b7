// The serial port when the line misbehaves: a peer that stops reading (the kernel's queue fills) and
// a peer that hangs up while the owner is still setting the line up. Over a real pseudo-terminal.

#include "tests/common/testutil.h"
#include "transport/asyncw32.h"
#include "transport/baudrate.h"

#include <QtTest>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr char kTxFailed[] = "CAsyncW32::Tx: Sending data failed";

class FaultPort : public CAsyncW32
{
public:
    ~FaultPort() override { Close(); }

    void OnRxData(ByteVector& bytes) override {}
    void OnError(const std::string& text) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_errors.push_back(text);
        m_changed.notify_all();
    }
    std::vector<std::string> Errors()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_errors;
    }
    bool WaitForError(const std::string& text, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(
            g, timeout, [&] { return std::find(m_errors.begin(), m_errors.end(), text) != m_errors.end(); });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_errors;
};

// A frame whose bytes tell its number and position, so a split or lost frame shows in the stream.
ByteVector NumberedFrame(int number, std::size_t size)
{
    ByteVector frame(size);
    for (std::size_t i = 0; i < size; ++i)
        frame[i] = static_cast<std::uint8_t>((number * 7 + i) & 0xFF);
    return frame;
}
} // namespace

class TestAsyncW32Faults : public QObject
{
    Q_OBJECT
private slots:
    void fullLineFailsAtOnceAndKeepsFramesWhole_data();
    void fullLineFailsAtOnceAndKeepsFramesWhole();
    void hangUpWhileTheOwnerSetsTheLine();
};

void TestAsyncW32Faults::fullLineFailsAtOnceAndKeepsFramesWhole_data()
{
    QTest::addColumn<int>("frameSize");
    QTest::newRow("longest telegram") << 261;
    QTest::newRow("odd size") << 97;
    QTest::newRow("larger than the kernel's buffer") << 100003;
}

// When the peer stops reading, Tx never waits for room: what the kernel cannot take is queued, and
// once the queue is full Tx fails at once with the port's error text. Every frame it accepted
// reaches the peer whole once it reads again, and nothing else does.
void TestAsyncW32Faults::fullLineFailsAtOnceAndKeepsFramesWhole()
{
    QFETCH(int, frameSize);
    PtyPair pty;
    QVERIFY(pty.ok());
    FaultPort port;
    QVERIFY(port.Open(pty.slavePath()));
    QVERIFY(port.ConfigurePort(BAUD_115200, 1, 0, 0));

    ByteVector accepted;
    int failures = 0;
    auto slowest = Clock::duration::zero();
    // Far more than the kernel and the queue hold; stop after a few refusals in a row.
    const int attempts =
        static_cast<int>(2 * CAsyncW32::kMaxQueuedBytes / static_cast<std::size_t>(frameSize));
    for (int n = 0; n < attempts && failures < 3; ++n)
    {
        const ByteVector frame = NumberedFrame(n, static_cast<std::size_t>(frameSize));
        const auto t0 = Clock::now();
        const bool ok = port.Tx(frame);
        slowest = std::max(slowest, Clock::now() - t0);
        if (ok)
        {
            accepted.insert(accepted.end(), frame.begin(), frame.end());
            failures = 0;
        }
        else
        {
            ++failures;
        }
    }
    QCOMPARE(failures, 3);
    QVERIFY2(slowest < 100ms,
             qPrintable(QString("a Tx took %1 ms")
                            .arg(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count())));
    QVERIFY(port.WaitForError(kTxFailed, 1s));

    // The peer reads again: exactly the accepted frames arrive, in order, none cut.
    ByteVector received = pty.read(accepted.size(), 60s);
    const ByteVector more = pty.readUntilQuiet(200ms, 2s);
    received.insert(received.end(), more.begin(), more.end());
    QCOMPARE(received.size(), accepted.size());
    QVERIFY(received == accepted);
    // And the line works as before.
    const ByteVector last = NumberedFrame(1, static_cast<std::size_t>(frameSize));
    QVERIFY(port.Tx(last));
    QVERIFY(pty.read(last.size(), 3s) == last);
}

// A hang-up right after the line was configured races the owner's SetRTS/SetDTR/ConfigurePort
// against the reader thread's handling of the hang-up; they must not share the descriptor unguarded
// (ThreadSanitizer watches this), and once the line is gone they fail and Close still returns.
void TestAsyncW32Faults::hangUpWhileTheOwnerSetsTheLine()
{
    for (int round = 0; round < 30; ++round)
    {
        PtyPair pty;
        QVERIFY(pty.ok());
        FaultPort port;
        QVERIFY(port.Open(pty.slavePath()));
        QVERIFY(port.ConfigurePort(BAUD_9600, 1, 0, 1));
        pty.closeMaster();
        const auto until = Clock::now() + 3s;
        bool vanished = false;
        while (!vanished && Clock::now() < until)
        {
            port.SetRTS(false);
            port.SetDTR(true);
            port.ConfigurePort(BAUD_9600, 1, 0, 1);
            vanished = port.WaitForError("CAsyncW32::ThreadProc: Device vanished, reception stopped", 0ms);
        }
        QVERIFY(vanished);
        // The line is gone: setting it up fails from now on, and so does sending.
        QVERIFY(!port.SetRTS(false));
        QVERIFY(!port.SetDTR(false));
        QVERIFY(!port.ConfigurePort(BAUD_9600, 1, 0, 1));
        QVERIFY(!port.Tx(Hex("10 49 01 4A 16")));
        QVERIFY(port.Close());
        QVERIFY(!port.IsOpen());
    }
}

QTEST_GUILESS_MAIN(TestAsyncW32Faults)
#include "tst_asyncw32_faults.moc"
