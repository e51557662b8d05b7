// The bootloader protocol: frame bytes, answer and time-out handling with retransmission, refusals,
// and the races between answers, time-outs and chained commands; over a real pseudo-terminal.

#include "tst_oslprotocol_support.h"

#include <QtTest>

#include <termios.h>

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace
{
// The commands a test row starts; the blocks are the two examples of the protocol's description.
enum Op
{
    Enquiry,
    EraseAA,
    EraseAB,
    Block0, // address 0x12345, data 01 02, 24-bit address mode
    Block1, // address 0x10000, data AA BB, 32-bit address mode
    Reset,
};

bool StartOp(COSLProtocol& osl, int op, std::uint32_t retries)
{
    switch (op)
    {
    case Enquiry:
        return osl.SendEnquiry(retries);
    case EraseAA:
        return osl.SendEraseAA(retries);
    case EraseAB:
        return osl.SendEraseAB(retries);
    case Block0:
        return osl.WriteBlock(0x12345, Hex("01 02"), 0, retries);
    case Block1:
        return osl.WriteBlock(0x10000, Hex("AA BB"), 1, retries);
    case Reset:
        return osl.ResetDevice();
    }
    return false;
}

// Columns op and frame: each command of the protocol and the bytes it goes out as.
void AddCommandRows()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("frame");

    QTest::newRow("enquiry is a bare 05") << int(Enquiry) << "05";
    QTest::newRow("erase AA") << int(EraseAA) << "02 00 AA 00 03";
    QTest::newRow("erase AB") << int(EraseAB) << "02 00 AB 00 03";
    QTest::newRow("reset") << int(Reset) << "02 00 CC 00 03";
    QTest::newRow("block 24-bit at 12345") << int(Block0) << "02 05 24 01 23 45 01 02 94 03";
    QTest::newRow("block 32-bit at 10000") << int(Block1) << "02 06 32 00 01 00 00 AA BB 9A 03";
}

QString HexOf(const ByteVector& bytes)
{
    return QString::fromStdString(ToHex(bytes));
}

long long MsSince(SteadyClock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}
} // namespace

class TestOslProtocol : public QObject
{
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void frameLengthLimits_data();
    void frameLengthLimits();
    void malformedRequests_data();
    void malformedRequests();
    void openPortLineSettings_data();
    void openPortLineSettings();
    void openPortFails_data();
    void openPortFails();
    void answers_data();
    void answers();
    void firstTransmissionRefused_data();
    void firstTransmissionRefused();
    void retransmissionRefused_data();
    void retransmissionRefused();
    void closedPortEndsPendingCommand();
    void staleExpiry_data();
    void staleExpiry();
    void timeoutAfterRefusal_data();
    void timeoutAfterRefusal();
    void secondCommandWhilePending();
    void lateBytesAfterReset();
    void chainFromResult();
    void answerRacesTimeout();
    void shutdownIsIdempotent();
    void answersMatchedToCommands_data();
    void answersMatchedToCommands();
};

void TestOslProtocol::frames_data()
{
    AddCommandRows();
}

void TestOslProtocol::frames()
{
    // Each command goes out as exactly these bytes, in one Tx call.
    QFETCH(int, op);
    QFETCH(QString, frame);
    RecordingOsl osl;
    QVERIFY(StartOp(osl, op, 0));
    const std::vector<ByteVector> sent = osl.frames();
    QCOMPARE(sent.size(), std::size_t(1));
    QCOMPARE(HexOf(sent[0]), frame);
}

void TestOslProtocol::frameLengthLimits_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("head");

    QTest::newRow("24-bit, payload of 255") << 0 << 252 << true << "02 FF 24 AB CD EF";
    QTest::newRow("24-bit, payload of 256") << 0 << 253 << false << "";
    QTest::newRow("32-bit, payload of 255") << 1 << 251 << true << "02 FF 32 89 AB CD EF";
    QTest::newRow("32-bit, payload of 256") << 1 << 252 << false << "";
    QTest::newRow("32-bit, 32 data bytes") << 1 << 32 << true << "02 24 32 89 AB CD EF";
    QTest::newRow("24-bit, no data bytes") << 0 << 0 << true << "02 03 24 AB CD EF";
}

