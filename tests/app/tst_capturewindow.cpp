// The window's captures: File > Record to File against the simulated device over a pseudo-terminal
// (every telegram in the file even while the GUI thread stands still, a full disk stops it and the
// link goes on), File > Open Capture (the same rows as the live table; bad files refused with a
// message and nothing else) and Save Trace as pcapng.

#include "app/captureloader.h"
#include "app/mainwindow.h"
#include "app/tracefeed.h"
#include "capture/pcapngreader.h"
#include "capture/pcapngwriter.h"
#include "device/control/trafficlightcontroller.h"
#include "settings/appidentity.h"
#include "settings/settingskeys.h"
#include "sim/zelsimulator.h"
#include "tests/common/filesizelimit.h"
#include "tests/common/ft12frames.h"
#include "tests/common/testutil.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/stat.h>

using namespace SettingsKeys;

namespace
{
// Runs `trigger` while every modal widget that shows up is handed once to `act`.
void WithModals(const std::function<void()>& trigger, const std::function<void(QWidget*)>& act)
{
    QPointer<QWidget> handled;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout,
                     [&]
                     {
                         QWidget* modal = QApplication::activeModalWidget();
                         if (modal && modal != handled)
                         {
                             handled = modal;
                             act(modal);
                         }
                     });
    watcher.start(20);
    trigger();
    // Open Capture reads in the background; its messages come when it is done.
    const auto loading = []
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            for (const CCaptureLoader* loader : top->findChildren<CCaptureLoader*>())
                if (loader->IsLoading())
                    return true;
        return false;
    };
    QElapsedTimer clock;
    clock.start();
    while (loading() && clock.elapsed() < 120000)
        QTest::qWait(10);
}

// Answers a file dialog with `path`, and a question (overwrite?) with Yes; other message boxes are
// noted in `messages` and closed.
std::function<void(QWidget*)> Answer(const QString& path, QStringList* messages = nullptr)
{
    return [path, messages](QWidget* modal)
    {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal))
        {
            dialog->selectFile(path);
            if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                edit->setText(path);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        }
        else if (auto* box = qobject_cast<QMessageBox*>(modal))
        {
            if (messages)
                *messages << box->text();
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            QAbstractButton* button = yes ? yes : box->buttons().value(0);
            QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
        }
    };
}

// The raw bytes the serial port reported, per direction, collected on the threads that saw them.
// Threads: Add on the reader and timer threads; Get on the test's. Guarded by m_lock: m_bytes.
class LineBytes
{
public:
    void Add(bool inbound, const QString& hex)
    {
        const ByteVector bytes = Hex(hex.toStdString());
        std::lock_guard<std::mutex> lock(m_lock);
        ByteVector& all = m_bytes[inbound ? 0 : 1];
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    ByteVector Get(bool inbound) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_bytes[inbound ? 0 : 1];
    }

private:
    mutable std::mutex m_lock;
    ByteVector m_bytes[2];
};

struct Window
{
    std::unique_ptr<MainWindow> w{new MainWindow(false)};
    QAction* action(const char* name) const { return w->findChild<QAction*>(QLatin1String(name)); }
    QTableView* trace() const { return w->findChild<QTableView*>(QStringLiteral("listTrace")); }
    QAbstractItemModel* model() const { return trace()->model(); }
    CTrafficLightController* controller() const { return w->findChild<CTrafficLightController*>(); }
    QLabel* label(const char* name) const { return w->findChild<QLabel*>(QLatin1String(name)); }
    bool linkUp() const { return action("actionFSync")->isEnabled(); }
    void flush() const { w->findChild<CTraceFeed*>()->Flush(); }
    QList<QStringList> rows() const
    {
        QList<QStringList> all;
        for (int r = 0; r < model()->rowCount(); ++r)
        {
            QStringList fields;
            for (int c = 0; c < model()->columnCount(); ++c)
                fields << model()->index(r, c).data().toString();
            all << fields;
        }
        return all;
    }
    QStringList titles() const
    {
        QStringList all;
        for (int c = 0; c < model()->columnCount(); ++c)
            all << model()->headerData(c, Qt::Horizontal).toString();
        return all;
    }
};

