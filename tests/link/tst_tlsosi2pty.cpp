// CTlsOsi2 over a real pseudo-terminal: OpenLink's line settings, telegrams to and from the wire,
// and the assembler reset of OpenLink.

#include "link/tlsosi2.h"
#include "tests/common/testutil.h"
#include "recordinglink.h"

#include <QTemporaryFile>
#include <QtTest>

#include <chrono>
#include <string>
#include <termios.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{
// A recorder that sends through the port and also notes the port set-up calls and every chunk the
// assembler has finished with.
class CPortLink : public CRecordingLink
{
public:
    CPortLink() : CRecordingLink(false) {}
    ~CPortLink() override { Close(); }

    bool Open(const std::string& deviceName) override
    {
        const bool ok = CRecordingLink::Open(deviceName);
        Record("Open " + std::string(ok ? "ok" : "failed"));
        return ok;
    }
    bool ConfigurePort(int baudId, int dataBitsId, int stopBitsId, int parityId) override
    {
        // Read here, before the reader thread exists: reception must start on an idle assembler.
        stateAtConfigure = CurrentState();
        const bool ok = CRecordingLink::ConfigurePort(baudId, dataBitsId, stopBitsId, parityId);
        Record("ConfigurePort " + std::to_string(baudId) + " " + std::to_string(dataBitsId) + " " +
               std::to_string(stopBitsId) + " " + std::to_string(parityId) + (ok ? " ok" : " failed"));
        return ok;
    }
    bool SetRTS(bool on) override
    {
        CRecordingLink::SetRTS(on);
        Record(std::string("SetRTS ") + (on ? "on" : "off"));
        return true;
    }
    void OnRxData(ByteVector& bytes) override
    {
        CRecordingLink::OnRxData(bytes);
        Record("consumed " + std::to_string(bytes.size()));
    }

    CTlsOsi2::AssemblerState stateAtConfigure = CTlsOsi2::kStateWaitEnd; // until ConfigurePort runs
};

// The telegram lines of a log: callbacks, trace records and error texts, no port calls.
std::vector<std::string> Telegrams(const std::vector<std::string>& events)
{
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e.rfind("trace", 0) == 0 || e.rfind("short", 0) == 0 || e.rfind("long", 0) == 0 ||
            e.rfind("ack", 0) == 0 || e.rfind("error", 0) == 0)
            out.push_back(e);
    return out;
}

std::size_t Consumed(const std::vector<std::string>& events)
{
    std::size_t total = 0;
    for (const auto& e : events)
        if (e.rfind("consumed ", 0) == 0)
            total += std::stoul(e.substr(9));
    return total;
}

bool WaitForConsumed(const CPortLink& link, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (Consumed(link.Events()) >= count)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}
} // namespace

class TestTlsOsi2Pty : public QObject
{
    Q_OBJECT

private slots:
    void openLinkSetsTheLine_data();
    void openLinkSetsTheLine();
    void openLinkFailures();
    void telegramsBothWays();
    void openLinkResetsTheAssembler();
};

void TestTlsOsi2Pty::openLinkSetsTheLine_data()
{
    QTest::addColumn<int>("baudId");
    QTest::addColumn<int>("speed");
    QTest::newRow("9600") << 6 << int(B9600);
    QTest::newRow("115200") << 10 << int(B115200);
    QTest::newRow("2400") << 4 << int(B2400);
}

void TestTlsOsi2Pty::openLinkSetsTheLine()
{
    // OpenLink opens, asks for 8 data bits, one stop bit and even parity at the rate, then drops RTS.
    QFETCH(int, baudId);
    QFETCH(int, speed);
    PtyPair pty;
    QVERIFY(pty.ok());
    CPortLink link;
    QVERIFY(link.OpenLink(pty.slavePath(), baudId));
    const std::vector<std::string> expected{
        "Open ok", "ConfigurePort " + std::to_string(baudId) + " 1 0 1 ok", "SetRTS off"};
    QCOMPARE(link.Events(), expected);

    // The master side reads the slave's termios. A pty keeps the rate and the stop bits but forces CS8
    // and clears PARENB whatever was asked, so parity cannot be seen here; the call above shows it.
    termios tio{};
    QCOMPARE(::tcgetattr(pty.master(), &tio), 0);
    QCOMPARE(int(::cfgetospeed(&tio)), speed);
    QCOMPARE(int(::cfgetispeed(&tio)), speed);
    QCOMPARE(int(tio.c_cflag & CSTOPB), 0);
    QCOMPARE(int(tio.c_cflag & CSIZE), int(CS8));
}

