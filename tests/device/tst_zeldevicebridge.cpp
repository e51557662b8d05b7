// The device bridge CZELDeviceBridge without a line: hex formatting, the product table, the trace conversions
// and the decoders of function groups 4 and 254, fed with telegrams directly.

#include "device/bridge/zeldevicebridge.h"
#include "settings/appidentity.h"
#include "tests/common/testutil.h"
#include "transport/async.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <thread>

namespace
{
// Every decoded-value signal of the controller as one line of text, in emission order.
class Recorder
{
public:
    // The connections name no receiver object, so each lambda runs directly in the emitting thread
    // and stays connected until the controller is destroyed. They capture this, so a recorder must
    // stay at its address and must not be gone while the controller can still emit.
    explicit Recorder(CZELDeviceBridge& c)
    {
        // Booleans are written as 1 or 0: code 108, on and blinking, becomes "actual 108 1 1".
        QObject::connect(&c, &CZELDeviceBridge::ActualValueChanged,
                         [this](int code, bool on, bool blink)
                         { add(QStringLiteral("actual %1 %2 %3").arg(code).arg(on).arg(blink)); });
        QObject::connect(&c, &CZELDeviceBridge::DefectValueChanged,
                         [this](int code, bool ok)
                         { add(QStringLiteral("defect %1 %2").arg(code).arg(ok)); });
        QObject::connect(&c, &CZELDeviceBridge::LuminosityChanged,
                         [this](bool full) { add(QStringLiteral("intensity %1").arg(full)); });
        // The current is written with exactly one decimal, so 0 gives "0.0" and the text can be
        // compared without rounding trouble.
        QObject::connect(&c, &CZELDeviceBridge::CurrentDraineChanged,
                         [this](int code, double mA)
                         { add(QStringLiteral("current %1 %2").arg(code).arg(mA, 0, 'f', 1)); });
        QObject::connect(
            &c, &CZELDeviceBridge::VersionChanged,
            [this](int a, int b, int cc, int d, int e, int f)
            { add(QStringLiteral("version %1 %2 %3 %4 %5 %6").arg(a).arg(b).arg(cc).arg(d).arg(e).arg(f)); });
        QObject::connect(&c, &CZELDeviceBridge::DeviceChanged,
                         [this](const ZEL_PRODUCT* p) {
                             // The pointer is null when the product code is not in the table, so
                             // it is tested before the identifier is read.
                             add(QStringLiteral("device %1").arg(p ? p->identifier : QStringLiteral("null")));
                         });
        QObject::connect(&c, &CZELDeviceBridge::UIDChanged,
                         [this](const QString& uid) { add(QStringLiteral("uid %1").arg(uid)); });
    }
    QStringList events;

private:
    void add(const QString& e) { events << e; }
};
} // namespace

// Tests that need a bridge build their own, so no link state or address passes from one to the
// next. What they share is the settings environment set up in initTestCase.
class TestZELDeviceBridge : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this slot once before the tests, and calls a slot ending in _data to fill the
    // table of the test with the same name.
    void initTestCase();
    void formatHexBytes_data();
    void formatHexBytes();
    void productTable();
    void constructionReportsLinkDown();
    void refusalIsReported();
    void traceAsync();
    void traceOsi2_data();
    void traceOsi2();
    void traceOsi7();
    void decoders_data();
    void decoders();
    void decodedOnAnotherThreadArriveQueued();

private:
    // The directory is deleted with this object; as a member it lasts through all the tests.
    QTemporaryDir m_config;
};

void TestZELDeviceBridge::initTestCase()
{
    // A settings store of the test's own, so no user settings are read.
    QVERIFY(m_config.isValid());
    // On Unix, QSettings takes the user's settings directory from this variable. It has to be set
    // before the first QSettings object is used, since the path is not looked up again afterwards.
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    // A QSettings object built without arguments picks its file by these two names.
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kTestApplicationName));
}

void TestZELDeviceBridge::formatHexBytes_data()
{
    // The input is hex text too; the test turns it into bytes with Hex before formatting it.
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("one byte") << "07"
                              << "07";
    QTest::newRow("padding and upper case") << "00 0A FF"
                                            << "00 0A FF";
    QTest::newRow("telegram") << "10 49 01 4A 16"
                              << "10 49 01 4A 16";
}