ByteVector Concatenated(const std::vector<CapturePacket>& packets, int direction)
{
    ByteVector all;
    for (const CapturePacket& p : packets)
        if (p.direction == direction)
            all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    return all;
}

// A small capture of our own: a status request, the acknowledge, a poll and an answer.
std::vector<std::uint8_t> SmallCapture()
{
    CaptureInterface iface;
    iface.device = "/dev/ttyUSB0";
    iface.baudRate = 9600;
    iface.osi2Address = 1;
    iface.osi7Address = 1;
    std::vector<CapturePacket> packets;
    const std::int64_t start = Capture::NowMicroseconds();
    const std::string frames[] = {Ft12::RequestStatus(), Ft12::StatusOfLink(), Ft12::Poll(true), Ft12::kAck};
    for (int i = 0; i < 4; ++i)
    {
        CapturePacket p;
        p.timestampUs = start + i * 1000;
        p.direction = i % 2 ? Capture::kReceived : Capture::kSent;
        p.bytes = Hex(frames[i]);
        packets.push_back(p);
    }
    return CPcapngWriter::EncodeFile(iface, packets);
}

bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Offset of the first block of `type` in a little-endian capture, or -1.
qsizetype BlockOffset(const QByteArray& file, std::uint32_t type)
{
    const auto u32 = [&](qsizetype at)
    {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | std::uint8_t(file.at(at + i));
        return v;
    };
    for (qsizetype at = 0; at + 8 <= file.size();)
    {
        if (u32(at) == type)
            return at;
        const std::uint32_t length = u32(at + 4);
        if (length < 12)
            return -1;
        at += qsizetype(length);
    }
    return -1;
}

// A polled session of `packets` telegrams written to `path` (poll, answer, ...).
bool WriteSession(const QString& path, unsigned packets)
{
    CaptureInterface iface;
    iface.device = "/dev/ttyUSB0";
    iface.baudRate = 9600;
    CPcapngWriter writer;
    if (!writer.Open(path.toStdString(), iface))
        return false;
    const std::int64_t start = Capture::NowMicroseconds();
    for (unsigned i = 0; i < packets; ++i)
    {
        CapturePacket p;
        p.timestampUs = start + i;
        p.direction = i % 2 ? Capture::kReceived : Capture::kSent;
        // The address byte counts the packet, so a row says which packet it came from.
        const std::uint8_t a = std::uint8_t(i);
        p.bytes = {0x10, 0x5B, a, std::uint8_t(0x5B + a), 0x16};
        if (!writer.Write(p))
            return false;
    }
    return writer.Close();
}

QByteArray AsBytes(const std::vector<std::uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}
} // namespace

class TestCaptureWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void recordingLosesNothingWhileTheGuiStands();
    void fullDiskStopsRecordingLinkGoesOn();
    void recordingCannotStart();
    void openCaptureShowsTheLiveRows_data();
    void openCaptureShowsTheLiveRows();
    void badCaptureIsRefused_data();
    void badCaptureIsRefused();
    void saveTraceAsPcapng();
    void damagedTailShowsThePacketsBefore();
    void severalInterfacesSavedBack_data();
    void largeCaptureOpensInTheBackground();
    void cancelKeepsTheTable();
    void rowLimitBoundsWhatIsKept_data();
    void rowLimitBoundsWhatIsKept();
    void notARegularFileIsRefused_data();
    void notARegularFileIsRefused();
    void removedFolderStopsTheWindowsRecording();
    void severalInterfacesSavedBack();
    void captureOpenedWhileConnectedIsOffline();

private:
    QTemporaryDir m_config;
};

void TestCaptureWindow::initTestCase()
{
    // A settings store of the test's own.
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kApplicationName));
}

void TestCaptureWindow::init()
{
    QSettings().clear();
    QSettings().setValue(kTraceEnabled, true);
    QSettings().setValue(kTraceLevel, kTraceLevelOsi2);
    QSettings().setValue(kRecordFileSizeMiB, 0); // one file
}

