// The receive assembler and pauses on the line: the characters of one telegram follow each other
// without a pause, so a chunk that comes after a pause longer than the character time-out cannot
// belong to the telegram in hand. The partial telegram is dropped (with its own error text) and the
// chunk is read from Idle, so noise that looked like the start of a long telegram no longer
// swallows the answers after it.

#include "link/tlsosi2.h"
#include "recordinglink.h"
#include "tests/common/testutil.h"
#include "transport/baudrate.h"

#include <QtTest>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{
const std::string kPauseError =
    "error CTlsOsi2::AssemblyError: Character time-out inside a telegram, partial telegram discarded";

// A recorder that hands chunks to the assembler with arrival times of the test's choosing.
class TimedLink : public CRecordingLink
{
public:
    // Feeds one chunk as if it had been read `at` after the start.
    void Feed(const std::string& hex, std::chrono::milliseconds at) { Assemble(Hex(hex), m_start + at); }

private:
    const Clock::time_point m_start = Clock::now();
};

// The callback and error lines of a log, without trace records.
std::vector<std::string> Outcome(const std::vector<std::string>& events)
{
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e.rfind("trace", 0) != 0)
            out.push_back(e);
    return out;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
} // namespace

class TestTlsOsi2Pause : public QObject
{
    Q_OBJECT

private slots:
    void characterTimeoutFigure();
    void pausesBetweenChunks_data();
    void pausesBetweenChunks();
    void answerAfterNoiseBurstOnTheLine();
};

// The character time-out lies well below the 100 ms response time-out and well above the time one
// character takes at the slowest rate the link runs at (2400 bit/s, 11 bits with parity: 4.6 ms).
void TestTlsOsi2Pause::characterTimeoutFigure()
{
    const auto timeout = CTlsOsi2::kCharacterTimeout;
    const double characterMs = 11 * 1000.0 / 2400;
    QVERIFY(timeout <= 100ms / 3);
    QVERIFY(timeout.count() >= 5 * characterMs);
}

void TestTlsOsi2Pause::pausesBetweenChunks_data()
{
    const long t = CTlsOsi2::kCharacterTimeout.count();
    QTest::addColumn<QStringList>("chunks"); // "ms:hex" arrival time and bytes
    QTest::addColumn<QStringList>("outcome");
    QTest::newRow("telegram bytewise with short gaps is delivered")
        << QStringList{"0:10", "5:0B", "10:05", "15:10", "20:16"} << QStringList{"short 0B 05"};
    QTest::newRow("gap just under the time-out keeps the telegram")
        << QStringList{"0:10 0B", QString("%1:05 10 16").arg(t)} << QStringList{"short 0B 05"};
    QTest::newRow("gap over the time-out discards it; the rest is read from Idle")
        << QStringList{"0:10 0B", QString("%1:10 0B 05 10 16").arg(t + 1)}
        << QStringList{QString::fromStdString(kPauseError), "short 0B 05"};
    QTest::newRow("noise with a large length, then an answer after a pause")
        << QStringList{"0:68 F0 F0 68 53", "60:10 0B 01 0C 16"}
        << QStringList{QString::fromStdString(kPauseError), "short 0B 01"};
    QTest::newRow("noise, then an acknowledge after a pause")
        << QStringList{"0:68 F0", "60:E5"} << QStringList{QString::fromStdString(kPauseError), "ack"};
    QTest::newRow("a pause in Idle is no error")
        << QStringList{"0:E5", "500:E5", "1000:10 0B 05 10 16"} << QStringList{"ack", "ack", "short 0B 05"};
    QTest::newRow("the time counts from the last chunk, not the telegram's start")
        << QStringList{"0:68 04", QString("%1:04 68").arg(t - 1), QString("%1:53 01").arg(2 * t - 2),
                       QString("%1:AA BB B9 16").arg(3 * t - 3)}
        << QStringList{"long 53 01 [AA BB]"};
    QTest::newRow("a telegram completed at the end of a chunk leaves nothing to time out")
        << QStringList{"0:10 0B 05 10 16", "400:10 0B 06 11 16"} << QStringList{"short 0B 05", "short 0B 06"};
}

// Chunks within the character time-out of each other continue the telegram in hand; a later chunk
// discards it with the pause's own error text and is assembled from Idle.
void TestTlsOsi2Pause::pausesBetweenChunks()
{
    QFETCH(QStringList, chunks);
    QFETCH(QStringList, outcome);
    TimedLink link;
    for (const QString& chunk : chunks)
    {
        const int colon = chunk.indexOf(':');
        link.Feed(chunk.mid(colon + 1).toStdString(), std::chrono::milliseconds(chunk.left(colon).toInt()));
    }
    QStringList got;
    for (const auto& line : Outcome(link.Events()))
        got << QString::fromStdString(line);
    QCOMPARE(got, outcome);
}

// Over a real line: a noise burst holding 0x68 and a large length, then 60 ms later a valid answer,
// which must be delivered (before, it was taken as the body of the "telegram" the noise began).
void TestTlsOsi2Pause::answerAfterNoiseBurstOnTheLine()
{
    for (int round = 0; round < 5; ++round)
    {
        PtyPair pty;
        QVERIFY(pty.ok());
        CRecordingLink link;
        QVERIFY(link.OpenLink(pty.slavePath(), BAUD_115200));
        QVERIFY(pty.write(Hex("68 F0 F0 68 53 01 00")));
        std::this_thread::sleep_for(60ms);
        QVERIFY(pty.write(Hex("10 0B 01 0C 16")));
        bool delivered = false;
        for (int i = 0; i < 300 && !delivered; ++i)
        {
            delivered = Contains(link.Events(), "short 0B 01");
            if (!delivered)
                std::this_thread::sleep_for(10ms);
        }
        QVERIFY2(delivered, "the answer after the noise was not delivered");
        const auto outcome = Outcome(link.Events());
        QCOMPARE(outcome, (std::vector<std::string>{kPauseError, "short 0B 01"}));
        link.Close();
    }
}

QTEST_GUILESS_MAIN(TestTlsOsi2Pause)
#include "tst_tlsosi2_pause.moc"