void TestTlsOsi2Pty::openLinkFailures()
{
    // OpenLink stops at the first failing step: a missing device, or a file that is no terminal.
    CPortLink missing;
    QVERIFY(!missing.OpenLink("/nonexistent/tty-of-no-one", 6));
    QCOMPARE(missing.Events(), std::vector<std::string>{"Open failed"});

    QTemporaryFile file;
    QVERIFY(file.open());
    CPortLink notATerminal;
    QVERIFY(!notATerminal.OpenLink(file.fileName().toStdString(), 6));
    QCOMPARE(notATerminal.Events(), (std::vector<std::string>{"Open ok", "ConfigurePort 6 1 0 1 failed"}));
}

void TestTlsOsi2Pty::telegramsBothWays()
{
    // Telegrams leave on the wire as built, and bytes from the wire come back traced, then called back.
    PtyPair pty;
    QVERIFY(pty.ok());
    CPortLink link;
    QVERIFY(link.OpenLink(pty.slavePath(), 6));

    QVERIFY(link.TxShort(0x49, 0x01));
    QCOMPARE(ToHex(pty.read(5, 3000ms)), std::string("10 49 01 4A 16"));
    QVERIFY(link.TxLong(0x53, 0x01, Hex("00 01 AA")));
    QCOMPARE(ToHex(pty.read(11, 3000ms)), std::string("68 05 05 68 53 01 00 01 AA FF 16"));

    link.ClearEvents();
    const ByteVector answer = Hex("E5 10 0B 05 10 16 68 05 05 68 08 01 00 01 AA B4 16");
    QVERIFY(pty.write(answer));
    QVERIFY(WaitForConsumed(link, answer.size()));
    const std::vector<std::string> expected{
        "trace 12 rx kind 2 00 00 prm 0 fcb 0 fcv 0 \"\" a 00 cs 00 []",          "ack",
        "trace 12 rx kind 1 00 00 prm 0 fcb 0 fcv 0 \"S1\" a 05 cs 10 []",        "short 0B 05",
        "trace 12 rx kind 0 00 01 prm 0 fcb 0 fcv 0 \"D\" a 01 cs B4 [00 01 AA]", "long 08 01 [00 01 AA]",
    };
    QCOMPARE(Telegrams(link.Events()), expected);
}

void TestTlsOsi2Pty::openLinkResetsTheAssembler()
{
    // A telegram cut off by Close is forgotten at the next OpenLink: the next telegram arrives clean.
    PtyPair pty;
    QVERIFY(pty.ok());
    CPortLink link;
    QVERIFY(link.OpenLink(pty.slavePath(), 6));
    QVERIFY(pty.write(Hex("68 05 05 68 08")));
    QVERIFY(WaitForConsumed(link, 5));
    QVERIFY(link.Close());
    QCOMPARE(int(link.CurrentState()), int(CTlsOsi2::kStateWaitAddress));

    QVERIFY(link.OpenLink(pty.slavePath(), 6));
    QCOMPARE(int(link.stateAtConfigure), int(CTlsOsi2::kStateIdle));
    link.ClearEvents();
    QVERIFY(pty.write(Hex("10 0B 05 10 16")));
    QVERIFY(WaitForConsumed(link, 5));
    const std::vector<std::string> expected{"trace 12 rx kind 1 00 00 prm 0 fcb 0 fcv 0 \"S1\" a 05 cs 10 []",
                                            "short 0B 05"};
    QCOMPARE(Telegrams(link.Events()), expected);
}

QTEST_GUILESS_MAIN(TestTlsOsi2Pty)
#include "tst_tlsosi2pty.moc"
