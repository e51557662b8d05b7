// The capture decoder gives the trace table's rows for captured packets: table rows per level for
// known telegrams, and, in a session of the bridge with the simulated device, the same rows as the
// bridge's trace signals made into rows by the window's formatter.

#include "capture/capturesink.h"
#include "device/bridge/zeldevicebridge.h"
#include "sim/zelsimulator.h"
#include "tests/common/ft12frames.h"
#include "tests/common/testutil.h"
#include "trace/capturedecoder.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <mutex>

namespace
{
CapturePacket Packet(int direction, const std::string& hex, const std::string& problem = {})
{
    CapturePacket p;
    p.timestampUs = 1766125805123456; // 2026-12-19 06:30:05.123456 UTC
    p.direction = direction;
    p.bytes = Hex(hex);
    p.problem = problem;
    return p;
}

// The fields after direction and time, joined by "|"; rows joined by newlines.
QString Fields(const QList<TraceRow>& rows)
{
    QStringList out;
    for (const TraceRow& row : rows)
        out << (row.fields.mid(0, 1) + row.fields.mid(2)).join(QLatin1Char('|'));
    return out.join(QLatin1Char('\n'));
}

// Packets the device handed to its sink, and the rows its trace signals became, per level.
class SessionRecorder : public CCaptureSink
{
public:
    void OnCapturePacket(const CapturePacket& packet) override
    {
        std::lock_guard<std::mutex> guard(lock);
        packets.push_back(packet);
    }
    void Row(int level, const QStringList& row)
    {
        std::lock_guard<std::mutex> guard(lock);
        rows[level].push_back(row);
    }
    std::mutex lock;
    std::vector<CapturePacket> packets;
    std::vector<QStringList> rows[3];
};

// The rows' texts without the time column, keeping only one direction.
QStringList WithoutTime(const std::vector<QStringList>& rows, const QString& direction)
{
    QStringList out;
    for (const QStringList& row : rows)
        if (row.value(0) == direction)
            out << (row.mid(0, 1) + row.mid(2)).join(QLatin1Char('|'));
    return out;
}
} // namespace

class TestCaptureDecoder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void rows_data();
    void rows();
    void repeatedRequestIsOneOsi7Row();
    void timeColumnIsThePacketsLocalTime();
    void sessionRowsEqualTheBridgesTrace();
};

void TestCaptureDecoder::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    qputenv("TZ", "UTC");
    tzset();
}

