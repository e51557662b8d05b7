// The capture decoder gives the trace table's rows for captured packets: table rows per level for
// known telegrams, and, in a session of the bridge with the simulated device, the same rows as the
// bridge's trace signals made into rows by the window's formatter. The Wireshark dissector shipped
// with Sarvik gives the same fields under tshark, and flags a wrong checksum.

#include "../capture/pcapngblocks.h"
#include "capture/capturesink.h"
#include "capture/pcapngwriter.h"
#include "device/bridge/zeldevicebridge.h"
#include "sim/zelsimulator.h"
#include "tests/common/ft12frames.h"
#include "tests/common/testutil.h"
#include "trace/capturedecoder.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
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

// A session of the bridge with the simulated device: the five cyclic requests after link-up and
// their answers, with the packets the device handed to its sink and the bridge's trace rows made
// into rows by the formatter. Null when the session could not be held.
std::shared_ptr<SessionRecorder> RecordSession(QObject* context)
{
    QSettings settings;
    settings.clear();
    ZelSimulator sim;
    if (!sim.Start())
        return nullptr;
    auto session = std::make_shared<SessionRecorder>();
    CZELDeviceBridge bridge;
    const QDateTime t;
    QObject::connect(
        &bridge, &CZELDeviceBridge::TraceAsync, context,
        [&](bool in, QString data)
        { session->Row(CTraceRowFormatter::kLevelRaw, CTraceRowFormatter::RawRow(in, t, data)); },
        Qt::DirectConnection);
    QObject::connect(
        &bridge, &CZELDeviceBridge::TraceOSI2, context,
        [&](bool in, QString type, int osi3, int length, bool prm, bool b1, bool b2, QString function,
            int address, int checksum, QString data)
        {
            session->Row(CTraceRowFormatter::kLevelOsi2,
                         CTraceRowFormatter::Osi2Row(in, t, type, osi3, length, prm, b1, b2, function,
                                                     address, checksum, data));
        },
        Qt::DirectConnection);
    QObject::connect(
        &bridge, &CZELDeviceBridge::TraceOSI7, context,
        [&](bool in, int length, QString fg, QString app, int job, int blocks, QString data)
        {
            session->Row(CTraceRowFormatter::kLevelOsi7,
                         CTraceRowFormatter::Osi7Row(in, t, length, fg, app, job, blocks, data));
        },
        Qt::DirectConnection);
    bridge.SetCaptureSink(session);
    if (!bridge.OpenDevice(QString::fromStdString(sim.SlavePath()), 115200))
        return nullptr;
    bridge.Connect(1, 1);
    // The address assignment, the five cyclic requests and their answers (the queued link-up slot
    // needs the event loop).
    const auto enough = [&]
    {
        std::lock_guard<std::mutex> guard(session->lock);
        return session->rows[CTraceRowFormatter::kLevelOsi7].size() >= 12;
    };
    QDeadlineTimer deadline(20000);
    while (!enough() && !deadline.hasExpired())
        QTest::qWait(20);
    bridge.Disconnect();
    bridge.Shutdown();
    return enough() ? session : nullptr;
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
    void dissectorFieldsEqualTheTraceTable();
    void dissectorFlagsUnknownDirectionAndTrailingBytes();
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
    const std::shared_ptr<SessionRecorder> session = RecordSession(this);
    QVERIFY(session);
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

void TestCaptureDecoder::dissectorFieldsEqualTheTraceTable()
{
    // tshark with the dissector gives, frame by frame, the trace table's OSI 2 and OSI 7 columns for a
    // session's capture, and flags the wrong checksum of a crafted frame (and nothing else).
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty())
        QSKIP("tshark is not installed (scripts/setup.sh installs it)");
    const std::shared_ptr<SessionRecorder> session = RecordSession(this);
    QVERIFY(session);
    std::vector<CapturePacket> packets;
    {
        std::lock_guard<std::mutex> guard(session->lock);
        packets = session->packets;
    }
    // A received status answer with a wrong checksum, noise, and the same answer whole.
    packets.push_back(Packet(Capture::kReceived, "10 0B 01 0D 16"));
    packets.push_back(Packet(Capture::kReceived, "00 FF", "Data stream out of sync"));
    packets.push_back(Packet(Capture::kReceived, "10 0B 01 0C 16"));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("session.pcapng"));
    CaptureInterface iface;
    iface.device = "/dev/pts/1";
    const ByteVector bytes = CPcapngWriter::EncodeFile(iface, packets);
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())),
             qint64(bytes.size()));
    out.close();

    // The OSI 2 columns after Direction and Timestamp, then the OSI 7 ones, then the checksum's flags.
    const QStringList fields = {
        "sarvik.direction",   "sarvik.frametype",   "sarvik.osi3",         "sarvik.length",
        "sarvik.prm",         "sarvik.fcb",         "sarvik.fcv",          "sarvik.acd",
        "sarvik.dfc",         "sarvik.function",    "sarvik.address",      "sarvik.checksum",
        "sarvik.data",        "sarvik.osi7.length", "sarvik.osi7.fg_text", "sarvik.osi7.app_text",
        "sarvik.osi7.job",    "sarvik.osi7.blocks", "sarvik.osi7.data",    "sarvik.checksum.ok",
        "_ws.expert.message",
    };
    QStringList args = {
        "-n",     "-X",          "lua_script:" SARVIK_SOURCE_DIR "/resources/wireshark/sarvik.lua",
        "-r",     file,          "-T",
        "fields", "-E",          "separator=/t",
        "-E",     "occurrence=a"};
    for (const QString& field : fields)
        args << "-e" << field;
    QProcess process;
    // A home of its own: no personal plugin (an installed copy of the dissector) is loaded beside the script.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.path());
    process.setProcessEnvironment(env);
    process.start(tshark, args);
    QVERIFY(process.waitForFinished(60000));
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(process.exitCode() == 0, qPrintable(errors));
    QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QCOMPARE(lines.size(), int(packets.size()));

    CCaptureDecoder osi2(CTraceRowFormatter::kLevelOsi2);
    CCaptureDecoder osi7(CTraceRowFormatter::kLevelOsi7);
    int osi2Rows = 0;
    int osi7Rows = 0;
    for (std::size_t i = 0; i < packets.size(); ++i)
    {
        const QStringList got = lines[int(i)].split(QLatin1Char('\t'));
        QCOMPARE(got.size(), fields.size());
        const QString where = QStringLiteral("frame %1: %2").arg(i + 1).arg(lines[int(i)]);
        const QList<TraceRow> rows2 = osi2.Rows(packets[i]);
        const QList<TraceRow> rows7 = osi7.Rows(packets[i]);
        QCOMPARE(got[0],
                 packets[i].direction == Capture::kReceived ? QStringLiteral("RX") : QStringLiteral("TX"));
        if (!rows2.isEmpty())
        {
            // Columns 2.. of the table; the dissector leaves out the bits of the other direction ("-").
            QStringList table = rows2[0].fields.mid(2);
            QStringList dissected = got.mid(1, 12);
            for (QString& cell : dissected)
                if (cell.isEmpty())
                    cell = QStringLiteral("-");
            for (QString& cell : table)
                if (cell.isEmpty())
                    cell = QStringLiteral("-");
            QVERIFY2(dissected == table, qPrintable(where + "\n  table: " + table.join('|')));
            ++osi2Rows;
        }
        if (!rows7.isEmpty())
        {
            const QStringList table = rows7[0].fields.mid(2);
            QVERIFY2(got.mid(13, 6) == table, qPrintable(where + "\n  table: " + table.join('|')));
            ++osi7Rows;
        }
        else if (rows2.isEmpty() || packets[i].bytes.size() < 9)
        {
            QVERIFY2(got[14].isEmpty(), qPrintable(where));
        }
        const bool wrongChecksum = i == packets.size() - 3;
        QCOMPARE(got[20].contains(QStringLiteral("Wrong checksum")), wrongChecksum);
        if (wrongChecksum)
            QCOMPARE(got[19], QStringLiteral("0"));
        else if (!rows2.isEmpty() && packets[i].bytes.size() > 1)
            QCOMPARE(got[19], QStringLiteral("1"));
    }
    QVERIFY(osi2Rows >= 30);
    QVERIFY(osi7Rows >= 11);
    QVERIFY(lines[int(packets.size()) - 2].contains(QStringLiteral("Unreadable bytes")));
}