void TestCaptureWindow::recordingLosesNothingWhileTheGuiStands()
{
    // Record to File writes every telegram as the port saw it, both directions, in line order, also
    // the ones that passed while the GUI thread was blocked for 2 s; the action reads Stop Recording
    // while it records and the status bar counts the packets.
    ZelSimulator sim;
    QVERIFY(sim.Start());
    QSettings().setValue(kInterfaceDevice, QString::fromStdString(sim.SlavePath()));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.pcapng"));
    Window t;
    LineBytes line;
    QObject::connect(
        t.controller(), &CTrafficLightController::TraceAsync, t.controller(),
        [&line](bool inbound, const QString& hex) { line.Add(inbound, hex); }, Qt::DirectConnection);

    WithModals([&] { t.action("actionRecordToFile")->trigger(); }, Answer(path));
    QCOMPARE(t.action("actionRecordToFile")->text(), QStringLiteral("Stop &Recording"));
    t.action("actionConnect")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(t.linkUp(), 10000);

    const std::int64_t blockedFrom = Capture::NowMicroseconds();
    QThread::msleep(2000); // the GUI thread stands still; the link runs on
    const std::int64_t blockedTo = Capture::NowMicroseconds();
    QTRY_VERIFY_WITH_TIMEOUT(t.label("lblRecording")->text().contains(QStringLiteral("packet")), 5000);
    QTest::qWait(500);
    t.action("actionDisconnect")->trigger();
    t.action("actionRecordToFile")->trigger();
    QCOMPARE(t.action("actionRecordToFile")->text(), QStringLiteral("&Record to File\u2026"));

    CaptureFile file;
    std::string error;
    QVERIFY2(CPcapngReader::ReadFile(path.toStdString(), file, error), error.c_str());
    QCOMPARE(file.interfaces.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(file.interfaces[0].device), QString::fromStdString(sim.SlavePath()));
    QCOMPARE(file.interfaces[0].baudRate, 9600u);
    int during = 0;
    for (const CapturePacket& p : file.packets)
        during += p.timestampUs >= blockedFrom && p.timestampUs <= blockedTo;
    // Four exchanges a second: at least a few telegrams each way while the GUI stood still.
    QVERIFY2(during >= 8, qPrintable(QString::number(during)));
    QCOMPARE(ToHex(Concatenated(file.packets, Capture::kSent)), ToHex(line.Get(false)));
    QCOMPARE(ToHex(Concatenated(file.packets, Capture::kReceived)), ToHex(line.Get(true)));
    for (std::size_t i = 1; i < file.packets.size(); ++i)
        QVERIFY(file.packets[i - 1].timestampUs <= file.packets[i].timestampUs);
}

void TestCaptureWindow::fullDiskStopsRecordingLinkGoesOn()
{
    // A file that can grow no further stops the recording: the status bar and a message say so, the
    // action offers Record to File again, and the link stays up and traced.
    ZelSimulator sim;
    QVERIFY(sim.Start());
    QSettings().setValue(kInterfaceDevice, QString::fromStdString(sim.SlavePath()));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("full.pcapng"));
    Window t;
    t.action("actionConnect")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(t.linkUp(), 10000);
    {
        FileSizeLimit limit(2048);
        QVERIFY(limit.ok());
        WithModals([&] { t.action("actionRecordToFile")->trigger(); }, Answer(path));
        QVERIFY(t.action("actionRecordToFile")->text() == QStringLiteral("Stop &Recording"));
        QTRY_VERIFY_WITH_TIMEOUT(t.w->findChild<QMessageBox*>(QStringLiteral("msgRecordingStopped")), 20000);
    }
    auto* box = t.w->findChild<QMessageBox*>(QStringLiteral("msgRecordingStopped"));
    QVERIFY2(box->text().contains(QStringLiteral("the disk is full")), qPrintable(box->text()));
    QVERIFY(!box->isModal());
    QVERIFY(t.label("lblRecording")->text().startsWith(QStringLiteral("Recording stopped: ")));
    QCOMPARE(t.action("actionRecordToFile")->text(), QStringLiteral("&Record to File\u2026"));
    // Traffic goes on: OSI 2 rows keep coming with the link up.
    int rows = 0;
    QObject::connect(t.controller(), &CTrafficLightController::TraceOSI2, t.w.get(), [&rows] { ++rows; });
    QTest::qWait(2000);
    QVERIFY2(rows >= 4, qPrintable(QString::number(rows)));
    QVERIFY(t.linkUp());
    QVERIFY(QFileInfo(path).size() <= 2048);
    box->close();
}

