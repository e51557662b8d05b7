// One-shot timers with their own threads, the re-entrant lock, and destruction while threads run.

#include "tests/common/ft12frames.h"
#include "tests/common/testutil.h"
#include "transport/asyncw32.h"
#include "transport/baudrate.h"
#include "transport/criticalsectionw32.h"
#include "transport/timerw32.h"

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace
{
// Counts expiries and remembers when and on which thread they ran.
class CountingTimer : public CTimerW32
{
public:
    ~CountingTimer() override { Stop(); }
    void OnTimer() override
    {
        {
            std::lock_guard<std::mutex> g(m);
            times.push_back(SteadyClock::now());
            thread = std::this_thread::get_id();
        }
        cv.notify_all();
        if (onExpiry)
            onExpiry(*this);
    }
    bool waitCount(std::size_t n, std::chrono::milliseconds timeout = 3s)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, timeout, [&] { return times.size() >= n; });
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> g(m);
        return times.size();
    }
    std::function<void(CountingTimer&)> onExpiry;
    std::mutex m;
    std::condition_variable cv;
    std::vector<SteadyClock::time_point> times;
    std::thread::id thread;
};

long long MsSince(SteadyClock::time_point start, SteadyClock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count();
}

// A port with a timer, in the shape of the protocol classes: both threads call into the most-derived
// object, which must stop them first when it goes.
class BusyStack : public CAsyncW32, public CTimerW32
{
public:
    ~BusyStack() override
    {
        CTimerW32::Stop();
        Close();
        alive = false;
    }
    void OnRxData(ByteVector& bytes) override
    {
        if (!alive)
            std::abort(); // called into an object whose destructor already ran
        received += bytes.size();
        CTimerW32::Start(0);
    }
    void OnError(const std::string&) override {}
    void OnTimer() override
    {
        if (!alive)
            std::abort(); // called into an object whose destructor already ran
        ++expiries;
        Tx(Hex(Ft12::Poll(false)));
        CTimerW32::Start(1);
    }
    std::atomic<bool> alive{true};
    std::atomic<std::size_t> received{0};
    std::atomic<int> expiries{0};
};
} // namespace

class TestTimerW32 : public QObject
{
    Q_OBJECT
private slots:
    void startZeroExpiresOnceAtOnce();
    void startNegativeRefusedAndKeepsArming();
    void secondStartReplacesDueTime();
    void cancelIdleSucceedsAndCancelArmedSuppresses();
    void restartUsesStoredDuration();
    void rearmFromCallbackChains();
    void stopWaitsForRunningCallback();
    void destroyWhileTimersFireAndBytesArrive();
    void lockIsReentrantAndExclusive();
};

void TestTimerW32::startZeroExpiresOnceAtOnce()
{
    // Start(0) runs OnTimer promptly, once, on the timer's own thread.
    CountingTimer timer;
    auto start = SteadyClock::now();
    QVERIFY(timer.Start(0));
    QVERIFY(timer.waitCount(1));
    QVERIFY(MsSince(start, timer.times[0]) < 1000);
    QTest::qWait(100);
    QCOMPARE(timer.count(), std::size_t(1));
    QVERIFY(timer.thread != std::this_thread::get_id());
}

void TestTimerW32::startNegativeRefusedAndKeepsArming()
{
    // Start(-1) is refused and leaves an armed timer armed with its due time.
    CountingTimer timer;
    auto start = SteadyClock::now();
    QVERIFY(timer.Start(150));
    QVERIFY(!timer.Start(-1));
    QVERIFY(timer.waitCount(1));
    QVERIFY(MsSince(start, timer.times[0]) >= 140);
    // Idle and refused: nothing runs.
    QVERIFY(!timer.Start(-1));
    QTest::qWait(200);
    QCOMPARE(timer.count(), std::size_t(1));
}

void TestTimerW32::secondStartReplacesDueTime()
{
    // Two starts in quick succession give one expiry, at the second due time.
    CountingTimer timer;
    auto start = SteadyClock::now();
    QVERIFY(timer.Start(50));
    QVERIFY(timer.Start(300));
    QVERIFY(timer.waitCount(1));
    QVERIFY2(MsSince(start, timer.times[0]) >= 290, "expired at the first due time");
    QTest::qWait(200);
    QCOMPARE(timer.count(), std::size_t(1));
}