void TestZELDeviceBridge::formatHexBytes()
{
    // Bytes become two upper-case zero-padded digits each, single blanks between, none at the ends.
    QFETCH(QString, bytes);
    QFETCH(QString, text);
    QCOMPARE(CZELDeviceBridge::FormatHexBytes(Hex(bytes.toStdString())), text);
}

void TestZELDeviceBridge::productTable()
{
    // Codes 2 and 3 find their records with their address modes; other codes find nothing.
    const ZEL_PRODUCT* p2 = CZELDeviceBridge::FindProductByCode(2);
    const ZEL_PRODUCT* p3 = CZELDeviceBridge::FindProductByCode(3);
    // QVERIFY leaves the test function on failure, so the pointers are not dereferenced below when
    // a lookup found nothing.
    QVERIFY(p2 && p3);
    QCOMPARE(p2->identifier, QStringLiteral("zel-002"));
    QCOMPARE(p2->addressMode, 0u);
    QCOMPARE(p3->identifier, QStringLiteral("zel-003"));
    QCOMPARE(p3->addressMode, 1u);
    QCOMPARE(CZELDeviceBridge::FindProductByCode(4), nullptr);
    QCOMPARE(CZELDeviceBridge::FindProductByCode(0), nullptr);
}

void TestZELDeviceBridge::constructionReportsLinkDown()
{
    // Cast by class name answers to both bases, and link state reports become ConnectionChanged.
    CZELDeviceBridge c;
    QVERIFY(c.inherits("CZELDeviceBridge"));
    // The cast has to return the address of the CZELDevice part, which can differ from that of the
    // whole object. Comparing with the static_cast pointer checks this adjustment, which a mere
    // non-null test would miss.
    QCOMPARE(c.qt_metacast("CZELDevice"), static_cast<void*>(static_cast<CZELDevice*>(&c)));
    CZELDevice* device = &c;
    QVERIFY(!device->IsLinkUp());
    QSignalSpy spy(&c, &CZELDeviceBridge::ConnectionChanged);
    // The reports are made by hand, as no line is open; each one gives one signal carrying the
    // same value.
    c.LinkStateChanged(true);
    c.LinkStateChanged(false);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
}

void TestZELDeviceBridge::refusalIsReported()
{
    // A command its builder refused is reported once by CommandNotSent with a text; an accepted one
    // is not reported.
    CZELDeviceBridge c;
    QSignalSpy refused(&c, &CZELDeviceBridge::CommandNotSent);
    // The argument is the result of a command builder: true means accepted, so nothing is emitted.
    c.ReportRefusal(true);
    QCOMPARE(refused.count(), 0);
    c.ReportRefusal(false);
    QCOMPARE(refused.count(), 1);
    // Only the presence of a text is checked, so its wording can change without breaking this
    // test.
    QVERIFY(!refused.at(0).at(0).toString().isEmpty());
}

void TestZELDeviceBridge::traceAsync()
{
    // Direction 0 is inbound, 1 outbound, anything else is not traced; the layer is ignored.
    CZELDeviceBridge c;
    QSignalSpy spy(&c, &CZELDeviceBridge::TraceAsync);
    c.OnTraceAsync(kTraceLayerAsync, kTraceReceived, Hex("E5"));
    c.OnTraceAsync(99, kTraceSent, Hex("10 49 01 4A 16"));
    // The bytes are valid and only the direction is unknown, so the count of 2 below shows that
    // this call was dropped.
    c.OnTraceAsync(kTraceLayerAsync, 2, Hex("E5"));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("E5"));
    QCOMPARE(spy.at(1).at(0).toBool(), false);
    QCOMPARE(spy.at(1).at(1).toString(), QStringLiteral("10 49 01 4A 16"));
}

void TestZELDeviceBridge::traceOsi2_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("frameType");
    QTest::newRow("variable") << kTraceKindVariable << "Long";
    QTest::newRow("fixed") << kTraceKindFixed << "Short";
    QTest::newRow("single character") << kTraceKindSingleChar << "Acknowledge";
    // 7 is none of the three kinds. The record is still emitted, with an empty frame type.
    QTest::newRow("unknown kind") << 7 << "";
}