void TestOslProtocol::frameLengthLimits()
{
    // A payload that fits the 8-bit length goes out with a zero-sum checksum; a longer one is refused.
    QFETCH(int, mode);
    QFETCH(int, dataLength);
    QFETCH(bool, accepted);
    QFETCH(QString, head);
    RecordingOsl osl;
    ByteVector data(static_cast<std::size_t>(dataLength));
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(0x02 + i * 7); // 02 and 03 among them: no escaping
    const std::uint32_t address = mode == 0 ? 0xABCDEF : 0x89ABCDEF;
    QCOMPARE(osl.WriteBlock(address, data, mode, 0), accepted);
    const std::vector<ByteVector> sent = osl.frames();
    if (!accepted)
    {
        QVERIFY(sent.empty());
        return;
    }
    QCOMPARE(sent.size(), std::size_t(1));
    const ByteVector& frame = sent[0];
    const std::size_t addressBytes = mode == 0 ? 3 : 4;
    QCOMPARE(frame.size(), addressBytes + data.size() + 5);
    QCOMPARE(HexOf(ByteVector(frame.begin(), frame.begin() + 3 + addressBytes)), head);
    QVERIFY(std::equal(data.begin(), data.end(), frame.begin() + 3 + addressBytes));
    unsigned sum = 0;
    for (std::size_t i = 3; i < frame.size() - 1; ++i) // payload and checksum
        sum += frame[i];
    QCOMPARE(sum % 256, 0u);
    QCOMPARE(frame.back(), std::uint8_t(0x03));
}

void TestOslProtocol::malformedRequests_data()
{
    QTest::addColumn<bool>("viaWriteBlock");
    QTest::addColumn<int>("command");  // SendFrame's command, or WriteBlock's address mode
    QTest::addColumn<uint>("address"); // WriteBlock only
    QTest::addColumn<QString>("payload");

    QTest::newRow("block command 24 without payload") << false << 0x24 << 0u << "";
    QTest::newRow("block command 32 without payload") << false << 0x32 << 0u << "";
    QTest::newRow("erase AA with payload") << false << 0xAA << 0u << "01";
    QTest::newRow("reset with payload") << false << 0xCC << 0u << "00";
    QTest::newRow("address mode 2") << true << 2 << 0x100u << "01";
    QTest::newRow("address mode -1") << true << -1 << 0x100u << "01";
    QTest::newRow("24-bit mode, address above 24 bits") << true << 0 << 0x1000000u << "01";
}

void TestOslProtocol::malformedRequests()
{
    // A malformed request sends nothing and leaves the protocol idle for the next command.
    QFETCH(bool, viaWriteBlock);
    QFETCH(int, command);
    QFETCH(uint, address);
    QFETCH(QString, payload);
    RecordingOsl osl;
    const ByteVector bytes = Hex(payload.toStdString());
    const bool ok = viaWriteBlock ? osl.WriteBlock(address, bytes, command, 0)
                                  : osl.SendFrame(static_cast<std::uint8_t>(command), bytes);
    QVERIFY(!ok);
    QVERIFY(osl.frames().empty());
    QVERIFY(osl.SendEnquiry(0));
    QCOMPARE(osl.frames().size(), std::size_t(1));
}

void TestOslProtocol::openPortLineSettings_data()
{
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<int>("speed");

    QTest::newRow("9600") << 6 << int(B9600);
    QTest::newRow("19200") << 7 << int(B19200);
    QTest::newRow("115200") << 10 << int(B115200);
}

void TestOslProtocol::openPortLineSettings()
{
    // OpenPort sets the baud id's rate, 8 data bits, one stop bit and no parity, whatever the line had.
    QFETCH(int, baudIndex);
    QFETCH(int, speed);
    PtyPair pty;
    QVERIFY(pty.ok());
    // Start from the TLS link's settings plus two stop bits, so every field has to change.
    termios before{};
    QCOMPARE(::tcgetattr(pty.master(), &before), 0);
    before.c_cflag = (before.c_cflag & ~(CSIZE | PARODD)) | CS7 | PARENB | CSTOPB;
    ::cfsetspeed(&before, B2400);
    QCOMPARE(::tcsetattr(pty.master(), TCSANOW, &before), 0);

    ProbeOsl osl;
    QVERIFY(osl.OpenPort(pty.slavePath(), baudIndex));
    termios after{};
    QCOMPARE(::tcgetattr(pty.master(), &after), 0); // a pty master reports its slave's settings
    QCOMPARE(int(::cfgetospeed(&after)), speed);
    QCOMPARE(int(after.c_cflag & CSIZE), int(CS8));
    QCOMPARE(int(after.c_cflag & PARENB), 0);
    QCOMPARE(int(after.c_cflag & CSTOPB), 0);
    QVERIFY(osl.SendEnquiry(0));
    QCOMPARE(HexOf(pty.read(1, 2s)), QString("05"));
}

void TestOslProtocol::openPortFails_data()
{
    QTest::addColumn<QString>("device");

    QTest::newRow("missing device") << "/dev/sarvik-no-such-device";
    QTest::newRow("opens, but is no terminal") << "/dev/null";
}

