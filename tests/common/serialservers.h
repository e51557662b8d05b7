#pragma once
// Real serial device servers for the tests of the network ports, started on 127.0.0.1 in front of
// pseudo-terminals: ser2net (RFC 2217 or raw TCP, one connection per device) and pyserial's
// rfc2217.PortManager (tests/common/rfc2217server.py). Each stops with its object. A server that is
// not installed leaves Start false and says why in Missing().

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace servertest
{
// A TCP port nothing listens on right now (the kernel's choice for port 0).
inline quint16 FreePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    quint16 port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// True once something listens on the port of 127.0.0.1, within the time. Read from the kernel's
// table, not by connecting: a probe connection would be a session of its own to the server, and
// ser2net's kicking of that old session could still be under way when the test connects.
inline bool WaitListening(quint16 port, std::chrono::milliseconds timeout)
{
    const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end)
    {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (table.open(QIODevice::ReadOnly))
        {
            for (const QByteArray& line : table.readAll().split('\n'))
            {
                const QList<QByteArray> f = line.simplified().split(' ');
                if (f.size() > 3 && f[1] == local && f[3] == "0A") // 0A: LISTEN
                    return true;
            }
        }
        QThread::msleep(50);
    }
    return false;
}

class Server
{
public:
    enum Kind
    {
        Ser2NetRfc2217,
        Ser2NetRaw,
        PySerialRfc2217,
    };
    Server() = default;
    ~Server() { Stop(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts the server for the devices, one TCP port each (Port(i)); `extra` are more options of
    // the pyserial server. False if it is missing or did not come up.
    bool Start(Kind kind, const std::vector<std::string>& devices, const QStringList& extra = {})
    {
        m_kind = kind;
        m_devices = devices;
        m_extra = extra;
        m_ports.clear();
        // Each free port is let go before the next is asked for, so the kernel may name one twice.
        for (std::size_t tries = 0; m_ports.size() < devices.size() && tries < 100 * devices.size(); ++tries)
        {
            const quint16 port = FreePort();
            if (port != 0 && std::find(m_ports.begin(), m_ports.end(), port) == m_ports.end())
                m_ports.push_back(port);
        }
        if (m_ports.size() < devices.size())
            return Fail("no free TCP port on 127.0.0.1 for every device");
        return Restart();
    }
    // Starts it again on the same ports (after Kill).
    bool Restart()
    {
        Stop();
        m_process = new QProcess;
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        if (m_kind == PySerialRfc2217)
        {
            if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
                return NotThere("python3 is not installed");
            QStringList args{QStringLiteral(SARVIK_TESTS_COMMON_DIR "/rfc2217server.py"),
                             QString::fromStdString(m_devices.at(0)), QString::number(m_ports.at(0))};
            args << m_extra;
            m_process->start(QStringLiteral("/usr/bin/python3"), args);
        }
        else
        {
            const QString ser2net = QStandardPaths::findExecutable(
                QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
            if (ser2net.isEmpty())
                return NotThere("ser2net is not installed (scripts/setup.sh installs it)");
            const QString config = m_dir.filePath(QStringLiteral("ser2net.yaml"));
            QFile file(config);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return Fail("cannot write the ser2net configuration");
            QByteArray yaml = "%YAML 1.1\n---\n";
            for (std::size_t i = 0; i < m_devices.size(); ++i)
            {
                const QByteArray accepter = m_kind == Ser2NetRfc2217 ? "telnet(rfc2217),tcp" : "tcp";
                yaml += "connection: &dev" + QByteArray::number(qulonglong(i)) + "\n  accepter: " + accepter +
                        ",127.0.0.1," + QByteArray::number(m_ports[i]) + "\n  connector: serialdev," +
                        QByteArray::fromStdString(m_devices[i]) +
                        ",9600e81,local\n  options:\n    kickolduser: true\n";
            }
            file.write(yaml);
            file.close();
            m_process->start(ser2net,
                             {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"), config});
        }
        if (!m_process->waitForStarted(5000))
            return Fail("the server did not start");
        for (quint16 port : m_ports)
            if (!WaitListening(port, std::chrono::seconds(10)))
                return Fail("the server does not listen: " + m_process->readAll().toStdString());
        return true;
    }
    // Kills the server at once (SIGKILL): its connections drop without a word.
    void Kill()
    {
        if (!m_process)
            return;
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    void Stop()
    {
        if (!m_process)
            return;
        m_process->terminate();
        if (!m_process->waitForFinished(3000))
        {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
        delete m_process;
        m_process = nullptr;
    }
    quint16 Port(std::size_t i = 0) const { return m_ports.at(i); }
    // The device name of the server's i-th port.
    std::string Url(std::size_t i = 0) const
    {
        const char* scheme = m_kind == Ser2NetRaw ? "socket://" : "rfc2217://";
        return scheme + std::string("127.0.0.1:") + std::to_string(m_ports.at(i));
    }
    const std::string& Missing() const { return m_missing; }
    bool NotInstalled() const { return m_notInstalled; }

private:
    bool NotThere(const std::string& why)
    {
        m_notInstalled = true;
        return Fail(why);
    }
    bool Fail(const std::string& why)
    {
        m_missing = why;
        return false;
    }

    Kind m_kind = Ser2NetRfc2217;
    std::vector<std::string> m_devices;
    QStringList m_extra;
    std::vector<quint16> m_ports;
    QProcess* m_process = nullptr;
    QTemporaryDir m_dir;
    std::string m_missing;
    bool m_notInstalled = false;
};
} // namespace servertest

// Starts the server, skips the test where it is not installed, fails it where it does not come up.
#define START_SERVER(server, ...)                                                                            \
    do                                                                                                       \
    {                                                                                                        \
        if (!(server).Start(__VA_ARGS__))                                                                    \
        {                                                                                                    \
            if ((server).NotInstalled())                                                                     \
                QSKIP((server).Missing().c_str());                                                           \
            QFAIL((server).Missing().c_str());                                                               \
        }                                                                                                    \
    } while (false)