void TestCaptureWindow::recordingCannotStart()
{
    // A file that cannot be created is said at once, and nothing records.
    Window t;
    QStringList messages;
    const QString path = QStringLiteral("/nonexistent-folder/sub/x.pcapng");
    WithModals([&] { t.action("actionRecordToFile")->trigger(); }, Answer(path, &messages));
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 5000);
    QVERIFY2(messages.at(0).startsWith(QStringLiteral("Recording could not start: ")),
             qPrintable(messages.at(0)));
    QCOMPARE(t.action("actionRecordToFile")->text(), QStringLiteral("&Record to File\u2026"));
}

void TestCaptureWindow::openCaptureShowsTheLiveRows_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("minimumRows");
    QTest::newRow("OSI 7") << int(kTraceLevelOsi7) << 4;
    QTest::newRow("OSI 2") << int(kTraceLevelOsi2) << 8;
    QTest::newRow("raw serial") << int(kTraceLevelRaw) << 8;
}

void TestCaptureWindow::openCaptureShowsTheLiveRows()
{
    // A session recorded from the window and opened again at the same level shows the same rows as
    // the live table did (all columns but the time, which the live table takes when the row is
    // shown); at the raw level, where the live rows are the port's reads, the same bytes each way.
    QFETCH(int, level);
    QFETCH(int, minimumRows);
    ZelSimulator sim;
    QVERIFY(sim.Start());
    QSettings().setValue(kInterfaceDevice, QString::fromStdString(sim.SlavePath()));
    QSettings().setValue(kTraceLines, 0);
    QSettings().setValue(kTraceLevel, level);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.pcapng"));
    Window t;
    WithModals([&] { t.action("actionRecordToFile")->trigger(); }, Answer(path));
    t.action("actionConnect")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(t.linkUp(), 10000);
    QTest::qWait(1500);
    t.action("actionDisconnect")->trigger();
    t.action("actionRecordToFile")->trigger();
    QTest::qWait(100); // queued trace rows
    t.flush();
    const QList<QStringList> live = t.rows();
    const QStringList liveTitles = t.titles();
    QVERIFY2(live.size() >= minimumRows, qPrintable(QString::number(live.size())));

    WithModals([&] { t.action("actionOpenCapture")->trigger(); }, Answer(path));
    const QList<QStringList> opened = t.rows();
    QCOMPARE(t.titles(), liveTitles);
    if (level == kTraceLevelRaw)
    {
        const auto bytes = [](const QList<QStringList>& rows, const QString& direction)
        {
            QStringList data;
            for (const QStringList& row : rows)
                if (row.at(0) == direction)
                    data << row.at(2);
            return data.join(QLatin1Char(' '));
        };
        QCOMPARE(bytes(opened, QStringLiteral("TX")), bytes(live, QStringLiteral("TX")));
        QCOMPARE(bytes(opened, QStringLiteral("RX")), bytes(live, QStringLiteral("RX")));
        return;
    }
    QCOMPARE(opened.size(), live.size());
    for (int r = 0; r < live.size(); ++r)
    {
        QStringList a = live.at(r), b = opened.at(r);
        a.removeAt(1);
        b.removeAt(1);
        QCOMPARE(b, a);
    }
    QVERIFY(t.label("lblTraceStatus")->text().startsWith(QStringLiteral("Capture ")));
}

void TestCaptureWindow::badCaptureIsRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray good = AsBytes(SmallCapture());
    QTest::newRow("not a capture: text") << QByteArray("Direction,Timestamp,Data\r\nRX,12:00:00.000,E5\r\n");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("truncated in the section header") << good.left(10);
    QByteArray hostile = good;
    // The first packet block claims a length far beyond the file.
    const qsizetype firstPacket = BlockOffset(good, 6);
    QVERIFY(firstPacket > 0);
    hostile[firstPacket + 4] = char(0xF0);
    hostile[firstPacket + 7] = char(0x7F);
    QTest::newRow("hostile block length") << hostile;
    QByteArray ethernet = good;
    // The interface's link type becomes Ethernet (1): not a Sarvik capture.
    const qsizetype iface = BlockOffset(good, 1);
    QVERIFY(iface > 0);
    ethernet[iface + 8] = 1;
    ethernet[iface + 9] = 0;
    QTest::newRow("another link type") << ethernet;
}