void TestCaptureDecoder::rows_data()
{
    QTest::addColumn<CapturePacket>("packet");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("fields");
    const int raw = CTraceRowFormatter::kLevelRaw;
    const int osi2 = CTraceRowFormatter::kLevelOsi2;
    const int osi7 = CTraceRowFormatter::kLevelOsi7;
    const std::string reply = "00 0A 04 85 07 01 05 03 37 01 6C 02";
    QTest::newRow("poll sent, OSI 2: FCB and FCV shown, ACD and DFC dashes")
        << Packet(Capture::kSent, "10 78 05 7D 16") << osi2 << "TX|Short|0|0|1|1|1|-|-|RQD3|5|125|";
    QTest::newRow("ack received, OSI 2")
        << Packet(Capture::kReceived, "E5") << osi2 << "RX|Acknowledge|0|0|0|-|-|0|0||0|0|";
    QTest::newRow("status received, OSI 2: S1, ACD and DFC")
        << Packet(Capture::kReceived, "10 3B 01 3C 16") << osi2 << "RX|Short|0|0|0|-|-|1|1|S1|1|60|";
    QTest::newRow("received function 3 is invalid") << Packet(Capture::kReceived, "10 03 01 04 16") << osi2
                                                    << "RX|Short|0|0|0|-|-|0|0|Invalid Function !|1|4|";
    QTest::newRow("user data received, OSI 2: OSI 3 header and data")
        << Packet(Capture::kReceived, Ft12::Answer(1, reply)) << osi2
        << "RX|Long|0|10|0|-|-|0|0|D|1|" +
               QString::number((0x08 + 1 + 0x0A + 4 + 0x85 + 7 + 1 + 5 + 3 + 0x37 + 1 + 0x6C + 2) & 0xFF) +
               "|" + QString::fromStdString(reply);
    QTest::newRow("user data received, OSI 7") << Packet(Capture::kReceived, Ft12::Answer(1, reply)) << osi7
                                               << "RX|10|Signal|Command reply|7|1|05 03 37 01 6C 02";
    QTest::newRow("request sent, OSI 7")
        << Packet(Capture::kSent, Ft12::UserData(true, 1, "00 07 04 15 0C 01 02 03 37")) << osi7
        << "TX|7|Signal|Command status request|12|1|02 03 37";
    QTest::newRow("broadcast sent, OSI 7")
        << Packet(Capture::kSent, Ft12::Broadcast(false, "00 08 04 05 0D 01 03 FF 83 02")) << osi7
        << "TX|8|Signal|Command|13|1|03 FF 83 02";
    QTest::newRow("unknown group and application, OSI 7")
        << Packet(Capture::kReceived, Ft12::Answer(1, "00 05 09 00 01 01 00")) << osi7
        << "RX|5|unknown (9)|unknown (0)|1|1|00";
    QTest::newRow("poll at OSI 7: no row") << Packet(Capture::kSent, "10 78 05 7D 16") << osi7 << "";
    QTest::newRow("ack at OSI 7: no row") << Packet(Capture::kReceived, "E5") << osi7 << "";
    QTest::newRow("poll, raw") << Packet(Capture::kSent, "10 78 05 7D 16") << raw << "TX|10 78 05 7D 16";
    QTest::newRow("noise, raw: its bytes")
        << Packet(Capture::kReceived, "00 FF 3C", "Data stream out of sync") << raw << "RX|00 FF 3C";
    QTest::newRow("noise, OSI 2: no row")
        << Packet(Capture::kReceived, "00 FF 3C", "Data stream out of sync") << osi2 << "";
    QTest::newRow("broken frame, OSI 2: no row")
        << Packet(Capture::kReceived, "10 0B 01 0D", "Wrong checksum") << osi2 << "";
    QTest::newRow("wrong checksum without a comment, OSI 2: no row")
        << Packet(Capture::kReceived, "10 0B 01 0D 16") << osi2 << "";
    QTest::newRow("two telegrams in one packet, OSI 2: no row")
        << Packet(Capture::kReceived, "E5 E5") << osi2 << "";
}

void TestCaptureDecoder::rows()
{
    // A packet gives the row the trace table shows at the level, or none where the table has none.
    QFETCH(CapturePacket, packet);
    QFETCH(int, level);
    QFETCH(QString, fields);
    CCaptureDecoder decoder(level);
    const QList<TraceRow> rows = decoder.Rows(packet);
    QCOMPARE(Fields(rows), fields);
    for (const TraceRow& row : rows)
    {
        QCOMPARE(row.key,
                 packet.direction == Capture::kReceived ? QStringLiteral("rx") : QStringLiteral("tx"));
        QCOMPARE(row.fields.size(), CTraceRowFormatter::ColumnTitles(level).size());
    }
}

void TestCaptureDecoder::repeatedRequestIsOneOsi7Row()
{
    // A request repeated after a time-out (same bytes) is one OSI 7 row and two OSI 2 rows.
    const CapturePacket request =
        Packet(Capture::kSent, Ft12::UserData(true, 1, "00 07 04 15 0C 01 02 03 37"));
    CCaptureDecoder osi7(CTraceRowFormatter::kLevelOsi7);
    CCaptureDecoder osi2(CTraceRowFormatter::kLevelOsi2);
    QCOMPARE(osi7.Rows(request).size(), 1);
    QCOMPARE(osi7.Rows(request).size(), 0);
    QCOMPARE(osi2.Rows(request).size(), 1);
    QCOMPARE(osi2.Rows(request).size(), 1);
    // After another frame the same bytes are a new request again.
    QCOMPARE(osi7.Rows(Packet(Capture::kSent, "10 58 01 59 16")).size(), 0);
    QCOMPARE(osi7.Rows(request).size(), 1);
    osi7.Reset();
    QCOMPARE(osi7.Rows(request).size(), 1);
}