void TestZELDeviceBridge::traceOsi2()
{
    // The OSI 2 record keeps its fields, names the frame type and writes the user data as hex text.
    QFETCH(int, kind);
    QFETCH(QString, frameType);
    CZELDeviceBridge c;
    QSignalSpy spy(&c, &CZELDeviceBridge::TraceOSI2);
    c.OnTraceOSI2(kTraceLayerOsi2, kTraceReceived, kind, 0, 7, true, true, false, "ANR2", 3, 0x4A,
                  Hex("00 07 04 15"));
    // Direction 5 is neither received nor sent, so this call must add no second record.
    c.OnTraceOSI2(kTraceLayerOsi2, 5, kind, 0, 7, true, true, false, "ANR2", 3, 0x4A, Hex("00"));
    QCOMPARE(spy.count(), 1);
    const QList<QVariant> a = spy.at(0);
    // The signal leaves out the layer, turns the direction into an inbound flag and the kind into
    // a name; the remaining values follow in the order of the call.
    QCOMPARE(a.at(0).toBool(), true);
    QCOMPARE(a.at(1).toString(), frameType);
    QCOMPARE(a.at(2).toInt(), 0);
    QCOMPARE(a.at(3).toInt(), 7);
    QCOMPARE(a.at(4).toBool(), true);
    QCOMPARE(a.at(5).toBool(), true);
    QCOMPARE(a.at(6).toBool(), false);
    QCOMPARE(a.at(7).toString(), QStringLiteral("ANR2"));
    QCOMPARE(a.at(8).toInt(), 3);
    QCOMPARE(a.at(9).toInt(), 0x4A);
    QCOMPARE(a.at(10).toString(), QStringLiteral("00 07 04 15"));
}

void TestZELDeviceBridge::traceOsi7()
{
    // The OSI 7 record keeps length, texts, job number and block count; a sent one is outbound.
    CZELDeviceBridge c;
    QSignalSpy spy(&c, &CZELDeviceBridge::TraceOSI7);
    c.OnTraceOSI7(kTraceLayerOsi7, kTraceSent, 7, "Signal", "Command status request", 12, 1, Hex("02 03 37"));
    // A direction of -1 must be dropped as well, so telling zero from non-zero would not be
    // enough.
    c.OnTraceOSI7(kTraceLayerOsi7, -1, 7, "Signal", "x", 12, 1, Hex("02"));
    QCOMPARE(spy.count(), 1);
    const QList<QVariant> a = spy.at(0);
    QCOMPARE(a.at(0).toBool(), false);
    QCOMPARE(a.at(1).toInt(), 7);
    QCOMPARE(a.at(2).toString(), QStringLiteral("Signal"));
    QCOMPARE(a.at(3).toString(), QStringLiteral("Command status request"));
    QCOMPARE(a.at(4).toInt(), 12);
    QCOMPARE(a.at(5).toInt(), 1);
    QCOMPARE(a.at(6).toString(), QStringLiteral("02 03 37"));
}