void TestCaptureWindow::badCaptureIsRefused()
{
    // A file that is not ours, truncated or hostile gives a message naming the file and nothing
    // else: the table keeps its columns and rows.
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.pcapng"));
    QVERIFY(WriteBytes(path, bytes));
    Window t;
    emit t.controller()->TraceOSI2(true, "Short", 0, 0, false, false, false, "ANR2", 1, 0, "");
    t.flush();
    const QList<QStringList> before = t.rows();
    const QStringList titles = t.titles();
    QStringList messages;
    WithModals([&] { t.action("actionOpenCapture")->trigger(); }, Answer(path, &messages));
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 5000);
    QVERIFY2(messages.at(0).contains(QStringLiteral("bad.pcapng cannot be shown")),
             qPrintable(messages.at(0)));
    QVERIFY2(messages.at(0).count(QLatin1Char('\n')) >= 1, qPrintable(messages.at(0))); // the reader's reason
    QCOMPARE(t.titles(), titles);
    QCOMPARE(t.rows(), before);
}

void TestCaptureWindow::captureOpenedWhileConnectedIsOffline()
{
    // A capture opened while the link runs does not look live: the title and the link icon say
    // offline, and Connect alone brings the live trace (and its icon) back.
    ZelSimulator sim;
    QVERIFY(sim.Start());
    QSettings().setValue(kInterfaceDevice, QString::fromStdString(sim.SlavePath()));
    QSettings().setValue(kTraceLevel, kTraceLevelRaw);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.pcapng"));
    Window t;
    const QString liveTitle = t.w->windowTitle();
    WithModals([&] { t.action("actionRecordToFile")->trigger(); }, Answer(path));
    t.action("actionConnect")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(t.linkUp(), 10000);
    QTest::qWait(500);
    t.action("actionRecordToFile")->trigger();

    WithModals([&] { t.action("actionOpenCapture")->trigger(); }, Answer(path));
    QTRY_COMPARE(t.w->windowTitle(), liveTitle + QString::fromUtf8(" \u2014 offline: session.pcapng"));
    QVERIFY2(t.label("lblConnection")->toolTip().startsWith(QStringLiteral("Offline: session.pcapng")),
             qPrintable(t.label("lblConnection")->toolTip()));
    QVERIFY(t.action("actionConnect")->isEnabled());

    t.action("actionConnect")->trigger();
    QCOMPARE(t.w->windowTitle(), liveTitle);
    QVERIFY(!t.label("lblTraceStatus")->isVisible());
    QVERIFY(t.label("lblTraceStatus")->text().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(t.linkUp(), 10000);
    QCOMPARE(t.label("lblConnection")->toolTip(), QStringLiteral("Link up: the device answers"));
    QTRY_VERIFY(t.model()->rowCount() > 0);
}

void TestCaptureWindow::saveTraceAsPcapng()
{
    // Save Trace with the pcapng filter writes the shown capture's packets; read back they are equal.
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pcapng"));
    const QString out = dir.filePath(QStringLiteral("out.pcapng"));
    QVERIFY(WriteBytes(in, AsBytes(SmallCapture())));
    Window t;
    WithModals([&] { t.action("actionOpenCapture")->trigger(); }, Answer(in));
    QCOMPARE(t.model()->rowCount(), 4);
    WithModals([&] { t.action("actionSaveTrace")->trigger(); },
               [&](QWidget* modal)
               {
                   if (auto* dialog = qobject_cast<QFileDialog*>(modal))
                       dialog->selectNameFilter(QStringLiteral("pcapng capture (*.pcapng)"));
                   Answer(out)(modal);
               });
    CaptureFile original, saved;
    std::string error;
    QVERIFY2(CPcapngReader::ReadFile(in.toStdString(), original, error), error.c_str());
    QVERIFY2(CPcapngReader::ReadFile(out.toStdString(), saved, error), error.c_str());
    QVERIFY(saved.packets == original.packets);
    QVERIFY(saved.interfaces == original.interfaces);
}

void TestCaptureWindow::damagedTailShowsThePacketsBefore()
{
    // A capture whose last block is cut off (a recording stopped by a full disk with an older
    // writer, a power loss) shows the packets before the damage, and a warning says where it is.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.pcapng"));
    const QByteArray good = AsBytes(SmallCapture());
    QVERIFY(WriteBytes(path, good.left(good.size() - 5)));
    QSettings().setValue(kTraceLevel, kTraceLevelRaw);
    Window t;
    QStringList messages;
    WithModals([&] { t.action("actionOpenCapture")->trigger(); }, Answer(path, &messages));
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 5000);
    QVERIFY2(messages.at(0).contains(QStringLiteral("packets before the damage are shown")),
             qPrintable(messages.at(0)));
    QVERIFY2(messages.at(0).contains(QStringLiteral("truncated")), qPrintable(messages.at(0)));
    QCOMPARE(t.model()->rowCount(), 3);
    QCOMPARE(t.rows().at(2).at(2), QString::fromStdString(Ft12::Poll(true)));
}