void TestOslProtocol::openPortFails()
{
    // An OpenPort that cannot open or configure the line leaves no port open: commands are then refused.
    QFETCH(QString, device);
    ProbeOsl osl;
    QVERIFY(!osl.OpenPort(device.toStdString(), 10));
    QVERIFY(!osl.IsOpen());
    QVERIFY(!osl.SendEnquiry(3));
    QVERIFY(!osl.ResetDevice());
    QTest::qWait(250);
    QCOMPARE(osl.log.count(), std::size_t(0));
}

void TestOslProtocol::answers_data()
{
    // answers: one per transmission the protocol makes; "" stays silent until the time-out, "@ms hex"
    // answers after a delay.
    QTest::addColumn<int>("op");
    QTest::addColumn<uint>("retries");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("periodMs");

    const QString block0 = "02 05 24 01 23 45 01 02 94 03";
    const QString block1 = "02 06 32 00 01 00 00 AA BB 9A 03";
    QTest::newRow("06 FF is an ACK") << int(Enquiry) << 0u << QStringList{"06 FF"} << "05"
                                     << "ACK" << 100;
    QTest::newRow("15 is a refusal, retries 0") << int(Enquiry) << 0u << QStringList{"15"} << "05"
                                                << "NAK" << 100;
    QTest::newRow("silence, retries 0") << int(Enquiry) << 0u << QStringList{""} << "05"
                                        << "TIMEOUT" << 100;
    QTest::newRow("three refusals then ACK, retries 3")
        << int(Block0) << 3u << QStringList{"15", "15", "15", "06"} << block0 << "ACK" << 1000;
    QTest::newRow("four refusals, retries 3")
        << int(Block1) << 3u << QStringList{"15", "15", "15", "15"} << block1 << "NAK" << 1000;
    QTest::newRow("four silences, retries 3") << int(Enquiry) << 3u << QStringList{"", "", "", ""} << "05"
                                              << "TIMEOUT" << 100;
    QTest::newRow("a silent series of 21 enquiries, 100 ms apart")
        << int(Enquiry) << 20u << QStringList(21, QString()) << "05"
        << "TIMEOUT" << 100;
    QTest::newRow("refused erase AB is sent again as AB")
        << int(EraseAB) << 3u << QStringList{"15", "06"} << "02 00 AB 00 03"
        << "ACK" << 10000;
    QTest::newRow("refused erase AA is sent again as AA")
        << int(EraseAA) << 1u << QStringList{"15", "06"} << "02 00 AA 00 03"
        << "ACK" << 10000;
    QTest::newRow("06 06 accepts: the bytes behind 06 are not looked at")
        << int(Enquiry) << 0u << QStringList{"06 06"} << "05"
        << "ACK" << 100;
    QTest::newRow("06 00 accepts") << int(Block0) << 3u << QStringList{"06 00"} << block0 << "ACK" << 1000;
    QTest::newRow("06 0D 0A accepts")
        << int(Block1) << 0u << QStringList{"06 0D 0A"} << block1 << "ACK" << 1000;
    QTest::newRow("06 15 accepts") << int(Block0) << 3u << QStringList{"06 15"} << block0 << "ACK" << 1000;
    QTest::newRow("garbage 00 00 is one failed try of the enquiry's budget")
        << int(Enquiry) << 150u << QStringList{"00 00", "06"} << "05"
        << "ACK" << 100;
    QTest::newRow("15 0D 0A is one refusal")
        << int(Block0) << 1u << QStringList{"15 0D 0A", "06"} << block0 << "ACK" << 1000;
    QTest::newRow("any first byte but 06 refuses")
        << int(Enquiry) << 2u << QStringList{"00", "FF", "06"} << "05"
        << "ACK" << 100;
    QTest::newRow("refusal then silence ends in TIMEOUT")
        << int(Enquiry) << 1u << QStringList{"15", ""} << "05"
        << "TIMEOUT" << 100;
    QTest::newRow("silence then refusal ends in NAK") << int(Enquiry) << 1u << QStringList{"", "15"} << "05"
                                                      << "NAK" << 100;
    QTest::newRow("silent block is sent again")
        << int(Block0) << 1u << QStringList{"", "06"} << block0 << "ACK" << 1000;
    QTest::newRow("a block waits longer than an enquiry")
        << int(Block0) << 0u << QStringList{"@500 06"} << block0 << "ACK" << 1000;
    QTest::newRow("an erase waits longer than a block")
        << int(EraseAA) << 0u << QStringList{"@1500 06"} << "02 00 AA 00 03"
        << "ACK" << 10000;
}