// The length byte counts everything after itself, and N counts from the channel on. In the first
// row 0A covers the ten bytes 04 to 52, and 05 covers 03 37 01 6C 52: channel 3, type 37, then
// data with code 6C (108) and state 52.
void TestZELDeviceBridge::decoders_data()
{
    QTest::addColumn<unsigned>("osi7Address");
    QTest::addColumn<QString>("telegram");
    QTest::addColumn<QStringList>("events");

    // OSI 7 telegram: 00 len FG app job 01 N channel type data...
    QTest::newRow("image flashing 0x52")
        << 3u << "00 0A 04 85 07 01 05 03 37 01 6C 52" << QStringList{"actual 108 1 1"};
    QTest::newRow("image on 0x01") << 3u << "00 0A 04 85 07 01 05 03 37 01 6B 01"
                                   << QStringList{"actual 107 1 0"};
    QTest::newRow("image off 0x00") << 3u << "00 0A 04 85 07 01 05 03 37 01 6D 00"
                                    << QStringList{"actual 109 0 0"};
    // F1 decodes like 01: on and not blinking.
    QTest::newRow("image state upper bits ignored")
        << 3u << "00 0A 04 85 07 01 05 03 37 01 6E F1" << QStringList{"actual 110 1 0"};
    // The telegram is for channel 5 while the bridge was given address 3, so it is ignored.
    QTest::newRow("foreign channel ignored") << 3u << "00 0A 04 85 07 01 05 05 37 01 6C 01" << QStringList{};
    // The count 02 is followed by the defective codes 6C (108) and 6D (109). All four codes are
    // first reported as good, then the listed ones as defective, so a receiver must let the last
    // report for a code win.
    QTest::newRow("defects 6C 6D") << 1u << "00 0A 04 81 07 01 05 01 02 02 6C 6D"
                                   << QStringList{"defect 107 1", "defect 108 1", "defect 109 1",
                                                  "defect 110 1", "defect 108 0", "defect 109 0"};
    QTest::newRow("defects none") << 1u << "00 08 04 81 07 01 03 01 02 00"
                                  << QStringList{"defect 107 1", "defect 108 1", "defect 109 1",
                                                 "defect 110 1"};
    // The count promises three codes but two follow. Not even the four good reports may go out, so
    // the length has to be checked before the first signal.
    QTest::newRow("defect list cut short") << 1u << "00 0A 04 81 07 01 05 01 02 03 6C 6D" << QStringList{};
    // 0x32 is 50 and 0x33 in the next row is 51, the two sides of the limit between dim and full.
    QTest::newRow("intensity 50 is dim")
        << 1u << "00 09 04 85 07 01 04 01 31 32 00" << QStringList{"intensity 0"};
    QTest::newRow("intensity 51 is full")
        << 1u << "00 09 04 85 07 01 04 01 31 33 00" << QStringList{"intensity 1"};
    // Each current is two bytes, low byte first, in tenths of a milliampere: D2 04 is 0x04D2 =
    // 1234, giving 123.4, and 37 02 is 0x0237 = 567, giving 56.7. The three values belong to codes
    // 107, 108 and 109 in turn.
    QTest::newRow("currents D2 04") << 1u << "00 0D 04 82 07 01 08 01 82 D2 04 37 02 00 00"
                                    << QStringList{"current 107 123.4", "current 108 56.7",
                                                   "current 109 0.0"};
    // Five of the six data bytes are there. The first two currents are complete, yet nothing is
    // reported.
    QTest::newRow("currents cut short") << 1u << "00 0C 04 82 07 01 07 01 82 D2 04 37 02 00" << QStringList{};
    QTest::newRow("unknown DE type") << 1u << "00 08 04 85 07 01 03 01 99 00" << QStringList{};
    // Channel and type would suit an image state, so the group 09 alone makes the bridge ignore
    // it.
    QTest::newRow("unknown function group") << 1u << "00 0A 09 85 07 01 05 01 37 01 6C 01" << QStringList{};
    // The first of the six data bytes is also the product code: after the version signal, 03 is
    // looked up in the product table and reported as the device.
    QTest::newRow("versions product 3") << 1u << "00 0D FE 83 07 01 08 FF 85 03 02 01 04 05 06"
                                        << QStringList{"version 3 2 1 4 5 6", "device zel-003"};
    // Code 4 has no record; the version is still reported, and the device signal carries a null
    // pointer.
    QTest::newRow("versions product 4") << 1u << "00 0D FE 83 07 01 08 FF 85 04 00 00 01 00 00"
                                        << QStringList{"version 4 0 0 1 0 0", "device null"};
    // Address 9 and channel 05 differ, yet the telegram is decoded, unlike the image state for a
    // foreign channel above.
    QTest::newRow("versions channel not checked") << 9u << "00 0D FE 83 07 01 08 05 85 02 01 00 01 00 00"
                                                  << QStringList{"version 2 1 0 1 0 0", "device zel-002"};
    QTest::newRow("versions cut short") << 1u << "00 0C FE 83 07 01 07 FF 85 03 02 01 04 05" << QStringList{};
    // N is 0E = 14: channel, type and 12 identifier bytes. Twelve bytes are shown as three groups
    // of four.
    QTest::newRow("identifier of 12 bytes")
        << 1u << "00 13 FE 83 07 01 0E FF 87 01 02 03 04 05 06 07 08 09 0A 0B 0C"
        << QStringList{"uid 01020304 - 05060708 - 090A0B0C"};
    // With 5 bytes the digits are run together, without groups or blanks.
    QTest::newRow("identifier of 5 bytes")
        << 1u << "00 0C FE 83 07 01 07 FF 87 AB CD EF 01 02" << QStringList{"uid ABCDEF0102"};
    // N = 02 leaves no identifier bytes. That is a complete telegram, so the signal still comes,
    // with an empty text.
    QTest::newRow("identifier empty") << 1u << "00 07 FE 83 07 01 02 FF 87" << QStringList{"uid "};
    // N promises 12 identifier bytes but three follow, so no partial identifier is reported.
    QTest::newRow("identifier cut short") << 1u << "00 0C FE 83 07 01 0E FF 87 AB CD EF" << QStringList{};
    QTest::newRow("too short for a DE type") << 1u << "00 05 04 85 07 01" << QStringList{};
    QTest::newRow("too short for a function group") << 1u << "00 05" << QStringList{};
}

