// The network ports against real serial device servers on 127.0.0.1 in front of the simulated
// device's pseudo-terminal: ser2net in RFC 2217 and raw mode, and pyserial's RFC 2217 server.

#include "device/stationscanner.h"
#include "link/tlsosi2.h"
#include "sim/zelsimulator.h"
#include "tests/common/serialservers.h"
#include "tests/common/testutil.h"
#include "tests/link/recordinglink.h"
#include "transport/baudrate.h"
#include "transport/deviceport.h"
#include "transport/networkport.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using servertest::Server;
Q_DECLARE_METATYPE(Server::Kind)

namespace
{
const ByteVector kRqs = Hex("10 49 01 4A 16");
const ByteVector kRes0 = Hex("10 40 01 41 16");
const ByteVector kPollFcb1 = Hex("10 78 01 79 16");

// A device port that collects what it receives and the errors it reports.
class CCollectingPort : public CDevicePort
{
public:
    ~CCollectingPort() override { Close(); }
    void OnRxData(ByteVector& bytes) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_rx.insert(m_rx.end(), bytes.begin(), bytes.end());
        m_changed.notify_all();
    }
    void OnError(const std::string& text) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_errors.push_back(text);
        m_changed.notify_all();
    }
    // Waits until `count` bytes came; what came.
    ByteVector WaitRx(std::size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, timeout, [&] { return m_rx.size() >= count; });
        ByteVector out;
        out.swap(m_rx);
        return out;
    }
    bool WaitError(const std::string& part, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, timeout,
                                  [&]
                                  {
                                      for (const auto& e : m_errors)
                                          if (e.find(part) != std::string::npos)
                                              return true;
                                      return false;
                                  });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    ByteVector m_rx;
    std::vector<std::string> m_errors;
};

// A TCP listener on 127.0.0.1 that never accepts nor reads. Filled, its queue is full: the kernel
// then drops every further SYN, and a connection attempt hears nothing, as from a host gone silent.
class SilentListener
{
public:
    explicit SilentListener(int backlog)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::listen(m_fd, backlog) == 0 && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~SilentListener()
    {
        for (int fd : m_fillers)
            ::close(fd);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    quint16 Port() const { return m_port; }
    std::string Name() const { return "127.0.0.1:" + std::to_string(m_port); }
    // Connects until one attempt stays unanswered: the queue is full. False if it never fills.
    bool Fill()
    {
        for (int i = 0; i < 16; ++i)
        {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(m_port);
            m_fillers.push_back(fd);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                continue;
            pollfd p{fd, POLLOUT, 0};
            if (errno == EINPROGRESS && ::poll(&p, 1, 300) == 0)
                return true;
        }
        return false;
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
};

// The socket of this process whose peer is the port on 127.0.0.1, or -1.
int SocketTo(quint16 port)
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& entry : fds.entryList(QDir::Files | QDir::System))
    {
        bool number = false;
        const int fd = entry.toInt(&number);
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (number && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
            return fd;
    }
    return -1;
}

int IntOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t len = sizeof value;
    return ::getsockopt(fd, level, name, &value, &len) == 0 ? value : -1;
}

// The frames the simulator received, as hex.
std::vector<std::string> Received(const ZelSimulator& sim)
{
    std::vector<std::string> out;
    for (const ZelSimFrame& f : sim.Snapshot().received)
        out.push_back(ToHex(f.bytes));
    return out;
}
} // namespace

class TestNetworkPort : public QObject
{
    Q_OBJECT
private slots:
    void parseName_data();
    void parseName();
    void kindByName();
    void servers_data();
    void linkExchangeByteExact_data() { servers_data(); }
    void linkExchangeByteExact();
    void flasherAnswersWithFF_data();
    void flasherAnswersWithFF();
    void setControlNeverAnswered();
    void unconfirmedRateIsAnError();
    void hostThatDoesNotExist();
    void nobodyListening();
    void connectTimeOutAgainstASilentHost();
    void negotiationTimeOutAgainstASilentServer();
    void keepAliveAndNoDelayOnTheSocket_data();
    void keepAliveAndNoDelayOnTheSocket();
    void serverKilledIsLinkDownThenReconnect();
    void thirtyTwoDevicesThroughOneSer2net();
    void extraDelayOnNetworkPortsOnly();
    void stationScanChangesTheRateThroughTheServer();
};

