// Soak of CZELDevice against the simulated device over a pseudo-terminal: the device drops a tenth
// of its answers, noise lands on the line, and commands come from a thread of their own. The link
// must always recover, no exchange may go out more than five times, and no second telegram may be
// sent while another still awaits its answer. A few hundred exchanges; 2,500 in the long run.

#include "livedevice.h"
#include "sim/zelsimulator.h"
#include "transport/baudrate.h"

#include <QtTest>

#include <atomic>
#include <random>

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

class TestZelDeviceSoak : public QObject
{
    Q_OBJECT

private slots:
    void lossyNoisyLineWithConcurrentCommands();
};

// Thousands of exchanges over a lossy, noisy line with commands from another thread: the link
// always comes back, each exchange is sent at most five times, and telegrams never overlap.
void TestZelDeviceSoak::lossyNoisyLineWithConcurrentCommands()
{
    const long target = LongRun() ? 2500 : 200;
    ZelSimulator sim;
    LiveDevice dev;
    dev.onLinkState = [&dev](bool up)
    {
        if (!up)
            return;
        dev.AssignOSI7Address(1, 4, 1); // as the bridge does on link-up, on the reader thread
        for (unsigned code = 0; code < 5; ++code)
            dev.QueueRequest(code);
    };
    QVERIFY(sim.Start());
    sim.SetDropRatio(0.10, 20261218);
    QVERIFY(dev.OpenLink(sim.SlavePath(), BAUD_115200));
    const auto started = std::chrono::steady_clock::now();
    dev.Connect(1, 1);

    std::atomic<bool> stop{false};
    std::atomic<long> accepted{0}, refused{0}, noiseBursts{0};
    std::thread noise(
        [&]
        {
            std::mt19937 rng(5);
            while (!stop)
            {
                std::this_thread::sleep_for(Ms(200 + rng() % 400));
                ZelSimBytes bytes(1 + rng() % 8);
                for (auto& b : bytes)
                    b = static_cast<std::uint8_t>(rng());
                sim.SendNoise(bytes);
                ++noiseBursts;
            }
        });
    std::thread commands(
        [&]
        {
            std::mt19937 rng(9);
            while (!stop)
            {
                bool ok = false;
                bool tried = true;
                switch (rng() % 12)
                {
                case 0:
                    ok = dev.SetSetpoint(Osi7::kImageRed + static_cast<int>(rng() % 4), Osi7::kImageStateOn);
                    break;
                case 1:
                    ok = dev.SetSetpoint(Osi7::kImageYellow,
                                         static_cast<int>(CZELDevice::FlashingStateCode(1000)));
                    break;
                case 2:
                    ok = dev.SetIntensityLevel(rng() % 2 == 0);
                    break;
                case 3:
                    ok = dev.RequestCurrentMeters();
                    break;
                case 4:
                    ok = dev.SyncFlashers(true, rng() % 2 == 0, 12, 0); // broadcast or to the device
                    break;
                case 5:
                    dev.QueueRequest(rng() % 6); // 5 is no request code and is dropped
                    tried = false;
                    break;
                default: // a pause, so that the device gets polled and its answers come back
                    tried = false;
                    break;
                }
                if (tried)
                    (ok ? accepted : refused)++;
                std::this_thread::sleep_for(Ms(rng() % 300));
            }
        });

    const auto budget = Ms(60000 + target * 200);
    const bool reached = dev.WaitFor([&] { return dev.answers >= target; }, budget);
    stop = true;
    commands.join();
    noise.join();
    sim.SetDropRatio(0.0, 1);
    // Let the link settle on the clean line: it must be, or come, up.
    const bool upAtEnd =
        dev.WaitFor([&] { return !dev.linkEvents.empty() && dev.linkEvents.back().up; }, 20s);
    const double seconds =
        std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - started).count() / 1000.0;

    const ZelSimSnapshot s = sim.Snapshot();
    const auto events = dev.Books([&] { return dev.linkEvents; });
    long losses = 0;
    long maxOutageMs = 0;
    for (std::size_t i = 1; i < events.size(); ++i)
    {
        if (events[i].up || !events[i - 1].up)
            continue;
        ++losses;
        // Every loss is followed by the link coming up again.
        std::size_t j = i + 1;
        while (j < events.size() && !events[j].up)
            ++j;
        QVERIFY2(j < events.size(), "the link did not come back after a loss");
        maxOutageMs = std::max<long>(
            maxOutageMs,
            static_cast<long>(std::chrono::duration_cast<Ms>(events[j].at - events[i].at).count()));
    }
    const long answers = dev.Books([&] { return dev.answers; });
    const long framesSent = dev.Books([&] { return dev.framesSent; });
    const long broadcasts = dev.Books([&] { return dev.broadcastsSent; });
    const long overlaps = dev.Books([&] { return dev.overlaps; });
    const int maxSends = dev.Books([&] { return dev.maxSends; });
    const long telegrams = dev.Books([&] { return static_cast<long>(dev.telegrams.size()); });
    qInfo("device: polls %d, user data %d, answers queued %zu, pending %d, telegrams executed %zu, malformed "
          "%d",
          s.polls, s.userData, s.answers.size(), s.pendingAnswers, s.telegrams.size(), s.malformedTelegrams);
    qInfo("soak: %.1f s, %ld exchanges answered, %ld frames sent, %ld broadcasts, %ld OSI 7 telegrams "
          "received, "
          "%d answers dropped by the device, %d bad frames at the device, %d repetitions seen by the device, "
          "%ld noise bursts, %ld link losses (longest outage %ld ms), commands %ld accepted / %ld refused, "
          "most transmissions of one exchange %d, overlapping telegrams %ld",
          seconds, answers, framesSent, broadcasts, telegrams, s.answersDropped, s.badFrames, s.repetitions,
          noiseBursts.load(), losses, maxOutageMs, accepted.load(), refused.load(), maxSends, overlaps);

    QVERIFY2(reached, qPrintable(QString("only %1 of %2 exchanges").arg(answers).arg(target)));
    QVERIFY(upAtEnd);
    QVERIFY(s.answersDropped > 0); // the faults were really there
    QVERIFY(accepted > 0);
    QVERIFY(maxSends <= 5);
    QCOMPARE(overlaps, 0L);
}

QTEST_GUILESS_MAIN(TestZelDeviceSoak)
#include "tst_zeldevice_soak.moc"