void TestCaptureDecoder::timeColumnIsThePacketsLocalTime()
{
    // The time column shows the packet's time stamp in local time to the millisecond.
    CCaptureDecoder decoder(CTraceRowFormatter::kLevelRaw);
    const QList<TraceRow> rows = decoder.Rows(Packet(Capture::kReceived, "E5"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].fields.value(1), QStringLiteral("06:30:05.123"));
    QCOMPARE(rows[0].stamp.toMSecsSinceEpoch(), qint64(1766125805123));
}

void TestCaptureDecoder::sessionRowsEqualTheBridgesTrace()
{
    // In a session against the simulated device, the decoder's rows of the captured packets are the rows
    // the bridge's trace signals give through the formatter, at the OSI 2 and OSI 7 levels, in order per
    // direction; at the raw level the rows' bytes are the bytes the bridge traced.
    QSettings settings;
    settings.clear();
    ZelSimulator sim;
    QVERIFY(sim.Start());
    auto session = std::make_shared<SessionRecorder>();
    {
        CZELDeviceBridge bridge;
        const QDateTime t;
        connect(
            &bridge, &CZELDeviceBridge::TraceAsync, this,
            [&](bool in, QString data)
            { session->Row(CTraceRowFormatter::kLevelRaw, CTraceRowFormatter::RawRow(in, t, data)); },
            Qt::DirectConnection);
        connect(
            &bridge, &CZELDeviceBridge::TraceOSI2, this,
            [&](bool in, QString type, int osi3, int length, bool prm, bool b1, bool b2, QString function,
                int address, int checksum, QString data)
            {
                session->Row(CTraceRowFormatter::kLevelOsi2,
                             CTraceRowFormatter::Osi2Row(in, t, type, osi3, length, prm, b1, b2, function,
                                                         address, checksum, data));
            },
            Qt::DirectConnection);
        connect(
            &bridge, &CZELDeviceBridge::TraceOSI7, this,
            [&](bool in, int length, QString fg, QString app, int job, int blocks, QString data)
            {
                session->Row(CTraceRowFormatter::kLevelOsi7,
                             CTraceRowFormatter::Osi7Row(in, t, length, fg, app, job, blocks, data));
            },
            Qt::DirectConnection);
        bridge.SetCaptureSink(session);
        QVERIFY(bridge.OpenDevice(QString::fromStdString(sim.SlavePath()), 115200));
        bridge.Connect(1, 1);
        // The five cyclic requests after link-up and their answers.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&]
            {
                std::lock_guard<std::mutex> guard(session->lock);
                return session->rows[CTraceRowFormatter::kLevelOsi7].size() >= 12;
            }(),
            20000);
        bridge.Disconnect();
        bridge.Shutdown();
    }
    std::lock_guard<std::mutex> guard(session->lock);
    for (int level : {CTraceRowFormatter::kLevelOsi2, CTraceRowFormatter::kLevelOsi7})
    {
        CCaptureDecoder decoder(level);
        std::vector<QStringList> decoded;
        for (const CapturePacket& p : session->packets)
            for (const TraceRow& row : decoder.Rows(p))
                decoded.push_back(row.fields);
        for (const QString& direction : {QStringLiteral("RX"), QStringLiteral("TX")})
        {
            const QStringList fromCapture = WithoutTime(decoded, direction);
            const QStringList fromBridge = WithoutTime(session->rows[level], direction);
            QVERIFY2(fromBridge.size() >= 5,
                     qPrintable(QString::number(level) + direction + QString::number(fromBridge.size())));
            QCOMPARE(fromCapture, fromBridge);
        }
    }
    // Raw level: one row per packet; together the packets are the bytes of the raw trace.
    CCaptureDecoder raw(CTraceRowFormatter::kLevelRaw);
    for (const QString& direction : {QStringLiteral("RX"), QStringLiteral("TX")})
    {
        QStringList fromCapture;
        for (const CapturePacket& p : session->packets)
            for (const TraceRow& row : raw.Rows(p))
                if (row.fields.value(0) == direction)
                    fromCapture << row.fields.value(2);
        QStringList fromBridge;
        for (const QStringList& row : session->rows[CTraceRowFormatter::kLevelRaw])
            if (row.value(0) == direction)
                fromBridge << row.value(2);
        QCOMPARE(fromCapture.join(QLatin1Char(' ')), fromBridge.join(QLatin1Char(' ')));
    }
}

QTEST_GUILESS_MAIN(TestCaptureDecoder)
#include "tst_capturedecoder.moc"
