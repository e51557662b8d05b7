// The framing layer's capture hooks: every telegram with its bytes as they were on the line, in
// both directions, and every run of bytes the assembler discarded, with the reason, in line order.

#include "link/tlsosi2.h"
#include "recordinglink.h"
#include "tests/common/ft12frames.h"
#include "tests/common/testutil.h"

#include <QtTest>

#include <string>
#include <vector>

using EventList = std::vector<std::string>;
Q_DECLARE_METATYPE(std::vector<long>)

namespace
{
// A recorder that also writes the capture hooks' calls, and feeds chunks at chosen arrival times.
class CCapturingLink : public CRecordingLink
{
public:
    void OnCaptureTelegram(int direction, const ByteVector& frame) override
    {
        Record(std::string("capture ") + (direction == kTraceReceived ? "rx" : "tx") + " [" + ToHex(frame) +
               "]");
    }
    void OnCaptureUnreadable(const ByteVector& bytes, const char* reason,
                             Clock::time_point firstArrival) override
    {
        Record("unreadable [" + ToHex(bytes) + "] " + reason);
        arrivals.push_back(firstArrival);
    }
    void Feed(const ByteVector& chunk, std::chrono::milliseconds at) { Assemble(chunk, m_start + at); }
    // The arrivals handed with the unreadable runs, in milliseconds after the link was made.
    std::vector<long> ArrivalsMs() const
    {
        std::vector<long> out;
        for (const Clock::time_point& at : arrivals)
            out.push_back(static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(at - m_start).count()));
        return out;
    }

    std::vector<Clock::time_point> arrivals; // of each unreadable run, in order

    // The capture lines only.
    EventList Captures() const
    {
        // rfind with position 0 can match only at the start of a line, so it works as a
        // starts-with test. The log's order is kept.
        EventList out;
        for (const std::string& e : Events())
            if (e.rfind("capture", 0) == 0 || e.rfind("unreadable", 0) == 0)
                out.push_back(e);
        return out;
    }

private:
    // Taken once per link, so the gap between two Feed calls is exactly the difference of their
    // `at` values.
    const Clock::time_point m_start = Clock::now();
};

// The expected line for a received telegram. Going through Hex and ToHex gives the bytes the same
// spelling as the recorder's, whatever spacing the test data uses.
std::string Rx(const std::string& hex)
{
    return "capture rx [" + ToHex(Hex(hex)) + "]";
}
std::string Bad(const std::string& hex, const std::string& reason)
{
    return "unreadable [" + ToHex(Hex(hex)) + "] " + reason;
}
const std::string kSync = "Data stream out of sync";
} // namespace

class TestTlsOsi2Capture : public QObject
{
    Q_OBJECT
private slots:
    void received_data();
    void received();
    void captureComesBeforeTraceAndCallback();
    void sentTelegramsAreCaptured();
    void pauseDiscardsThePartialTelegram();
    void unreadableBytesCarryTheirArrival_data();
    void unreadableBytesCarryTheirArrival();
    void unreadableBytesWithoutArrivalAreStampedNow();
};

