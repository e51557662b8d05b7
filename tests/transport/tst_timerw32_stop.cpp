// CTimerW32::Stop called from the timer's own callback: the timer stops, and the object may be
// destroyed as soon as the callback has returned (or by the callback itself) without its thread
// touching it afterwards. The destroyed object's memory is overwritten, so a thread that still uses
// it trips over garbage (and AddressSanitizer reports it).

#include "transport/timerw32.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

using namespace std::chrono_literals;

namespace
{
// A timer whose callback is a test's function; it counts its expiries.
class ScriptedTimer : public CTimerW32
{
public:
    explicit ScriptedTimer(std::function<void(ScriptedTimer&)> onExpiry) : m_onExpiry(std::move(onExpiry)) {}
    ~ScriptedTimer() override { Stop(); }
    void OnTimer() override
    {
        ++expiries;
        m_onExpiry(*this);
    }
    std::atomic<int> expiries{0};

private:
    std::function<void(ScriptedTimer&)> m_onExpiry;
};

// Storage whose contents are overwritten after the object in it is destroyed.
struct PoisonedStorage
{
    alignas(ScriptedTimer) unsigned char bytes[sizeof(ScriptedTimer)];
    ScriptedTimer* Make(std::function<void(ScriptedTimer&)> onExpiry)
    {
        return new (bytes) ScriptedTimer(std::move(onExpiry));
    }
    void Destroy(ScriptedTimer* timer)
    {
        timer->~ScriptedTimer();
        std::memset(bytes, 0xA5, sizeof bytes);
    }
};

// A one-shot signal between threads.
class Flag
{
public:
    void Set()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_set = true;
        m_changed.notify_all();
    }
    bool Wait(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, timeout, [&] { return m_set; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_set = false;
};
} // namespace

class TestTimerW32Stop : public QObject
{
    Q_OBJECT
private slots:
    void stopFromCallbackStopsTheTimer();
    void destructorWaitsForTheCallbackThatStopped();
    void destroyedRightAfterTheCallback();
    void destroyedByItsOwnCallback();
};

// Stop inside the callback stops the timer: Start is refused afterwards and nothing runs again.
void TestTimerW32Stop::stopFromCallbackStopsTheTimer()
{
    Flag stopped;
    bool startAfterStop = true;
    ScriptedTimer timer(
        [&](ScriptedTimer& t)
        {
            t.Stop();
            startAfterStop = t.Start(0);
            stopped.Set();
        });
    QVERIFY(timer.Start(0));
    QVERIFY(stopped.Wait(3s));
    QTest::qWait(100);
    QVERIFY(!startAfterStop);
    QVERIFY(!timer.Start(0));
    QVERIFY(!timer.Restart());
    QTest::qWait(50);
    QCOMPARE(timer.expiries.load(), 1);
}

// A destructor on another thread that comes while the callback, having called Stop, still runs
// returns only after the callback has returned.
void TestTimerW32Stop::destructorWaitsForTheCallbackThatStopped()
{
    for (int round = 0; round < 5; ++round)
    {
        Flag stopped;
        std::atomic<bool> finished{false};
        PoisonedStorage storage;
        ScriptedTimer* timer = storage.Make(
            [&](ScriptedTimer& t)
            {
                t.Stop();
                stopped.Set();
                std::this_thread::sleep_for(100ms);
                finished = true;
            });
        QVERIFY(timer->Start(0));
        QVERIFY(stopped.Wait(3s));
        storage.Destroy(timer);
        QVERIFY(finished.load());
    }
}

// Destroyed on another thread the moment its callback (which called Stop) returns: the timer
// thread does not touch the object afterwards.
void TestTimerW32Stop::destroyedRightAfterTheCallback()
{
    for (int round = 0; round < 50; ++round)
    {
        Flag stopped;
        PoisonedStorage storage;
        ScriptedTimer* timer = storage.Make(
            [&](ScriptedTimer& t)
            {
                t.Stop();
                stopped.Set();
            });
        QVERIFY(timer->Start(0));
        QVERIFY(stopped.Wait(3s));
        storage.Destroy(timer);
        std::this_thread::sleep_for(2ms); // the timer thread's last steps meet the overwritten object
    }
}

// The callback stops its timer and destroys it itself; the thread ends without touching it.
void TestTimerW32Stop::destroyedByItsOwnCallback()
{
    for (int round = 0; round < 50; ++round)
    {
        Flag destroyed;
        PoisonedStorage storage;
        ScriptedTimer* timer = storage.Make(
            [&](ScriptedTimer& t)
            {
                // The closure lives in the timer: take what it refers to before destroying it.
                Flag& done = destroyed;
                PoisonedStorage& place = storage;
                t.Stop();
                place.Destroy(&t);
                done.Set();
            });
        QVERIFY(timer->Start(0));
        QVERIFY(destroyed.Wait(3s));
        std::this_thread::sleep_for(2ms);
    }
}

QTEST_GUILESS_MAIN(TestTimerW32Stop)
#include "tst_timerw32_stop.moc"