void TestOslProtocol::answers()
{
    // Each transmission repeats the command exactly and goes out at once after a refusal or a
    // time-out, and exactly one result, set by the last event, ends it.
    QFETCH(int, op);
    QFETCH(uint, retries);
    QFETCH(QStringList, answers);
    QFETCH(QString, frame);
    QFETCH(QString, result);
    QFETCH(int, periodMs);
    PtyPair pty;
    QVERIFY(pty.ok());
    ProbeOsl osl;
    QVERIFY(osl.OpenPort(pty.slavePath(), 10));
    const std::size_t frameLength = Hex(frame.toStdString()).size();

    const auto start = SteadyClock::now();
    QVERIFY(StartOp(osl, op, retries));
    int silences = 0;
    int delays = 0;
    for (const QString& answer : answers)
    {
        QCOMPARE(HexOf(pty.read(frameLength, std::chrono::milliseconds(periodMs * 3 + 2000))), frame);
        QCOMPARE(osl.log.count(), std::size_t(0));
        QString bytes = answer;
        if (bytes.startsWith('@'))
        {
            const int blank = bytes.indexOf(' ');
            const int delay = bytes.mid(1, blank - 1).toInt();
            QTest::qSleep(delay);
            delays += delay;
            bytes = bytes.mid(blank + 1);
        }
        if (bytes.isEmpty())
            ++silences;
        else
            QVERIFY(pty.write(Hex(bytes.toStdString())));
    }
    QVERIFY(osl.log.waitFor(1, std::chrono::milliseconds(periodMs * 3 + 2000)));
    const long long elapsed = MsSince(start);
    // Every time-out waits one period; a refusal costs no wait.
    const int waited = silences * periodMs + delays;
    QVERIFY2(elapsed >= waited, qPrintable(QString("ended after %1 ms").arg(elapsed)));
    QVERIFY2(elapsed <= waited * 2 + 1500, qPrintable(QString("ended after %1 ms").arg(elapsed)));

    // Nothing more goes out and no second result comes, also once a time-out left armed has expired.
    const auto quiet = std::chrono::milliseconds(std::min(periodMs, 1000) + 400);
    QCOMPARE(HexOf(pty.readUntilQuiet(quiet, quiet * 2)), QString());
    QCOMPARE(osl.log.text(), result);
}

void TestOslProtocol::firstTransmissionRefused_data()
{
    AddCommandRows();
}

void TestOslProtocol::firstTransmissionRefused()
{
    // A command whose first transmission the port refuses returns false, arms nothing and stays idle.
    QFETCH(int, op);
    QFETCH(QString, frame);
    PtyPair pty;
    QVERIFY(pty.ok());
    ProbeOsl osl;
    QVERIFY(!StartOp(osl, op, 0));
    QTest::qWait(250); // an enquiry's time-out, had it been started, would have ended it by now
    QCOMPARE(osl.log.text(), QString());

    QVERIFY(osl.OpenPort(pty.slavePath(), 10));
    QVERIFY(StartOp(osl, op, 0));
    QCOMPARE(HexOf(pty.read(Hex(frame.toStdString()).size(), 2s)), frame);
}

void TestOslProtocol::retransmissionRefused_data()
{
    QTest::addColumn<bool>("byRefusal"); // the retransmission follows a refusal, else a time-out

    QTest::newRow("after a refusal") << true;
    QTest::newRow("after a time-out") << false;
}

void TestOslProtocol::retransmissionRefused()
{
    // A retransmission the port refuses ends the command at once with TIMEOUT, and nothing follows it.
    QFETCH(bool, byRefusal);
    RecordingOsl osl;
    osl.refuseFrom(2);
    const auto start = SteadyClock::now();
    QVERIFY(osl.SendEnquiry(20));
    if (byRefusal)
    {
        ByteVector nak = Hex("15");
        osl.OnRxData(nak);
        QCOMPARE(osl.log.text(), QString("TIMEOUT")); // the retransmission went out at once
    }
    QVERIFY(osl.log.waitFor(1, 3s));
    const long long elapsed = MsSince(start);
    const int minMs = byRefusal ? 0 : 100; // the time-out, when there was one
    QVERIFY2(elapsed >= minMs && elapsed < 2000, qPrintable(QString("ended after %1 ms").arg(elapsed)));
    QCOMPARE(osl.frames().size(), std::size_t(2));
    QTest::qWait(450);
    QCOMPARE(osl.frames().size(), std::size_t(2));
    QCOMPARE(osl.log.text(), QString("TIMEOUT"));

    // The command is over: the next one goes out at once.
    osl.refuseFrom(0);
    QVERIFY(osl.SendEnquiry(0));
    QCOMPARE(osl.frames().size(), std::size_t(3));
}