void TestCaptureWindow::severalInterfacesSavedBack_data()
{
    QTest::addColumn<bool>("twoSections");
    QTest::newRow("two interfaces in one section") << false;
    QTest::newRow("two sections of one interface each") << true;
}

void TestCaptureWindow::severalInterfacesSavedBack()
{
    // A capture of two lines opened and saved again as pcapng is a valid file with both interfaces,
    // each packet on its own line: our reader and tshark read it back to the same packets.
    QFETCH(bool, twoSections);
    CaptureInterface a;
    a.device = "/dev/ttyUSB0";
    a.baudRate = 9600;
    a.osi2Address = 1;
    CaptureInterface b;
    b.device = "/dev/ttyUSB1";
    b.baudRate = 19200;
    b.osi2Address = 7;
    b.osi7Address = 2;
    std::vector<std::uint8_t> bytes = CPcapngWriter::EncodeSectionHeader();
    const auto add = [&bytes](const std::vector<std::uint8_t>& block)
    { bytes.insert(bytes.end(), block.begin(), block.end()); };
    add(CPcapngWriter::EncodeInterface(a));
    std::vector<CapturePacket> packets;
    const std::string frames[] = {Ft12::RequestStatus(), Ft12::StatusOfLink(), Ft12::Poll(true), Ft12::kAck};
    for (int i = 0; i < 4; ++i)
    {
        CapturePacket p;
        p.timestampUs = Capture::NowMicroseconds() + i * 1000;
        p.direction = i % 2 ? Capture::kReceived : Capture::kSent;
        p.bytes = Hex(frames[i]);
        packets.push_back(p);
    }
    // Packets 0 and 1 on line a, 2 and 3 on line b.
    add(CPcapngWriter::EncodePacket(packets[0]));
    if (twoSections)
    {
        add(CPcapngWriter::EncodePacket(packets[1]));
        add(CPcapngWriter::EncodeSectionHeader());
        add(CPcapngWriter::EncodeInterface(b));
    }
    else
    {
        add(CPcapngWriter::EncodeInterface(b));
        add(CPcapngWriter::EncodePacket(packets[1]));
        packets[2].interfaceId = packets[3].interfaceId = 1;
    }
    add(CPcapngWriter::EncodePacket(packets[2]));
    add(CPcapngWriter::EncodePacket(packets[3]));
    packets[2].interfaceId = packets[3].interfaceId = 1;

    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("two.pcapng"));
    const QString out = dir.filePath(QStringLiteral("saved.pcapng"));
    QVERIFY(WriteBytes(in, AsBytes(bytes)));
    QSettings().setValue(kTraceLevel, kTraceLevelRaw);
    Window t;
    WithModals([&] { t.action("actionOpenCapture")->trigger(); }, Answer(in));
    QTRY_COMPARE_WITH_TIMEOUT(t.model()->rowCount(), 4, 10000);
    WithModals([&] { t.action("actionSaveTrace")->trigger(); },
               [&](QWidget* modal)
               {
                   if (auto* dialog = qobject_cast<QFileDialog*>(modal))
                       dialog->selectNameFilter(QStringLiteral("pcapng capture (*.pcapng)"));
                   Answer(out)(modal);
               });
    CaptureFile saved;
    std::string error;
    QVERIFY2(CPcapngReader::ReadFile(out.toStdString(), saved, error), error.c_str());
    QCOMPARE(saved.interfaces.size(), std::size_t(2));
    QVERIFY(saved.interfaces[0] == a);
    QVERIFY(saved.interfaces[1] == b);
    QVERIFY(saved.packets == packets);
    // An independent reader, where it is installed.
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (!tshark.isEmpty())
    {
        QProcess run;
        run.start(tshark, {QStringLiteral("-r"), out, QStringLiteral("-T"), QStringLiteral("fields"),
                           QStringLiteral("-e"), QStringLiteral("frame.interface_id")});
        QVERIFY(run.waitForFinished(60000));
        QCOMPARE(run.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(run.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 QStringList({"0", "0", "1", "1"}));
    }
}