void TestNetworkPort::parseName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("rfc2217");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::newRow("rfc2217 IPv4") << "rfc2217://127.0.0.1:2217" << true << true << "127.0.0.1"
                                  << "2217";
    QTest::newRow("socket host name")
        << "socket://cabinet-17.example:4001" << true << false << "cabinet-17.example"
        << "4001";
    QTest::newRow("IPv6 in brackets") << "rfc2217://[::1]:7000" << true << true << "::1"
                                      << "7000";
    QTest::newRow("pyserial option ignored") << "rfc2217://host:1?ign_set_control" << true << true << "host"
                                             << "1";
    QTest::newRow("IPv6 without brackets") << "rfc2217://::1:7000" << false << true << ""
                                           << "";
    QTest::newRow("no port") << "socket://host" << false << false << ""
                             << "";
    QTest::newRow("port 0") << "socket://host:0" << false << false << ""
                            << "";
    QTest::newRow("port too big") << "socket://host:65536" << false << false << ""
                                  << "";
    QTest::newRow("port not a number") << "socket://host:http" << false << false << ""
                                       << "";
    QTest::newRow("serial device") << "ttyUSB0" << false << false << ""
                                   << "";
}

void TestNetworkPort::parseName()
{
    // A device name splits into scheme, host and port, or is refused.
    QFETCH(QString, name);
    QFETCH(bool, ok);
    bool rfc2217 = false;
    std::string host, port;
    QCOMPARE(CNetworkPort::ParseName(name.toStdString(), rfc2217, host, port), ok);
    if (!ok)
        return;
    QTEST(rfc2217, "rfc2217");
    QTEST(QString::fromStdString(host), "host");
    QTEST(QString::fromStdString(port), "port");
}

void TestNetworkPort::kindByName()
{
    // The device name alone picks the implementation.
    QCOMPARE(int(CDevicePort::KindOf("rfc2217://127.0.0.1:1")), int(CDevicePort::kRfc2217));
    QCOMPARE(int(CDevicePort::KindOf("socket://127.0.0.1:1")), int(CDevicePort::kRawSocket));
    QCOMPARE(int(CDevicePort::KindOf("COM1")), int(CDevicePort::kSerial));
    QCOMPARE(int(CDevicePort::KindOf("/dev/ttyUSB0")), int(CDevicePort::kSerial));
    QVERIFY(CDevicePort::IsNetworkName("socket://h:1"));
    QVERIFY(!CDevicePort::IsNetworkName("ttyS0"));
}

void TestNetworkPort::servers_data()
{
    QTest::addColumn<Server::Kind>("kind");
    QTest::newRow("ser2net rfc2217") << Server::Ser2NetRfc2217;
    QTest::newRow("ser2net raw") << Server::Ser2NetRaw;
    QTest::newRow("pyserial rfc2217") << Server::PySerialRfc2217;
}

void TestNetworkPort::linkExchangeByteExact()
{
    // Through each server the link comes up and every byte the link sends (0xFF among them) reaches
    // the simulator exactly, and its answers come back exactly.
    QFETCH(Server::Kind, kind);
    ZelSimulator sim;
    QVERIFY(sim.Start());
    Server server;
    START_SERVER(server, kind, {sim.SlavePath()});
    CRecordingLink link(false);
    QVERIFY2(link.OpenLink(server.Url(), BAUD_9600), link.Problem().c_str());
    QVERIFY(link.IsNetwork());
    QVERIFY(link.TxShort(0x49, 1));
    QVERIFY(link.WaitForEvents(3, 3s));
    QVERIFY(link.TxShort(0x40, 1));
    QVERIFY(link.TxShort(0x78, 1));
    // An OSI 7 read of the versions, whose user data holds 0xFF, 0xFF 0xFF.
    const ByteVector userData = Hex("00 0A FF FF 05 0E 01 05 01 FE 00 FF");
    QVERIFY(link.TxLong(0x53, 1, userData));
    QTRY_COMPARE_WITH_TIMEOUT(sim.Snapshot().received.size(), std::size_t(4), 5000);
    const std::vector<std::string> received = Received(sim);
    QCOMPARE(received[0], ToHex(kRqs));
    QCOMPARE(received[1], ToHex(kRes0));
    QCOMPARE(received[2], ToHex(kPollFcb1));
    QCOMPARE(received[3], ToHex(Ft12VariableTelegram(0x53, 1, userData)));
    // What came back: the status of the link and the two acknowledgements, in order.
    const auto answersOf = [&link]
    {
        std::vector<std::string> out;
        for (const auto& e : link.Events())
            if (e.rfind("short", 0) == 0 || e == "ack")
                out.push_back(e);
        return out;
    };
    QTRY_VERIFY_WITH_TIMEOUT(answersOf().size() >= 3, 5000);
    const std::vector<std::string> answers = answersOf();
    QVERIFY(answers.size() >= 3);
    QCOMPARE(answers[0], std::string("short 0B 01"));
    QCOMPARE(answers[1], std::string("ack"));
    QCOMPARE(answers[2], std::string("ack"));
}