void TestOslProtocol::closedPortEndsPendingCommand()
{
    // Closing the port under a pending command ends it at its next time-out, not after the whole budget.
    PtyPair pty;
    QVERIFY(pty.ok());
    ProbeOsl osl;
    QVERIFY(osl.OpenPort(pty.slavePath(), 10));
    const auto start = SteadyClock::now();
    QVERIFY(osl.SendEnquiry(20));
    QCOMPARE(HexOf(pty.read(1, 2s)), QString("05"));
    QVERIFY(osl.Close());
    QVERIFY(osl.log.waitFor(1, 3s));
    const long long elapsed = MsSince(start);
    QVERIFY2(elapsed >= 100 && elapsed < 1500, qPrintable(QString("ended after %1 ms").arg(elapsed)));
    QTest::qWait(300);
    QCOMPARE(osl.log.text(), QString("TIMEOUT"));
}

void TestOslProtocol::staleExpiry_data()
{
    QTest::addColumn<QString>("answer"); // what the command got before the stray expiry ("" = nothing)
    QTest::addColumn<QString>("resultBefore");
    QTest::addColumn<QString>("resultAfter"); // once the real time-out has passed

    QTest::newRow("expiry before the due time") << ""
                                                << ""
                                                << "TIMEOUT";
    QTest::newRow("expiry after an ACK") << "06"
                                         << "ACK"
                                         << "ACK";
    QTest::newRow("expiry after a refusal") << "15"
                                            << "NAK"
                                            << "NAK";
}

void TestOslProtocol::staleExpiry()
{
    // An expiry that lost the race to an answer, a refusal or a re-arming sends nothing and ends nothing.
    QFETCH(QString, answer);
    QFETCH(QString, resultBefore);
    QFETCH(QString, resultAfter);
    RecordingOsl osl;
    QVERIFY(osl.SendEnquiry(0));
    if (!answer.isEmpty())
    {
        ByteVector bytes = Hex(answer.toStdString());
        osl.OnRxData(bytes);
    }
    osl.OnTimer(); // as the timer thread does when its expiry fired just before the command changed
    QCOMPARE(osl.log.text(), resultBefore);
    QTest::qWait(400);
    QCOMPARE(osl.log.text(), resultAfter);
    QCOMPARE(osl.frames().size(), std::size_t(1));
}

void TestOslProtocol::timeoutAfterRefusal_data()
{
    QTest::addColumn<int>("firstOp"); // refused at once, leaving its time-out armed
    QTest::addColumn<QString>("firstFrame");
    QTest::addColumn<int>("secondOp"); // started right after the refusal's result
    QTest::addColumn<QString>("secondFrame");
    QTest::addColumn<int>("answerAfterMs"); // -1: the second command gets no answer
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("minMs"); // bounds of the second command's duration
    QTest::addColumn<int>("maxMs");

    QTest::newRow("erase after a refused enquiry keeps its 10 s")
        << int(Enquiry) << "05" << int(EraseAA) << "02 00 AA 00 03" << 700 << "ACK" << 700 << 3000;
    QTest::newRow("block after a refused enquiry keeps its 1 s")
        << int(Enquiry) << "05" << int(Block0) << "02 05 24 01 23 45 01 02 94 03" << -1 << "TIMEOUT" << 1000
        << 2500;
    QTest::newRow("enquiry after a refused erase: 100 ms, not the erase's 10 s")
        << int(EraseAB) << "02 00 AB 00 03" << int(Enquiry) << "05" << -1 << "TIMEOUT" << 100 << 1500;
}

void TestOslProtocol::timeoutAfterRefusal()
{
    // A command started right after a refused one goes out at once and waits exactly its own
    // time-out; the refused one's time-out, still armed, changes nothing.
    QFETCH(int, firstOp);
    QFETCH(QString, firstFrame);
    QFETCH(int, secondOp);
    QFETCH(QString, secondFrame);
    QFETCH(int, answerAfterMs);
    QFETCH(QString, result);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    PtyPair pty;
    QVERIFY(pty.ok());
    ProbeOsl osl;
    QVERIFY(osl.OpenPort(pty.slavePath(), 10));
    QVERIFY(StartOp(osl, firstOp, 0));
    QCOMPARE(HexOf(pty.read(Hex(firstFrame.toStdString()).size(), 2s)), firstFrame);
    QVERIFY(pty.write(Hex("15")));
    QVERIFY(osl.log.waitFor(1, 2s));

    const auto start = SteadyClock::now();
    QVERIFY(StartOp(osl, secondOp, 0));
    QCOMPARE(HexOf(pty.read(Hex(secondFrame.toStdString()).size(), std::chrono::milliseconds(maxMs + 2000))),
             secondFrame);
    if (answerAfterMs >= 0)
    {
        QTest::qSleep(answerAfterMs);
        QCOMPARE(osl.log.text(), QString("NAK"));
        QVERIFY(pty.write(Hex("06")));
    }
    QVERIFY(osl.log.waitFor(2, std::chrono::milliseconds(maxMs + 1000)));
    const long long elapsed = MsSince(start);
    QVERIFY2(elapsed >= minMs && elapsed <= maxMs, qPrintable(QString("ended after %1 ms").arg(elapsed)));
    QCOMPARE(osl.log.text(), "NAK " + result);
    QCOMPARE(HexOf(pty.readUntilQuiet(300ms, 600ms)), QString());
}

