// CPU time of a connected, idle link: the device polls every 250 ms and nothing else happens. Only
// the threads the device starts (reader, response timer, poll timer) are counted, read from
// /proc/self/task/<tid>/schedstat; the simulator on the other side runs in this process but on a
// thread that existed before the device. It measures five seconds, a minute in the long run.

#include "livedevice.h"
#include "sim/zelsimulator.h"
#include "transport/baudrate.h"

#include <QtTest>

#include <dirent.h>

#include <fstream>
#include <set>

using namespace std::chrono_literals;

namespace
{
std::set<long> Tasks()
{
    std::set<long> tids;
    if (DIR* dir = ::opendir("/proc/self/task"))
    {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.')
                tids.insert(std::stol(e->d_name));
        ::closedir(dir);
    }
    return tids;
}

// Nanoseconds the task has run on a CPU (first field of schedstat).
long long CpuNs(long tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    long long ns = 0;
    in >> ns;
    return ns;
}

long long CpuNs(const std::set<long>& tids)
{
    long long sum = 0;
    for (long tid : tids)
        sum += CpuNs(tid);
    return sum;
}
} // namespace

class TestZelDeviceIdleCpu : public QObject
{
    Q_OBJECT

private slots:
    void idleLinkCostsUnderOnePercent();
};

// A connected idle link polling every 250 ms uses less than 1% of one core.
void TestZelDeviceIdleCpu::idleLinkCostsUnderOnePercent()
{
    ZelSimulator sim;
    QVERIFY(sim.Start());
    const std::set<long> before = Tasks();
    auto dev = std::make_unique<LiveDevice>();
    QVERIFY(dev->OpenLink(sim.SlavePath(), BAUD_9600));
    dev->Connect(1, 1);
    QVERIFY(dev->WaitLinkUp(3s));
    std::set<long> mine;
    for (long tid : Tasks())
        if (!before.count(tid))
            mine.insert(tid);
    QCOMPARE(mine.size(), std::size_t(3)); // reader, response timer, poll timer

    const int seconds = LongRun() ? 60 : 5;
    const int pollsBefore = sim.Snapshot().polls;
    const long long cpuBefore = CpuNs(mine);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long cpuNs = CpuNs(mine) - cpuBefore;
    const double wallNs = static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
            .count());
    const int polls = sim.Snapshot().polls - pollsBefore;
    const double share = 100.0 * static_cast<double>(cpuNs) / wallNs;
    qInfo("idle link: %d s, %d polls, device threads %.3f ms CPU = %.4f %% of one core", seconds, polls,
          static_cast<double>(cpuNs) / 1e6, share);
    QVERIFY(polls >= seconds * 3); // it really polled: about four per second
    QVERIFY2(share < 1.0, qPrintable(QString::number(share)));
    dev.reset();
}

QTEST_GUILESS_MAIN(TestZelDeviceIdleCpu)
#include "tst_zeldevice_idlecpu.moc"