void TestTlsOsi2Capture::received_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QStringList>("captures");
    const std::string answer = Ft12::Answer(1, "00 07 04 85 01 01 02 03 37");
    QTest::newRow("ack") << QStringList{"E5"} << QStringList{Rx("E5").c_str()};
    QTest::newRow("fixed length") << QStringList{"10 0B 05 10 16"}
                                  << QStringList{Rx("10 0B 05 10 16").c_str()};
    // The lambda is called on the spot and splits the answer into one chunk per byte; the capture
    // must still be a single packet, so bytes have to be kept across chunks.
    QTest::newRow("variable length, one byte per chunk") << [&]
    {
        QStringList bytes;
        for (const std::uint8_t b : Hex(answer))
            bytes << QString::fromStdString(ToHex({b}));
        return bytes;
    }() << QStringList{Rx(answer).c_str()};
    QTest::newRow("two telegrams in one chunk")
        << QStringList{"E5 10 0B 05 10 16"} << QStringList{Rx("E5").c_str(), Rx("10 0B 05 10 16").c_str()};
    QTest::newRow("noise before a telegram is one packet")
        << QStringList{"00 FF 3C 10 0B 05 10 16"}
        << QStringList{Bad("00 FF 3C", kSync).c_str(), Rx("10 0B 05 10 16").c_str()};
    // A run of noise is not held back for the next chunk, so one run split over two chunks gives
    // two packets.
    QTest::newRow("noise at a chunk's end is handed over with the chunk")
        << QStringList{"00 FF", "3C E5"}
        << QStringList{Bad("00 FF", kSync).c_str(), Bad("3C", kSync).c_str(), Rx("E5").c_str()};
    // 0B + 05 = 10, so 11 fails. The discarded run ends with the checksum byte, and 16 is then
    // read from Idle, where it starts no telegram.
    QTest::newRow("wrong checksum: the frame up to it, then the end byte as noise")
        << QStringList{"10 0B 05 11 16 E5"}
        << QStringList{Bad("10 0B 05 11", "Wrong checksum").c_str(), Bad("16", kSync).c_str(),
                       Rx("E5").c_str()};
    QTest::newRow("end byte missing")
        << QStringList{"10 0B 05 10 17"}
        << QStringList{Bad("10 0B 05 10 17", "Telegram end byte missing").c_str()};
    QTest::newRow("too much data for L = 2")
        << QStringList{"68 02 02 68 53 01 56 16"}
        << QStringList{
               Bad("68 02 02 68 53 01 56", "Effective numer of data bytes does not match header").c_str(),
               Bad("16", kSync).c_str()};
    // The checksum fits (08 + 01 + AA = B3). The capture must show both 03 and 04, which a frame
    // rebuilt from one length would lose.
    QTest::newRow("differing length indicators: delivered with the bytes as they came")
        << QStringList{"68 03 04 68 08 01 AA B3 16"} << QStringList{Rx("68 03 04 68 08 01 AA B3 16").c_str()};
    // Outside a telegram E5 is an acknowledge; here it counts towards the length and the checksum
    // (08 + 01 + E5 = EE, carry dropped).
    QTest::newRow("E5 inside a telegram is a data byte")
        << QStringList{"68 03 03 68 08 01 E5 EE 16"} << QStringList{Rx("68 03 03 68 08 01 E5 EE 16").c_str()};
}

void TestTlsOsi2Capture::received()
{
    // Each received telegram is one packet of its bytes; discarded bytes are packets with their reason.
    QFETCH(QStringList, chunks);
    QFETCH(QStringList, captures);
    // A new link for each row, so no partial telegram or log line carries over.
    CCapturingLink link;
    for (const QString& chunk : chunks)
    {
        ByteVector bytes = Hex(chunk.toStdString());
        link.OnRxData(bytes);
    }
    EventList expected;
    for (const QString& c : captures)
        expected.push_back(c.toStdString());
    QCOMPARE(link.Captures(), expected);
}

void TestTlsOsi2Capture::captureComesBeforeTraceAndCallback()
{
    // A received telegram is captured before it is traced and handed up.
    CCapturingLink link;
    ByteVector bytes = Hex("10 0B 05 10 16");
    link.OnRxData(bytes);
    const EventList events = link.Events();
    // QCOMPARE leaves the function on failure, so the indexes below are valid.
    QCOMPARE(events.size(), std::size_t(3));
    QCOMPARE(events[0], Rx("10 0B 05 10 16"));
    QVERIFY2(events[1].rfind("trace 12 rx", 0) == 0, events[1].c_str());
    QCOMPARE(events[2], std::string("short 0B 05"));
}

void TestTlsOsi2Capture::sentTelegramsAreCaptured()
{
    // A sent telegram is captured with its bytes before it is traced and written to the port.
    CCapturingLink link;
    QVERIFY(link.TxShort(0x49, 1));
    QVERIFY(link.TxLong(0x53, 1, Hex("00 01 AA")));
    // Empty user data is refused with false and must log nothing; the count of six, three lines
    // for each accepted telegram, proves it.
    QVERIFY(!link.TxLong(0x53, 1, ByteVector()));
    const EventList events = link.Events();
    QCOMPARE(events.size(), std::size_t(6));
    QCOMPARE(events[0], std::string("capture tx [10 49 01 4A 16]"));
    QVERIFY(events[1].rfind("trace 12 tx", 0) == 0);
    QCOMPARE(events[2], std::string("tx 10 49 01 4A 16"));
    // L is 05: control, address and three data bytes. The checksum is 53 + 01 + 00 + 01 + AA = FF.
    QCOMPARE(events[3], std::string("capture tx [68 05 05 68 53 01 00 01 AA FF 16]"));
    QVERIFY(events[4].rfind("trace 12 tx", 0) == 0);
    QCOMPARE(events[5], std::string("tx 68 05 05 68 53 01 00 01 AA FF 16"));
}