void TestOslProtocol::secondCommandWhilePending()
{
    // While a command waits, every other command is refused, and the pending one keeps frame and budget.
    PtyPair pty;
    QVERIFY(pty.ok());
    ProbeOsl osl;
    QVERIFY(osl.OpenPort(pty.slavePath(), 10));
    const QString block0 = "02 05 24 01 23 45 01 02 94 03";
    QVERIFY(StartOp(osl, Block0, 1));
    QCOMPARE(HexOf(pty.read(10, 2s)), block0);
    QVERIFY(!osl.SendEnquiry(3));
    QVERIFY(!osl.SendEraseAA(3));
    QVERIFY(!osl.SendEraseAB(3));
    QVERIFY(!osl.WriteBlock(0x777777, Hex("55 66 77"), 0, 3));
    QVERIFY(!osl.WriteBlock(0x10000, Hex("AA BB"), 1, 3));
    QVERIFY(!osl.ResetDevice());
    QCOMPARE(HexOf(pty.readUntilQuiet(100ms, 500ms)), QString());

    // One retry left: the refusal brings the original block again, the second refusal ends it.
    QVERIFY(pty.write(Hex("15")));
    QCOMPARE(HexOf(pty.read(10, 2s)), block0);
    QVERIFY(pty.write(Hex("15")));
    QVERIFY(osl.log.waitFor(1, 2s));
    QCOMPARE(osl.log.text(), QString("NAK"));
    QVERIFY(osl.SendEnquiry(0));
}

void TestOslProtocol::lateBytesAfterReset()
{
    // Bytes arriving while idle, as after the reset, are ignored and leave nothing for the next command.
    PtyPair pty;
    QVERIFY(pty.ok());
    ProbeOsl osl;
    QVERIFY(osl.OpenPort(pty.slavePath(), 10));
    QVERIFY(osl.ResetDevice());
    QCOMPARE(HexOf(pty.read(5, 2s)), QString("02 00 CC 00 03"));
    QVERIFY(pty.write(Hex("06")));
    QTest::qWait(100);
    QVERIFY(pty.write(Hex("15 06")));
    QTest::qWait(250);
    QCOMPARE(osl.log.text(), QString());
    QCOMPARE(HexOf(pty.readUntilQuiet(100ms, 500ms)), QString());

    // A second reset is allowed (idle), and an enquiry afterwards waits for its own answer.
    QVERIFY(osl.ResetDevice());
    QCOMPARE(HexOf(pty.read(5, 2s)), QString("02 00 CC 00 03"));
    QVERIFY(osl.SendEnquiry(0));
    QCOMPARE(HexOf(pty.read(1, 2s)), QString("05"));
    QCOMPARE(osl.log.text(), QString());
    QVERIFY(pty.write(Hex("15")));
    QVERIFY(osl.log.waitFor(1, 2s));
    QCOMPARE(osl.log.text(), QString("NAK"));
}

void TestOslProtocol::chainFromResult()
{
    // Blocks chained from OnCommandResult go out once per ACK, in order; a refused block is repeated once.
    // 300 blocks; 50,000 in the long run. A refusal is repeated at once.
    const int blocks = LongRun() ? 50000 : 300;
    PtyPair pty;
    QVERIFY(pty.ok());
    const int kRefuseEvery =
        LongRun() ? 5000 : 100; // every so many commands the flasher receives, one is refused
    int received = 0;
    MasterFlasher flasher(pty.master(), [&](const ByteVector&)
                          { return Hex(++received % kRefuseEvery == 0 ? "15" : "06"); });
    ProbeOsl osl;
    QVERIFY(osl.OpenPort(pty.slavePath(), 10));
    std::atomic<int> next{1};
    std::atomic<bool> refused{false};
    auto address = [](int i) { return 0x100000u + 4u * static_cast<std::uint32_t>(i); };
    auto blockData = [](int i) {
        return ByteVector{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0x02, 0x03};
    };
    osl.onResult = [&](COSLProtocol::OSL_RESULT res)
    {
        const int i = next++;
        if (res == COSLProtocol::OSL_ACK && i < blocks && !osl.WriteBlock(address(i), blockData(i), 1, 3))
            refused = true;
    };
    QVERIFY(osl.WriteBlock(address(0), blockData(0), 1, 3));
    QVERIFY(osl.log.waitFor(std::size_t(blocks),
                            std::chrono::milliseconds(30000 + blocks * 5 + blocks / kRefuseEvery * 4000)));
    QVERIFY(!refused);
    QTest::qWait(200);
    flasher.stop();
    QCOMPARE(osl.log.count(), std::size_t(blocks));
    QCOMPARE(osl.log.text(), QStringList(blocks, QStringLiteral("ACK")).join(' '));

    const std::vector<ByteVector> commands = flasher.commands();
    std::size_t j = 0;
    for (int i = 0; i < blocks; ++i)
    {
        QVERIFY2(j < commands.size(), qPrintable(QString("block %1 never sent").arg(i)));
        const ByteVector& c = commands[j];
        QCOMPARE(c.size(), std::size_t(13));
        QCOMPARE(c[2], std::uint8_t(0x32));
        const std::uint32_t got = std::uint32_t(c[3]) << 24 | std::uint32_t(c[4]) << 16 | c[5] << 8 | c[6];
        QCOMPARE(got, address(i));
        QVERIFY(std::equal(c.begin() + 7, c.begin() + 11, blockData(i).begin()));
        if ((j + 1) % kRefuseEvery == 0)
        {
            QVERIFY(j + 1 < commands.size());
            QCOMPARE(HexOf(commands[j + 1]), HexOf(c));
            ++j;
        }
        ++j;
    }
    QCOMPARE(j, commands.size());
}