void TestNetworkPort::flasherAnswersWithFF_data()
{
    QTest::addColumn<Server::Kind>("kind");
    QTest::newRow("ser2net rfc2217") << Server::Ser2NetRfc2217;
    QTest::newRow("pyserial rfc2217") << Server::PySerialRfc2217;
}

void TestNetworkPort::flasherAnswersWithFF()
{
    // The flasher's 06 FF comes through RFC 2217 as the two bytes, after the line was set to 8N1 at
    // the upload rate; a purge before the enquiry drops nothing that comes after it.
    QFETCH(Server::Kind, kind);
    ZelSimConfig cfg;
    cfg.startInFlasher = true;
    cfg.flasherRate = 57600;
    cfg.flasherAckWithFF = true;
    ZelSimulator sim(cfg);
    QVERIFY(sim.Start());
    Server server;
    START_SERVER(server, kind, {sim.SlavePath()});
    CCollectingPort port;
    QVERIFY(port.Open(server.Url()));
    QVERIFY2(port.ConfigurePort(BAUD_57600, 1, 0, 0), port.Problem().c_str());
    QVERIFY(port.DiscardInput());
    QVERIFY(port.Tx(Hex("05")));
    QCOMPARE(ToHex(port.WaitRx(2, 3s)), std::string("06 FF"));
    QVERIFY(port.LastTxLeftWire() <= CAsync::Clock::now() + 1s);
}

void TestNetworkPort::setControlNeverAnswered()
{
    // A server that never answers SET-CONTROL (no modem lines) does not hold the link up.
    ZelSimulator sim;
    QVERIFY(sim.Start());
    Server server;
    START_SERVER(server, Server::PySerialRfc2217, {sim.SlavePath()},
                 {QStringLiteral("--no-control-answers")});
    CRecordingLink link(false);
    const auto start = std::chrono::steady_clock::now();
    QVERIFY2(link.OpenLink(server.Url(), BAUD_9600), link.Problem().c_str());
    QVERIFY(link.SetRTS(true));
    QVERIFY(link.TxShort(0x49, 1));
    QVERIFY(link.WaitForEvents(3, 3s));
    QVERIFY(std::chrono::steady_clock::now() - start < 3s);
}

void TestNetworkPort::unconfirmedRateIsAnError()
{
    // A server that answers another rate than the one asked for refuses the line, and the text names it.
    ZelSimulator sim;
    QVERIFY(sim.Start());
    Server server;
    START_SERVER(server, Server::PySerialRfc2217, {sim.SlavePath()},
                 {QStringLiteral("--answer-rate"), QStringLiteral("9600")});
    CRecordingLink link(false);
    QVERIFY(!link.OpenLink(server.Url(), BAUD_115200));
    const std::string problem = link.Problem();
    QVERIFY2(problem.find("127.0.0.1:" + std::to_string(server.Port())) != std::string::npos,
             problem.c_str());
    QVERIFY2(problem.find("did not confirm the rate 115200") != std::string::npos, problem.c_str());
}

void TestNetworkPort::hostThatDoesNotExist()
{
    // A host name nobody knows fails Open at once, naming the host.
    CCollectingPort port;
    const auto start = std::chrono::steady_clock::now();
    QVERIFY(!port.Open("rfc2217://no-such-cabinet.invalid:2217"));
    QVERIFY(std::chrono::steady_clock::now() - start < 30s);
    QVERIFY2(port.Problem().find("no-such-cabinet.invalid") != std::string::npos, port.Problem().c_str());
    QVERIFY(!port.IsOpen());
    QVERIFY(!port.Tx(kRqs));
}

void TestNetworkPort::nobodyListening()
{
    // A port nothing listens on: Open fails, the text names the server.
    const quint16 free = servertest::FreePort();
    CCollectingPort port;
    QVERIFY(!port.Open("socket://127.0.0.1:" + std::to_string(free)));
    QVERIFY2(port.Problem().find("127.0.0.1:" + std::to_string(free)) != std::string::npos,
             port.Problem().c_str());
}

