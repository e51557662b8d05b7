// The device bridge CZELDeviceBridge and the device's locks: a receiver of ConnectionChanged(false) on the
// GUI thread closes the port (as the firmware upgrade does after a link drop) while the reader thread keeps
// handling answers. Over a real pseudo-terminal.

#include "device/bridge/zeldevicebridge.h"
#include "settings/appidentity.h"
#include "tests/common/testutil.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{
// Ends the process with a message unless disarmed in time: a deadlocked test cannot fail otherwise.
class Watchdog
{
public:
    Watchdog(std::chrono::seconds limit, const char* what)
        : m_thread(
              [this, limit, what]
              {
                  std::unique_lock<std::mutex> g(m_lock);
                  if (!m_changed.wait_for(g, limit, [this] { return m_done; }))
                      qFatal("%s did not return within %lld s (deadlock)", what, (long long)limit.count());
              })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
    std::thread m_thread;
};
} // namespace

class TestControllerLocks : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void closeFromConnectionChangedDuringDisconnect();

private:
    QTemporaryDir m_config;
};

void TestControllerLocks::initTestCase()
{
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kTestApplicationName));
}

// While the peer floods 0xE5, Disconnect on the GUI thread emits ConnectionChanged(false), whose
// directly connected receiver closes the port: Disconnect returns, every time, and the port is shut.
void TestControllerLocks::closeFromConnectionChangedDuringDisconnect()
{
    for (int round = 0; round < 20; ++round)
    {
        PtyPair pty;
        QVERIFY(pty.ok());
        CZELDeviceBridge controller;
        QVERIFY(controller.OpenDevice(QString::fromStdString(pty.slavePath()), 115200));
        bool closeOnDown = false;
        int closed = 0;
        connect(&controller, &CZELDeviceBridge::ConnectionChanged, this,
                [&](bool up)
                {
                    if (!up && closeOnDown)
                    {
                        controller.Close();
                        ++closed;
                    }
                });
        controller.Connect(1, 1);

        std::atomic<bool> flooding{true};
        std::atomic<long> written{0};
        std::thread peer(
            [&]
            {
                const ByteVector acks(256, 0xE5);
                std::uint8_t sink[4096];
                while (flooding)
                {
                    const ssize_t n = ::write(pty.master(), acks.data(), acks.size());
                    if (n > 0)
                        written += n;
                    else if (errno == EAGAIN)
                        std::this_thread::sleep_for(1ms);
                    while (::read(pty.master(), sink, sizeof sink) > 0)
                    {
                    }
                }
            });
        QTRY_VERIFY(written > 4096);
        QTest::qWait(5); // the reader thread is busy with the acknowledgements

        closeOnDown = true;
        {
            Watchdog watchdog(10s, "Disconnect");
            controller.Disconnect();
        }
        flooding = false;
        peer.join();
        QCOMPARE(closed, 1);
        QVERIFY(!controller.IsOpen());
    }
}

QTEST_GUILESS_MAIN(TestControllerLocks)
#include "tst_controller_locks.moc"