void TestOslProtocol::answerRacesTimeout()
{
    // Answers racing the enquiry's time-out still end every chained command with exactly one result.
    PtyPair pty;
    QVERIFY(pty.ok());
    std::atomic<int> step{0};
    MasterFlasher flasher(pty.master(),
                          [&](const ByteVector&)
                          {
                              // Sweep the answer delay from 90 to 110 ms, across the enquiry's 100 ms
                              // time-out.
                              std::this_thread::sleep_for(
                                  std::chrono::microseconds(90000 + (step++ * 700) % 20000));
                              return Hex("06");
                          });
    ProbeOsl osl;
    QVERIFY(osl.OpenPort(pty.slavePath(), 10));
    constexpr int kEnquiries = 30;
    std::atomic<int> started{1};
    osl.onResult = [&](COSLProtocol::OSL_RESULT)
    {
        if (started < kEnquiries && osl.SendEnquiry(150))
            ++started;
    };
    QVERIFY(osl.SendEnquiry(150));
    QVERIFY(osl.log.waitFor(kEnquiries, 60s));
    // Late answers to retransmissions may end a following enquiry early, but none may add a result.
    QTest::qWait(600);
    flasher.stop();
    QCOMPARE(started.load(), kEnquiries);
    QCOMPARE(osl.log.count(), std::size_t(kEnquiries));
    QVERIFY(!osl.log.text().contains("NAK") && !osl.log.text().contains("TIMEOUT"));
}

void TestOslProtocol::shutdownIsIdempotent()
{
    // Shutdown, any number of times, stops all callbacks and leaves commands refused.
    PtyPair pty;
    QVERIFY(pty.ok());
    ProbeOsl osl;
    QVERIFY(osl.OpenPort(pty.slavePath(), 10));
    QVERIFY(osl.SendEnquiry(5));
    QCOMPARE(HexOf(pty.read(1, 2s)), QString("05"));
    osl.Shutdown();
    osl.Shutdown();
    QVERIFY(pty.write(Hex("06")));
    QTest::qWait(300);
    QCOMPARE(osl.log.text(), QString());
    QCOMPARE(HexOf(pty.readUntilQuiet(100ms, 300ms)), QString());
    QVERIFY(!osl.SendEnquiry(0));
}