void TestNetworkPort::connectTimeOutAgainstASilentHost()
{
    // A host that never answers the connection: Open gives up after the connect time-out (3 s) and
    // says "no answer from HOST:PORT".
    SilentListener silent(0);
    QVERIFY(silent.Port() != 0);
    if (!silent.Fill())
        QSKIP("the kernel keeps answering connections to a full listener here");
    for (const char* scheme : {"socket://", "rfc2217://"})
    {
        CCollectingPort port;
        const auto start = std::chrono::steady_clock::now();
        QVERIFY(!port.Open(scheme + silent.Name()));
        const auto took = std::chrono::steady_clock::now() - start;
        QVERIFY2(took >= 2500ms && took < 10s,
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()).c_str());
        QCOMPARE(port.Problem(), "no answer from " + silent.Name());
        QVERIFY(!port.IsOpen());
    }
}

void TestNetworkPort::negotiationTimeOutAgainstASilentServer()
{
    // A server that takes the connection and says nothing (no Telnet at all): setting the line fails
    // after the answer time-out (3 s), naming the server and the likely cause.
    SilentListener silent(8);
    QVERIFY(silent.Port() != 0);
    CCollectingPort port;
    QVERIFY2(port.Open("rfc2217://" + silent.Name()), port.Problem().c_str());
    const auto start = std::chrono::steady_clock::now();
    QVERIFY(!port.ConfigurePort(BAUD_9600, 1, 0, 1));
    const auto took = std::chrono::steady_clock::now() - start;
    QVERIFY2(took >= 2500ms && took < 10s,
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()).c_str());
    QCOMPARE(port.Problem(),
             silent.Name() + " did not answer the RFC 2217 negotiation; is it a raw socket (socket://)?");
}

void TestNetworkPort::keepAliveAndNoDelayOnTheSocket_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::newRow("socket") << "socket://";
    QTest::newRow("rfc2217") << "rfc2217://";
}

void TestNetworkPort::keepAliveAndNoDelayOnTheSocket()
{
    // The connection's socket has TCP keep-alive on, with probes that notice a dead link within
    // seconds (not the kernel's two hours), a bound on unacknowledged data, and TCP_NODELAY.
    QFETCH(QString, scheme);
    SilentListener server(8);
    QVERIFY(server.Port() != 0);
    CCollectingPort port;
    QVERIFY2(port.Open(scheme.toStdString() + server.Name()), port.Problem().c_str());
    const int fd = SocketTo(server.Port());
    QVERIFY(fd >= 0);
    QCOMPARE(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    QCOMPARE(IntOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    const int idle = IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE);
    const int interval = IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL);
    const int count = IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT);
    QVERIFY2(idle > 0 && interval > 0 && count > 0 && idle + interval * count <= 30,
             qPrintable(QString("idle %1 s, interval %2 s, %3 probes").arg(idle).arg(interval).arg(count)));
    const int userTimeout = IntOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT);
    QVERIFY2(userTimeout > 0 && userTimeout <= 30000, std::to_string(userTimeout).c_str());
    port.Close();
    QCOMPARE(SocketTo(server.Port()), -1);
}

void TestNetworkPort::serverKilledIsLinkDownThenReconnect()
{
    // Killing the server stops reception with a link-down text naming it; the next Open, after the
    // server is back, works again.
    ZelSimulator sim;
    QVERIFY(sim.Start());
    Server server;
    START_SERVER(server, Server::Ser2NetRfc2217, {sim.SlavePath()});
    CCollectingPort port;
    QVERIFY(port.Open(server.Url()));
    QVERIFY2(port.ConfigurePort(BAUD_9600, 1, 0, 1), port.Problem().c_str());
    QVERIFY(port.Tx(kRqs));
    QCOMPARE(ToHex(port.WaitRx(5, 3s)), std::string("10 0B 01 0C 16"));
    server.Kill();
    QVERIFY(port.WaitError("link down: 127.0.0.1:" + std::to_string(server.Port()), 5s));
    // Closed, or reset when the kernel still held bytes for the dead server.
    const std::string server1 = "127.0.0.1:" + std::to_string(server.Port());
    QVERIFY2(port.Problem() == server1 + " closed the connection" ||
                 port.Problem().rfind(server1 + " dropped the connection (", 0) == 0,
             port.Problem().c_str());
    QVERIFY(!port.Tx(kRqs));
    QVERIFY(server.Restart());
    QVERIFY(port.Open(server.Url()));
    QVERIFY2(port.ConfigurePort(BAUD_9600, 1, 0, 1), port.Problem().c_str());
    QVERIFY(port.Problem().empty());
    QVERIFY(port.Tx(kRqs));
    QCOMPARE(ToHex(port.WaitRx(5, 3s)), std::string("10 0B 01 0C 16"));
}