void TestTimerW32::cancelIdleSucceedsAndCancelArmedSuppresses()
{
    // Cancel on an idle timer succeeds; cancelling an armed one means nothing runs.
    CountingTimer timer;
    QVERIFY(timer.Cancel());
    QVERIFY(timer.Start(100));
    QVERIFY(timer.Cancel());
    QTest::qWait(250);
    QCOMPARE(timer.count(), std::size_t(0));
}

void TestTimerW32::restartUsesStoredDuration()
{
    // Restart after an expiry arms the timer again with the same duration.
    CountingTimer timer;
    QVERIFY(timer.Start(120));
    QVERIFY(timer.waitCount(1));
    auto second = SteadyClock::now();
    QVERIFY(timer.Restart());
    QVERIFY(timer.waitCount(2));
    QVERIFY(MsSince(second, timer.times[1]) >= 110);
    // Restart on a never-started timer is Start(0).
    CountingTimer fresh;
    QVERIFY(fresh.Restart());
    QVERIFY(fresh.waitCount(1));
}

void TestTimerW32::rearmFromCallbackChains()
{
    // Start from inside OnTimer re-arms the timer: the protocols chain their waits this way.
    CountingTimer timer;
    timer.onExpiry = [](CountingTimer& t)
    {
        if (t.count() < 5)
            t.Start(10);
    };
    QVERIFY(timer.Start(10));
    QVERIFY(timer.waitCount(5));
    QTest::qWait(100);
    QCOMPARE(timer.count(), std::size_t(5));
}

void TestTimerW32::stopWaitsForRunningCallback()
{
    // Stop returns only after a running callback finished; nothing runs afterwards.
    std::atomic<bool> inside{false}, finished{false};
    CountingTimer timer;
    timer.onExpiry = [&](CountingTimer& t)
    {
        inside = true;
        std::this_thread::sleep_for(200ms);
        t.Start(0); // re-arming during Stop must not bring the thread back
        finished = true;
    };
    QVERIFY(timer.Start(0));
    QTRY_VERIFY(inside.load());
    timer.Stop();
    QVERIFY(finished.load());
    QTest::qWait(100);
    QCOMPARE(timer.count(), std::size_t(1));
    QVERIFY(!timer.Start(0)); // a stopped timer stays stopped
    timer.Stop();             // twice is harmless
}

void TestTimerW32::destroyWhileTimersFireAndBytesArrive()
{
    // Destroying a stack while its timer fires and bytes arrive never calls into a dead object.
    for (int round = 0; round < 20; ++round)
    {
        PtyPair pty;
        QVERIFY(pty.ok());
        std::atomic<bool> feeding{true};
        std::thread feeder(
            [&]
            {
                while (feeding)
                {
                    pty.write(Hex("E5 E5 E5 E5"));
                    pty.readUntilQuiet(0ms, 1ms);
                }
            });
        auto stack = std::make_unique<BusyStack>();
        QVERIFY(stack->Open(pty.slavePath()));
        QVERIFY(stack->ConfigurePort(BAUD_115200, 1, 0, 1));
        stack->CTimerW32::Start(0);
        QTRY_VERIFY(stack->received > 0 && stack->expiries > 0);
        stack.reset();
        feeding = false;
        feeder.join();
    }
}

void TestTimerW32::lockIsReentrantAndExclusive()
{
    // The holder may enter again; another thread cannot take the lock until it is left as often.
    CCriticalSectionW32 lock;
    lock.Enter();
    lock.Enter();
    QVERIFY(lock.TryEnter());
    auto tryFromOther = [&]
    {
        bool got = false;
        std::thread(
            [&]
            {
                got = lock.TryEnter();
                if (got)
                    lock.Leave();
            })
            .join();
        return got;
    };
    QVERIFY(!tryFromOther());
    lock.Leave();
    lock.Leave();
    QVERIFY(!tryFromOther());
    lock.Leave();
    QVERIFY(tryFromOther());
}

QTEST_GUILESS_MAIN(TestTimerW32)
#include "tst_timerw32.moc"