void TestCaptureWindow::largeCaptureOpensInTheBackground()
{
    // A large capture is read off the GUI thread: a progress dialog with Cancel shows how far it is,
    // the window's timers run on while it reads, and at the end the table shows the newest rows of
    // the file within the row limit.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.pcapng"));
    QVERIFY(WriteSession(path, 400000));
    QSettings().setValue(kTraceLines, 100);
    Window t;
    int ticks = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&ticks] { ++ticks; });
    beat.start(10);
    QList<int> values;
    bool sawCancel = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout,
                     [&]
                     {
                         if (auto* progress = t.w->findChild<QProgressDialog*>())
                         {
                             values << progress->value();
                             sawCancel = sawCancel || !progress->findChildren<QPushButton*>().isEmpty();
                         }
                     });
    look.start(20);
    WithModals([&] { t.action("actionOpenCapture")->trigger(); }, Answer(path));
    look.stop();
    QCOMPARE(t.model()->rowCount(), 100);
    // The last row is the file's last packet (address byte 399999 % 256).
    QCOMPARE(t.rows().last().at(11), QStringLiteral("127"));
    QVERIFY2(t.label("lblTraceStatus")->text().contains(QStringLiteral("the last 100 of 400000 rows")),
             qPrintable(t.label("lblTraceStatus")->text()));
    // The GUI thread ran while the file was read: the progress went up step by step and the timer
    // ticked throughout.
    QVERIFY2(values.size() >= 3, qPrintable(QString::number(values.size())));
    QVERIFY(sawCancel);
    QVERIFY(std::is_sorted(values.begin(), values.end()));
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QVERIFY(!t.w->findChild<QProgressDialog*>());
}

void TestCaptureWindow::cancelKeepsTheTable()
{
    // Cancel in the progress dialog stops the read: the table keeps what it showed and the status
    // bar says the opening was cancelled.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.pcapng"));
    QVERIFY(WriteSession(path, 1500000));
    Window t;
    emit t.controller()->TraceOSI2(true, "Short", 0, 0, false, false, false, "ANR2", 1, 0, "");
    t.flush();
    const QList<QStringList> before = t.rows();
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout,
                     [&]
                     {
                         // The user's click on the dialog's Cancel button.
                         auto* progress = t.w->findChild<QProgressDialog*>();
                         if (progress && progress->isVisible() && progress->value() > 0)
                             if (auto* button = progress->findChild<QPushButton*>())
                                 button->click();
                     });
    cancel.start(50);
    WithModals([&] { t.action("actionOpenCapture")->trigger(); }, Answer(path));
    cancel.stop();
    QVERIFY2(t.label("lblTraceStatus")->text().contains(QStringLiteral("cancelled")),
             qPrintable(t.label("lblTraceStatus")->text()));
    QCOMPARE(t.rows(), before);
}

void TestCaptureWindow::rowLimitBoundsWhatIsKept_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("rows");
    QTest::newRow("limit 50") << 50 << 50;
    QTest::newRow("limit larger than the file") << 5000 << 3000;
    QTest::newRow("no limit: at most the loader's own") << 0 << 3000;
    QTest::newRow("negative limit: nothing") << -1 << 0;
}