void TestNetworkPort::thirtyTwoDevicesThroughOneSer2net()
{
    // One ser2net carries 32 devices with 32 connections open at once, each link answered by its own device.
    constexpr int kDevices = 32;
    std::vector<std::unique_ptr<ZelSimulator>> sims;
    std::vector<std::string> paths;
    for (int i = 0; i < kDevices; ++i)
    {
        sims.push_back(std::make_unique<ZelSimulator>());
        QVERIFY(sims.back()->Start());
        paths.push_back(sims.back()->SlavePath());
    }
    Server server;
    START_SERVER(server, Server::Ser2NetRfc2217, paths);
    std::vector<std::unique_ptr<CCollectingPort>> ports;
    for (int i = 0; i < kDevices; ++i)
    {
        ports.push_back(std::make_unique<CCollectingPort>());
        QVERIFY(ports.back()->Open(server.Url(std::size_t(i))));
        QVERIFY2(ports.back()->ConfigurePort(BAUD_9600, 1, 0, 1), ports.back()->Problem().c_str());
    }
    for (auto& p : ports)
        QVERIFY(p->Tx(kRqs));
    for (int i = 0; i < kDevices; ++i)
    {
        QCOMPARE(ToHex(ports[std::size_t(i)]->WaitRx(5, 5s)), std::string("10 0B 01 0C 16"));
        QCOMPARE(sims[std::size_t(i)]->Snapshot().statusRequests, 1);
    }
}

void TestNetworkPort::extraDelayOnNetworkPortsOnly()
{
    // The extra answer delay applies to a network port; a local port keeps the protocols' timing exactly.
    ZelSimulator sim;
    QVERIFY(sim.Start());
    CCollectingPort local;
    local.SetExtraAnswerDelay(250);
    QVERIFY(local.Open(sim.SlavePath()));
    QCOMPARE(local.AnswerDelayMs(), 0);
    local.Close();
    Server server;
    START_SERVER(server, Server::Ser2NetRfc2217, {sim.SlavePath()});
    CCollectingPort remote;
    remote.SetExtraAnswerDelay(250);
    QVERIFY(remote.Open(server.Url()));
    QCOMPARE(remote.AnswerDelayMs(), 250);
    remote.SetExtraAnswerDelay(-5);
    QCOMPARE(remote.AnswerDelayMs(), 0);
}

namespace
{
// A scanner that records what it found and how it ended.
class CRecordingScanner : public CStationScanner
{
public:
    ~CRecordingScanner() override
    {
        Stop();
        Wait();
    }
    void OnStationFound(unsigned address, int baudRate, int) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_found.push_back(std::to_string(address) + " at " + std::to_string(baudRate));
    }
    void OnScanFinished(Outcome outcome) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_outcome = outcome;
    }
    std::vector<std::string> Found()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_found;
    }
    int Ended()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_outcome;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_found;
    int m_outcome = -1;
};
} // namespace

void TestNetworkPort::stationScanChangesTheRateThroughTheServer()
{
    // Find Device over RFC 2217: each rate of the scan is set through the server, so the device at
    // 19200 bit/s hears only the probes sent at that rate and is found there alone.
    ZelSimConfig cfg;
    cfg.osi2Address = 42;
    cfg.linkRate = 19200;
    ZelSimulator sim(cfg);
    QVERIFY(sim.Start());
    Server server;
    START_SERVER(server, Server::Ser2NetRfc2217, {sim.SlavePath()});
    CRecordingScanner scanner;
    CStationScanner::Plan plan;
    plan.port = server.Url();
    plan.baudRates = {9600, 19200, 38400};
    plan.first = 41;
    plan.last = 43;
    plan.timeoutMs = 300; // the link's 100 ms and the loopback's round trip, with room
    QVERIFY(scanner.Start(plan));
    scanner.Wait();
    QCOMPARE(scanner.Ended(), int(CStationScanner::kCompleted));
    QCOMPARE(scanner.Found(), std::vector<std::string>{"42 at 19200"});
    const ZelSimSnapshot s = sim.Snapshot();
    // Three requests reached the device at its rate; the six at the other rates were noise to it.
    QCOMPARE(Received(sim), (std::vector<std::string>{"10 49 29 72 16", "10 49 2A 73 16", "10 49 2B 74 16"}));
    QCOMPARE(s.linkBytesAtWrongRate, 6 * 5);
}

QTEST_GUILESS_MAIN(TestNetworkPort)
#include "tst_networkport.moc"