void TestCaptureDecoder::dissectorFlagsUnknownDirectionAndTrailingBytes()
{
    // A packet without epb_flags is not shown as received: its direction is unknown ("?", with a
    // warning) and its fields are read by the PRM bit; bytes after a complete telegram are flagged.
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty())
        QSKIP("tshark is not installed (scripts/setup.sh installs it)");
    const std::uint64_t ts = 1766125000000000;
    // 1: a request (PRM set) without flags; 2: an answer (PRM clear) without flags; 3: a received
    // status answer followed by two more bytes; 4: the same answer whole.
    using namespace PcapngBlocks;
    const ByteVector file = Cat({SectionHeader(), Interface(), Packet(0, ts, Hex(Ft12::RequestStatus()), -1),
                                 Packet(0, ts + 1, Hex(Ft12::StatusOfLink()), -1),
                                 Packet(0, ts + 2, Hex(Ft12::StatusOfLink() + " E5 E5"), 1),
                                 Packet(0, ts + 3, Hex(Ft12::StatusOfLink()), 1)});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("flags.pcapng"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(reinterpret_cast<const char*>(file.data()), qint64(file.size())), qint64(file.size()));
    out.close();
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.path());
    process.setProcessEnvironment(env);
    process.start(tshark, {"-n", "-X", "lua_script:" SARVIK_SOURCE_DIR "/resources/wireshark/sarvik.lua",
                           "-r", path, "-T", "fields", "-E", "separator=/t", "-E", "occurrence=a", "-e",
                           "sarvik.direction", "-e", "sarvik.function", "-e", "_ws.expert.message"});
    QVERIFY(process.waitForFinished(60000));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    const QStringList lines =
        QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    const auto field = [&lines](int frame, int column)
    { return lines[frame].split(QLatin1Char('\t')).value(column); };
    QCOMPARE(field(0, 0), QStringLiteral("?"));
    QVERIFY2(field(0, 2).contains(QStringLiteral("received or sent")), qPrintable(lines[0]));
    QCOMPARE(field(1, 0), QStringLiteral("?"));
    // Read by the PRM bit: the request's function is the primary's, the answer's the secondary's.
    CCaptureDecoder osi2(CTraceRowFormatter::kLevelOsi2);
    QCOMPARE(field(0, 1), osi2.Rows(Packet(Capture::kSent, Ft12::RequestStatus())).value(0).fields.value(10));
    QCOMPARE(field(1, 1),
             osi2.Rows(Packet(Capture::kReceived, Ft12::StatusOfLink())).value(0).fields.value(10));
    QCOMPARE(field(2, 0), QStringLiteral("RX"));
    QVERIFY2(field(2, 2).contains(QStringLiteral("2 bytes after the end of the telegram")),
             qPrintable(lines[2]));
    QCOMPARE(field(3, 0), QStringLiteral("RX"));
    QVERIFY2(field(3, 2).isEmpty(), qPrintable(lines[3]));
}

QTEST_GUILESS_MAIN(TestCaptureDecoder)
#include "tst_capturedecoder.moc"