void TestZELDeviceBridge::decoders()
{
    // Each received telegram gives exactly the listed signals in this order, and nothing when it is
    // ignored or ends before the positions its DE type needs.
    QFETCH(unsigned, osi7Address);
    QFETCH(QString, telegram);
    QFETCH(QStringList, events);
    CZELDeviceBridge c;
    // The OSI 7 address comes from Connect; on a closed port nothing leaves, and Disconnect stops the timers.
    c.Connect(1, osi7Address);
    // The address given to Connect must outlast this call, because the image rows are matched
    // against it afterwards.
    c.Disconnect();
    // Attached only now, so that nothing emitted by Connect or Disconnect can enter the list.
    Recorder recorder(c);
    // Decoding and the recorder's lambdas run inside this call, so the list is complete when it
    // returns and no event loop is needed.
    c.OnTelegram(Hex(telegram.toStdString()));
    QCOMPARE(recorder.events, events);
}

void TestZELDeviceBridge::decodedOnAnotherThreadArriveQueued()
{
    // A telegram decoded on a worker thread reaches a receiver of the GUI thread through the event
    // loop, the product pointer included, and in emission order.
    CZELDeviceBridge c;
    QObject receiver;
    QStringList events;
    QThread* mainThread = QThread::currentThread();
    bool allOnMainThread = true;
    // With a receiver object given, Qt compares its thread with the emitting one and queues the
    // call when they differ. Queuing needs argument types known to the meta-type system.
    connect(&c, &CZELDeviceBridge::VersionChanged, &receiver,
            [&](int a, int, int, int, int, int)
            {
                allOnMainThread = allOnMainThread && QThread::currentThread() == mainThread;
                events << QStringLiteral("version %1").arg(a);
            });
    // Only the pointer is queued, not the record, so the record must still exist when the event
    // loop delivers the call.
    connect(&c, &CZELDeviceBridge::DeviceChanged, &receiver,
            [&](const ZEL_PRODUCT* p)
            {
                allOnMainThread = allOnMainThread && QThread::currentThread() == mainThread;
                events << (p ? p->identifier : QStringLiteral("null"));
            });
    std::thread worker([&c] { c.OnTelegram(Hex("00 0D FE 83 07 01 08 FF 85 02 00 00 01 00 00")); });
    // After the join both signals have been posted, and the worker no longer uses the bridge.
    worker.join();
    QVERIFY(events.isEmpty()); // nothing ran on the worker
    // This wait runs the event loop, which delivers the two queued calls; it ends as soon as both
    // have arrived and fails after five seconds.
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 2, 5000);
    QCOMPARE(events, (QStringList{"version 2", "zel-002"}));
    QVERIFY(allOnMainThread);
}

// Creates a QCoreApplication, which supplies the event loop for the queued test without needing a
// display. The moc output is included below because the Q_OBJECT class is defined in a source
// file.
QTEST_GUILESS_MAIN(TestZELDeviceBridge)
#include "tst_zeldevicebridge.moc"