void TestCaptureWindow::rowLimitBoundsWhatIsKept()
{
    // The load keeps the newest rows up to the row limit and only the packets behind them, whatever
    // the size of the file; the packets are the file's last ones, in order.
    QFETCH(int, limit);
    QFETCH(int, rows);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.pcapng"));
    QVERIFY(WriteSession(path, 3000));
    CaptureLoad load;
    load.path = path;
    load.level = kTraceLevelOsi2;
    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> bytes{0};
    CCaptureLoader::Load(load, limit, cancel, bytes);
    QVERIFY2(load.error.empty(), load.error.c_str());
    QCOMPARE(load.filePackets, std::uint64_t(3000));
    QCOMPARE(load.fileRows, std::uint64_t(3000));
    QCOMPARE(int(load.rows.size()), rows);
    QCOMPARE(int(load.packets.size()), rows);
    if (rows > 0)
    {
        QCOMPARE(int(load.packets.back().bytes[2]), 2999 % 256);
        QCOMPARE(int(load.packets.front().bytes[2]), (3000 - rows) % 256);
    }
    QCOMPARE(qint64(bytes.load()), QFileInfo(path).size());
}

void TestCaptureWindow::notARegularFileIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO without a writer") << "fifo";
    QTest::newRow("folder") << "folder";
}

void TestCaptureWindow::notARegularFileIsRefused()
{
    // A FIFO (which would wait for a writer forever) or a folder is refused at once with a message
    // saying it is not a regular file; through the window, the table stays as it was.
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("capture.pcapng"));
    if (kind == "fifo")
        QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    else
        QVERIFY(QDir().mkpath(path));
    CaptureLoad load;
    load.path = path;
    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> bytes{0};
    CCaptureLoader::Load(load, 100, cancel, bytes);
    QVERIFY(load.Refused());
    QVERIFY2(load.error.find("is not a regular file") != std::string::npos, load.error.c_str());
    if (kind != "fifo")
        return; // a file dialog steps into a folder instead of opening it
    Window t;
    const QStringList titles = t.titles();
    QStringList messages;
    WithModals([&] { t.action("actionOpenCapture")->trigger(); }, Answer(path, &messages));
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 10000);
    QVERIFY2(messages.at(0).contains(QStringLiteral("is not a regular file")), qPrintable(messages.at(0)));
    QCOMPARE(t.titles(), titles);
}

void TestCaptureWindow::removedFolderStopsTheWindowsRecording()
{
    // The folder of the window's recording removed while it records: within a flush the window says
    // so (status bar and message, once, without "Recording stopped: Recording stopped:") and offers
    // Record to File again; the link goes on.
    ZelSimulator sim;
    QVERIFY(sim.Start());
    QSettings().setValue(kInterfaceDevice, QString::fromStdString(sim.SlavePath()));
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("stick"));
    QVERIFY(QDir().mkpath(folder));
    Window t;
    t.action("actionConnect")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(t.linkUp(), 10000);
    WithModals([&] { t.action("actionRecordToFile")->trigger(); },
               Answer(folder + QStringLiteral("/rec.pcapng")));
    QCOMPARE(t.action("actionRecordToFile")->text(), QStringLiteral("Stop &Recording"));
    QTest::qWait(500);
    QVERIFY(QDir(folder).removeRecursively());
    QTRY_VERIFY_WITH_TIMEOUT(t.w->findChild<QMessageBox*>(QStringLiteral("msgRecordingStopped")), 10000);
    auto* box = t.w->findChild<QMessageBox*>(QStringLiteral("msgRecordingStopped"));
    QVERIFY2(box->text().contains(QStringLiteral("its folder is gone")), qPrintable(box->text()));
    const QString label = t.label("lblRecording")->text();
    QVERIFY2(label.startsWith(QStringLiteral("Recording stopped: ")), qPrintable(label));
    QVERIFY2(!label.contains(QStringLiteral("Recording stopped: Recording stopped")), qPrintable(label));
    QVERIFY2(!box->text().contains(QStringLiteral("Recording stopped: Recording stopped")),
             qPrintable(box->text()));
    QCOMPARE(t.action("actionRecordToFile")->text(), QStringLiteral("&Record to File\u2026"));
    QVERIFY(t.linkUp());
    QCOMPARE(t.w->findChildren<QMessageBox*>(QStringLiteral("msgRecordingStopped")).size(), 1);
    box->close();
}

QTEST_MAIN(TestCaptureWindow)
#include "tst_capturewindow.moc"
