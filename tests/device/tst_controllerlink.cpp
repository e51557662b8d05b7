// The device bridge CZELDeviceBridge against the simulated ZEL device over a pseudo-terminal: link up is
// reported queued on the GUI thread, the five cyclic requests go out in order, and the answers
// are decoded into version, product and identifier.

#include "device/bridge/zeldevicebridge.h"
#include "settings/appidentity.h"
#include "sim/zelsimulator.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

class TestControllerLink : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void linkUpRequestsAndDecodes();
    void openFailsForMissingDevice();

private:
    QTemporaryDir m_config;
};

void TestControllerLink::initTestCase()
{
    // A settings store of the test's own.
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kTestApplicationName));
}

void TestControllerLink::linkUpRequestsAndDecodes()
{
    // After link up the device receives the address assignment (OSI 7 address 3 from the settings),
    // then actual value, intensity, defects, versions and identifier requests in this order; versions,
    // product and identifier come back as queued signals.
    QSettings().setValue(QStringLiteral("address/osi7"), 3);
    ZelSimConfig cfg;
    cfg.osi7Address = 3;
    cfg.product = 3;
    cfg.identifier = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
    ZelSimulator sim(cfg);
    QVERIFY(sim.Start());

    CZELDeviceBridge c;
    QObject gui; // a receiver living in this (the GUI) thread
    bool linkUp = false;
    bool offThreadDelivery = false;
    QStringList values;
    connect(&c, &CZELDeviceBridge::ConnectionChanged, &gui,
            [&](bool up)
            {
                offThreadDelivery = offThreadDelivery || QThread::currentThread() != gui.thread();
                linkUp = up;
            });
    connect(&c, &CZELDeviceBridge::VersionChanged, &gui,
            [&](int a, int b, int cc, int, int, int)
            { values << QStringLiteral("version %1.%2.%3").arg(a).arg(b).arg(cc); });
    connect(&c, &CZELDeviceBridge::DeviceChanged, &gui,
            [&](const ZEL_PRODUCT* p) { values << (p ? p->identifier : QStringLiteral("null")); });
    connect(&c, &CZELDeviceBridge::UIDChanged, &gui, [&](const QString& uid) { values << uid; });

    QVERIFY(c.OpenDevice(QString::fromStdString(sim.SlavePath()), 9600));
    c.Connect(1, 3);
    QTRY_VERIFY_WITH_TIMEOUT(linkUp, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(values.size(), 3, 15000);
    QCOMPARE(values, (QStringList{"version 3.1.0", "zel-003", "01020304 - 05060708 - 090A0B0C"}));
    QVERIFY(!offThreadDelivery);

    // The requests of the link-up queue, in order: (FG, application, channel, DE type).
    QStringList requests;
    for (const ZelSimBytes& t : sim.Snapshot().telegrams)
    {
        if (t.size() >= 9)
            requests << QStringLiteral("%1 %2 %3 %4").arg(t[2]).arg(t[3]).arg(t[7]).arg(t[8]);
    }
    QVERIFY(requests.size() >= 6);
    QCOMPARE(requests.mid(0, 6), (QStringList{"254 3 1 33", "4 21 3 55", "4 21 3 49", "4 17 3 2",
                                              "254 19 255 133", "254 19 255 135"}));
    c.Disconnect();
    c.Close();
}

void TestControllerLink::openFailsForMissingDevice()
{
    // A device path that does not exist is refused.
    CZELDeviceBridge c;
    QVERIFY(!c.OpenDevice(QStringLiteral("/nonexistent/ttySarvik"), 9600));
}

QTEST_GUILESS_MAIN(TestControllerLink)
#include "tst_controllerlink.moc"