void TestTlsOsi2Capture::pauseDiscardsThePartialTelegram()
{
    // A telegram cut by a pause longer than the character time-out is captured as unreadable bytes.
    CCapturingLink link;
    // Only a header, so the assembler is left waiting for the body.
    link.Feed(Hex("68 05 05 68"), std::chrono::milliseconds(1000));
    // The gap is 200 ms. Without the discard, E5 would be taken into the open telegram instead of
    // being read from Idle as an acknowledge.
    link.Feed(Hex("E5"), std::chrono::milliseconds(1200));
    QCOMPARE(link.Captures(),
             (EventList{Bad("68 05 05 68", "Character time-out inside a telegram"), Rx("E5")}));
}

void TestTlsOsi2Capture::unreadableBytesCarryTheirArrival_data()
{
    // Chunks as "ms:hex", and the unreadable runs with the arrival handed along with each.
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QStringList>("captures");
    QTest::addColumn<std::vector<long>>("arrivalsMs");
    QTest::newRow("noise: its own chunk")
        << QStringList{"100:00 FF", "150:3C E5"}
        << QStringList{Bad("00 FF", kSync).c_str(), Bad("3C", kSync).c_str(), Rx("E5").c_str()}
        << std::vector<long>{100, 150};
    QTest::newRow("cut by a pause: the chunk its start came in, not the one after the pause")
        << QStringList{"1000:68 05 05 68", "1450:E5"}
        << QStringList{Bad("68 05 05 68", "Character time-out inside a telegram").c_str(), Rx("E5").c_str()}
        << std::vector<long>{1000};
    QTest::newRow("cut by a pause after several chunks: the first of them")
        << QStringList{"1000:68 05", "1010:05 68", "1020:08", "1500:10 0B 05 10 16"}
        << QStringList{Bad("68 05 05 68 08", "Character time-out inside a telegram").c_str(),
                       Rx("10 0B 05 10 16").c_str()}
        << std::vector<long>{1000};
    QTest::newRow("wrong checksum in a later chunk: the chunk of the start character")
        << QStringList{"200:00 10 0B", "220:05 11 16"}
        << QStringList{Bad("00", kSync).c_str(), Bad("10 0B 05 11", "Wrong checksum").c_str(),
                       Bad("16", kSync).c_str()}
        << std::vector<long>{200, 200, 220};
    QTest::newRow("start character after noise in one chunk: both that chunk's")
        << QStringList{"300:AA 10 0B", "310:05 10 17"}
        << QStringList{Bad("AA", kSync).c_str(), Bad("10 0B 05 10 17", "Telegram end byte missing").c_str()}
        << std::vector<long>{300, 300};
}

void TestTlsOsi2Capture::unreadableBytesCarryTheirArrival()
{
    // Each unreadable run is handed over with the arrival of the chunk that held its first byte.
    QFETCH(QStringList, chunks);
    QFETCH(QStringList, captures);
    QFETCH(std::vector<long>, arrivalsMs);
    CCapturingLink link;
    for (const QString& chunk : chunks)
    {
        const QStringList parts = chunk.split(':');
        link.Feed(Hex(parts[1].toStdString()), std::chrono::milliseconds(parts[0].toLong()));
    }
    EventList expected;
    for (const QString& c : captures)
        expected.push_back(c.toStdString());
    QCOMPARE(link.Captures(), expected);
    QCOMPARE(link.ArrivalsMs(), arrivalsMs);
}

void TestTlsOsi2Capture::unreadableBytesWithoutArrivalAreStampedNow()
{
    // Bytes handed over with no arrival time (not from the reader thread) carry the moment of the call.
    CCapturingLink link;
    const auto before = std::chrono::steady_clock::now();
    ByteVector noise = Hex("00 FF");
    link.OnRxData(noise);
    const auto after = std::chrono::steady_clock::now();
    QCOMPARE(link.arrivals.size(), std::size_t(1));
    QVERIFY(link.arrivals[0] >= before);
    QVERIFY(link.arrivals[0] <= after);
}

// Runs the tests without a GUI application. The moc file is included after it because the Q_OBJECT
// class is declared in this source file.
QTEST_GUILESS_MAIN(TestTlsOsi2Capture)
#include "tst_tlsosi2capture.moc"