void TestOslProtocol::answersMatchedToCommands_data()
{
    // A script of steps on the flasher's side of the line, one per entry:
    //   "E n" / "B n"  start an enquiry / the 24-bit block with n retries (must be taken)
    //   "Q q b"        start a wait for a line quiet for q ms, within b ms (must be taken)
    //   "> hex"        the protocol sends exactly these bytes next (within 3 s)
    //   "< hex"        the flasher writes these bytes
    //   "~ ms"         the test waits
    //   "- ms"         the protocol sends nothing for this long
    //   "= n"          n results have come; "# n": exactly n have come now
    //   "D 1" / "D 0"  from now on chunks come (do not come) before the command left the wire
    //   "? bits"       the doubts collected since the last "?" (kDoubtTimeout 1, early 2, extra 4)
    // and the results the commands ended with.
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("results");

    const QString block = "02 05 24 01 23 45 01 02 94 03";
    QTest::newRow("a byte waiting before a command is not its answer")
        << QStringList{"E 0", "> 05", "< 06", "~ 100", "< 06", "~ 100", "B 0", "> " + block, "~ 1200", "? 5"}
        << "ACK TIMEOUT";
    QTest::newRow("a late answer after a time-out is taken for the retransmission, with a doubt")
        << QStringList{"E 1", "> 05", "~ 150", "> 05", "< 06", "= 1", "? 1"} << "ACK";
    QTest::newRow("a refusal retransmits at once, no doubt")
        << QStringList{"B 3", "> " + block, "< 15", "> " + block, "< 06", "= 1", "? 0"} << "ACK";
    QTest::newRow("garbage then a good answer")
        << QStringList{"E 150", "> 05", "< 00 00", "> 05", "< 06", "= 1", "? 0"} << "ACK";
    QTest::newRow("the tail of an accepting chunk leaves no doubt")
        << QStringList{"B 3", "> " + block, "< 06 06 0D 0A", "= 1", "~ 100", "? 0"} << "ACK";
    QTest::newRow("a second answer after an accepted one is a doubt")
        << QStringList{"B 0", "> " + block, "< 06", "= 1", "~ 50", "< 06", "~ 50", "? 4"} << "ACK";
    QTest::newRow("a chunk before the command left the wire is no answer: it keeps waiting")
        << QStringList{"B 0", "> " + block, "D 1", "< 06", "~ 200", "# 0", "D 0", "< 06", "= 1", "? 2"}
        << "ACK";
    QTest::newRow("an early refusal costs no try either")
        << QStringList{"B 0", "> " + block, "D 1", "< 15", "~ 200", "# 0", "D 0", "< 06", "= 1", "? 2"}
        << "ACK";
    QTest::newRow("a quiet line ends the quiet wait")
        << QStringList{"Q 300 2000", "~ 100", "# 0", "= 1", "? 0"} << "ACK";
    QTest::newRow("a chunk in the quiet wait starts it again and is a doubt")
        << QStringList{"Q 300 2000", "~ 200", "< 06", "~ 200", "# 0", "= 1", "? 4"} << "ACK";
    QStringList noise{"Q 300 1000"};
    for (int i = 0; i < 24; ++i)
        noise << "< 00"
              << "~ 60";
    noise << "= 1"
          << "? 4";
    QTest::newRow("noise cannot hold the quiet wait beyond its budget") << noise << "NAK";
    QStringList noisyTimeout{"E 3", "> 05"};
    for (int i = 0; i < 12; ++i)
        noisyTimeout << "~ 30"
                     << "< 00";
    noisyTimeout << "= 1";
    QTest::newRow("noise on a silent flasher's line ends within the budget") << noisyTimeout << "NAK";
}

void TestOslProtocol::answersMatchedToCommands()
{
    // No chunk is counted for a command it cannot have answered (what waited before its
    // transmission, a chunk before the command left the wire), every chunk the first byte of which
    // is not 06 is one failed try, and what may have been an answer to another command leaves a doubt.
    QFETCH(QStringList, script);
    QFETCH(QString, results);
    PtyPair pty;
    QVERIFY(pty.ok());
    ProbeOsl osl;
    QVERIFY(osl.OpenPort(pty.slavePath(), 10));
    for (const QString& step : script)
    {
        const QString arg = step.mid(2);
        switch (step.at(0).toLatin1())
        {
        case 'E':
            QVERIFY2(osl.SendEnquiry(arg.toUInt()), qPrintable(step));
            break;
        case 'B':
            QVERIFY2(osl.WriteBlock(0x12345, Hex("01 02"), 0, arg.toUInt()), qPrintable(step));
            break;
        case 'Q':
            QVERIFY2(osl.WaitForQuietLine(arg.section(' ', 0, 0).toInt(), arg.section(' ', 1, 1).toInt()),
                     qPrintable(step));
            break;
        case '>':
            QCOMPARE(HexOf(pty.read(Hex(arg.toStdString()).size(), 3s)), arg);
            break;
        case '<':
            QVERIFY(pty.write(Hex(arg.toStdString())));
            break;
        case '~':
            QTest::qSleep(arg.toInt());
            break;
        case '=':
            QVERIFY2(osl.log.waitFor(arg.toUInt(), 3s), qPrintable(step));
            break;
        case '#':
            QCOMPARE(osl.log.count(), std::size_t(arg.toUInt()));
            break;
        case 'D':
            osl.chunksComeEarly = arg == "1";
            break;
        case '?':
            QCOMPARE(osl.TakeLineDoubts(), arg.toUInt());
            break;
        case '-':
            QCOMPARE(HexOf(pty.read(1, std::chrono::milliseconds(arg.toInt()))), QString());
            break;
        default:
            QFAIL(qPrintable("bad step " + step));
        }
    }
    const int expected = results.split(' ').size();
    QVERIFY2(osl.log.waitFor(std::size_t(expected), 5s), qPrintable(osl.log.text()));
    QTest::qWait(50);
    QCOMPARE(osl.log.text(), results);
}

QTEST_GUILESS_MAIN(TestOslProtocol)
#include "tst_oslprotocol.moc"
