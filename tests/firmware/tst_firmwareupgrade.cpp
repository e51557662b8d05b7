// The window's face of the upgrade with real widgets (offscreen), without a device: the dialogs and
// their rules, Load with its file dialog and message boxes, the warnings with their show-again keys,
// Program's refusals and what reaches the controller. Packages are written with libarchive.

#include "device/control/trafficlightcontroller.h"
#include "firmware/window/firmwareupgrade.h"
#include "firmware/window/fwupgradedialog.h"
#include "firmware/window/warningabortdialog.h"
#include "firmware/window/warningdialog.h"
#include "fwtestutil.h"
#include "modalwatcher.h"
#include "settings/appidentity.h"
#include "settings/settingskeys.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace SettingsKeys;

namespace
{
const char kBaudRateWarning[] =
    "The baudrate to upload the firmware is higher then the operating baudrate of the device.\nFor on-site "
    "programming it is highly advised to use an upload baudrate that is lower or equal to the operating "
    "baudrate of the device.";
const char kOutdatedWarning[] =
    "The firmware you loaded from the file isn't' more recent then the one running "
    "on the device connected.\nDowngrading a device is supported but not advised.";

// S-record text of one run of bytes at 0x1000 (S2) or 0x8001000 (S3), CR LF line ends.
std::string Image(int addressMode, std::size_t length = 40)
{
    ByteVector data(length);
    for (std::size_t i = 0; i < length; ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::string> lines{Record('0', 0, Bytes("T"))};
    const std::uint32_t base = addressMode == 0 ? 0x1000 : 0x8001000;
    for (std::size_t at = 0; at < length; at += 16)
        lines.push_back(Record(addressMode == 0 ? '2' : '3', base + static_cast<std::uint32_t>(at),
                               ByteVector(data.begin() + at, data.begin() + std::min(length, at + 16))));
    lines.push_back(Record(addressMode == 0 ? '8' : '7', 0, {}));
    return Lines(lines);
}

// The upgrade object with its dialog, driven the way the main window drives it.
struct Rig
{
    QWidget parent;
    std::unique_ptr<CFirmwareUpgrade> up;
    FWUpgradeDialog* dialog;
    CModalWatcher watcher;
    QTemporaryDir dir;

    explicit Rig(bool rawHex = false) : up(new CFirmwareUpgrade(&parent, rawHex)), dialog(up->Dialog()) {}

    template <typename T> T* W(const char* name) const { return dialog->findChild<T*>(QLatin1String(name)); }
    QPushButton* Button(const char* name) const { return W<QPushButton>(name); }
    QString Text(const char* name) const { return W<QLabel>(name)->text(); }

    void Connection(bool up_)
    {
        QVERIFY(QMetaObject::invokeMethod(up.get(), "ConnectionChanged", Q_ARG(bool, up_)));
    }
    void Version(int a, int b, int c)
    {
        QVERIFY(QMetaObject::invokeMethod(up.get(), "SetZELVersion", Q_ARG(int, 2), Q_ARG(int, 1),
                                          Q_ARG(int, 0), Q_ARG(int, a), Q_ARG(int, b), Q_ARG(int, c)));
    }
    void Product(const ZEL_PRODUCT* p)
    {
        QVERIFY(QMetaObject::invokeMethod(up.get(), "SetZELDevice", Q_ARG(const ZEL_PRODUCT*, p)));
    }
    // Link up, product 2 identified, software 1.0.0, the dialog shown.
    void ConnectedAndShown()
    {
        Connection(true);
        Product(CTrafficLightController::FindProductByCode(2));
        Version(1, 0, 0);
        up->ShowUpgradeDialog();
    }
    // A package signed by the key `key` of the test's keys ("trusted" is in the trusted-keys folder,
    // "other" is not); an empty key: not signed. tampered: the firmware changed after signing, its MD5
    // in the manifest made right again.
    QString Package(const QString& name, const std::string& version, const std::string& product = "zel-002",
                    int addressMode = 0, const QString& key = "trusted", bool tampered = false)
    {
        const std::string records = Image(addressMode);
        const ByteVector manifest = Bytes(Manifest(Md5Upper(Bytes(records)), version, product, "2026-12-01"));
        std::vector<Member> members{{"firmware.mhx", Bytes(records)}, {"manifest.xml", manifest}};
        if (!key.isEmpty())
            members.push_back({"package.sig", SignatureMember(KeyFile(key), manifest, Bytes(records))});
        if (tampered)
        {
            // Two bytes more, in a record of their own that is valid by itself.
            const ByteVector changed =
                Bytes(Lines({Record(addressMode ? '3' : '2', 0x7000, {0xAA, 0xBB})}) + records);
            members[0].second = changed;
            members[1].second = Bytes(Manifest(Md5Upper(changed), version, product, "2026-12-01"));
        }
        const QString path = dir.filePath(name);
        const bool ok = WriteArchive(path, ArchiveFormat::Zip, members);
        return ok ? path : QString();
    }
    // The private key of a test key pair.
    static QString KeyFile(const QString& key) { return KeysDir() + "/" + key + ".pem"; }
    static QString KeysDir() { return QString::fromUtf8(qgetenv("XDG_CONFIG_HOME")) + "/keys"; }
    static QString TrustedDir() { return QString::fromUtf8(qgetenv("XDG_CONFIG_HOME")) + "/trusted"; }
    // Presses Load and chooses path in the file dialog (an empty path cancels it).
    void Load(const QString& path)
    {
        watcher.fileToChoose = path;
        Button("pbLoad")->click();
    }
};

bool WaitText(const std::function<QString()>& text, const QString& part, int ms)
{
    return QTest::qWaitFor([&] { return text().contains(part); }, ms);
}
} // namespace

class TestFirmwareUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void signatureBesideTheFingerprint_data();
    void signatureBesideTheFingerprint();
    void programChecksTheSignature_data();
    void programChecksTheSignature();
    void defaultTrustedKeysFolderIsMadeOnFirstUse();
    void dialogForm();
    void dialogRefusesToClose_data();
    void dialogRefusesToClose();
    void warningDialogs_data();
    void warningDialogs();
    void baudRateWarning_data();
    void baudRateWarning();
    void fileDialogFilters_data();
    void fileDialogFilters();
    void loadWithoutProduct();
    void loadSuccessThenFailure();
    void loadRefusesOverlappingRecords();
    void cancelRunsOutdatedCheckAgain();
    void outdatedWarning_data();
    void outdatedWarning();
    void outdatedNotWhileHidden();
    void programStartWarning_data();
    void programStartWarning();
    void wrongProductWarning_data();
    void wrongProductWarning();
    void programRefusedWhenProductWithdrawn();
    void linkDropInStateOne();
    void switchModeFailed();
    void enterAbortsEveryWarning_data();
    void enterAbortsEveryWarning();
    void outdatedWarningAfterTheOpenOne();
    void loadedFileAndProductNamed();
    void programHasTheFocusAfterLoading();

private:
    QTemporaryDir m_config;
};

void TestFirmwareUpgrade::initTestCase()
{
    // A settings store of the test's own.
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    qputenv("XDG_DATA_HOME", m_config.filePath("data").toUtf8());
    // Packages are signed by a trusted key unless a test says otherwise (tests of the signature below).
    QVERIFY(QDir().mkpath(Rig::KeysDir()) && QDir().mkpath(Rig::TrustedDir()));
    QVERIFY(MakeKeyPair(Rig::KeysDir() + "/trusted", "ed25519"));
    QVERIFY(MakeKeyPair(Rig::KeysDir() + "/other", "ed25519"));
    QVERIFY(QFile::copy(Rig::KeysDir() + "/trusted.pub.pem", Rig::TrustedDir() + "/trusted.pub.pem"));
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kApplicationName));
}

void TestFirmwareUpgrade::init()
{
    QSettings().clear();
    QSettings().setValue(kFirmwareTrustedKeys, Rig::TrustedDir());
}

void TestFirmwareUpgrade::dialogForm()
{
    // The upgrade dialog as the form builds it: title, texts at start, Program disabled, Retry hidden,
    // Close the default button.
    Rig rig;
    QCOMPARE(rig.dialog->objectName(), QString("FWUpgradeDialog"));
    QCOMPARE(rig.dialog->windowTitle(), QString("Firmware upgrade"));
    QCOMPARE(rig.dialog->windowModality(), Qt::ApplicationModal);
    for (const char* name :
         {"txtFileVersion", "txtFileDate", "txtFileMD5", "txtDevSWVersion", "txtDevHWVersion", "txtStatus"})
        QCOMPARE(rig.Text(name), QString("unknown"));
    QCOMPARE(rig.W<QGroupBox>("gboxFWFile")->title(), QString("Firmware file"));
    QCOMPARE(rig.W<QGroupBox>("gboxDevice")->title(), QString("Connected device"));
    QCOMPARE(rig.Button("pbLoad")->text(), QString("&Load.."));
    QCOMPARE(rig.Button("pbProg")->text(), QString("&Program"));
    QVERIFY(!rig.Button("pbProg")->isEnabled());
    QVERIFY(rig.Button("pbRetry")->isHidden());
    QVERIFY(rig.Button("pbClose")->isDefault());
    QCOMPARE(rig.W<QProgressBar>("pbarProg")->value(), 0);
    QVERIFY(rig.dialog->IsClosable());
}

void TestFirmwareUpgrade::dialogRefusesToClose_data()
{
    QTest::addColumn<bool>("closable");
    QTest::addColumn<QString>("how");

    for (bool closable : {true, false})
        for (const char* how : {"Close button", "Escape", "window close"})
            QTest::newRow(qPrintable(QString("%1, %2").arg(closable ? "closable" : "held open", how)))
                << closable << QString(how);
}

void TestFirmwareUpgrade::dialogRefusesToClose()
{
    // While the closable flag is false, Close, Escape and the window's close button do nothing.
    QFETCH(bool, closable);
    QFETCH(QString, how);
    FWUpgradeDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.SetClosable(closable);
    if (how == "Close button")
        dialog.findChild<QPushButton*>("pbClose")->click();
    else if (how == "Escape")
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else
        dialog.close();
    QCOMPARE(dialog.isVisible(), !closable);
}

void TestFirmwareUpgrade::warningDialogs_data()
{
    QTest::addColumn<bool>("abortKind"); // CWarningAbortDialog, else CWarningDialog
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("showAgain");

    QTest::newRow("OK") << false << "btOk" << false << int(QDialog::Accepted) << true;
    QTest::newRow("OK, ticked") << false << "btOk" << true << int(QDialog::Accepted) << false;
    QTest::newRow("Continue") << true << "btContinue" << false << int(QDialog::Accepted) << true;
    QTest::newRow("Continue, ticked") << true << "btContinue" << true << int(QDialog::Accepted) << false;
    QTest::newRow("Abort") << true << "pbAbort" << false << int(QDialog::Rejected) << true;
    QTest::newRow("Escape") << true << "Escape" << false << int(QDialog::Rejected) << true;
    QTest::newRow("Return takes the default, Abort")
        << true << "Return" << false << int(QDialog::Rejected) << true;
}

void TestFirmwareUpgrade::warningDialogs()
{
    // The two warning dialogs: their forms, buttons, default button, and the show-again answer.
    QFETCH(bool, abortKind);
    QFETCH(QString, answer);
    QFETCH(bool, tick);
    QFETCH(int, result);
    QFETCH(bool, showAgain);
    std::unique_ptr<QDialog> d;
    if (abortKind)
    {
        auto* w = new CWarningAbortDialog;
        w->SetText("Careful.");
        d.reset(w);
        QCOMPARE(w->objectName(), QString("WarnAbortDialog"));
        QVERIFY(w->findChild<QPushButton*>("pbAbort")->isDefault());
        QCOMPARE(w->findChild<QPushButton*>("btContinue")->text(), QString("&Continue"));
    }
    else
    {
        auto* w = new CWarningDialog;
        w->SetText("Careful.");
        d.reset(w);
        QCOMPARE(w->objectName(), QString("WarnDialog"));
        QVERIFY(w->findChild<QPushButton*>("btOk")->isDefault());
    }
    QCOMPARE(d->windowTitle(), QString("Warning"));
    QCOMPARE(d->findChild<QLabel*>("lblWarnText")->text(), QString("Careful."));
    QVERIFY(d->findChild<QLabel*>("lblWarnText")->wordWrap());
    QCOMPARE(d->findChild<QCheckBox*>("checkBoxHide")->text(), QString("&Don't show this message in future"));
    QTimer::singleShot(50,
                       [&]
                       {
                           d->findChild<QCheckBox*>("checkBoxHide")->setChecked(tick);
                           if (answer == "Escape")
                               QTest::keyClick(d.get(), Qt::Key_Escape);
                           else if (answer == "Return")
                               QTest::keyClick(d.get(), Qt::Key_Return);
                           else
                               d->findChild<QPushButton*>(answer)->click();
                       });
    QCOMPARE(d->exec(), result);
    const bool again = abortKind ? static_cast<CWarningAbortDialog*>(d.get())->ShowAgain()
                                 : static_cast<CWarningDialog*>(d.get())->ShowAgain();
    QCOMPARE(again, showAgain);
}

void TestFirmwareUpgrade::baudRateWarning_data()
{
    QTest::addColumn<QVariant>("operating"); // interface/baudrate (invalid: absent)
    QTest::addColumn<QVariant>("upload");    // firmware/baudrate
    QTest::addColumn<QVariant>("key");       // firmware/warnings/baudrate
    QTest::addColumn<bool>("tick");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QVariant>("stored");

    const QVariant none;
    QTest::newRow("9600 operating, 19200 upload")
        << QVariant(9600) << QVariant(19200) << none << false << true << QVariant(true);
    QTest::newRow("ticked: stored false")
        << QVariant(9600) << QVariant(19200) << none << true << true << QVariant(false);
    QTest::newRow("19200 operating, 9600 upload")
        << QVariant(19200) << QVariant(9600) << none << false << false << none;
    QTest::newRow("both absent: 9600 and 9600") << none << none << none << false << false << none;
    QTest::newRow("switched off") << QVariant(9600) << QVariant(115200) << QVariant(false) << false << false
                                  << QVariant(false);
}

void TestFirmwareUpgrade::baudRateWarning()
{
    // Showing the dialog warns when the upload rate is above the operating rate, unless switched off,
    // and stores the show-again answer.
    QFETCH(QVariant, operating);
    QFETCH(QVariant, upload);
    QFETCH(QVariant, key);
    QFETCH(bool, tick);
    QFETCH(bool, shown);
    QFETCH(QVariant, stored);
    QSettings s;
    if (operating.isValid())
        s.setValue(kInterfaceBaudrate, operating);
    if (upload.isValid())
        s.setValue(kFirmwareBaudrate, upload);
    if (key.isValid())
        s.setValue(kFirmwareWarnBaudrate, key);
    Rig rig;
    rig.watcher.tickHide = tick;
    rig.up->ShowUpgradeDialog();
    QVERIFY(rig.dialog->isVisible());
    QCOMPARE(rig.watcher.seen, shown ? QStringList{QString("Warning: ") + kBaudRateWarning} : QStringList());
    QCOMPARE(QSettings().value(kFirmwareWarnBaudrate), stored);
}

void TestFirmwareUpgrade::fileDialogFilters_data()
{
    QTest::addColumn<bool>("rawHex");
    QTest::addColumn<QStringList>("filters");

    QTest::newRow("packages only") << false << QStringList{"Firmware upgrade package (*.fwp)", "Any (*.*)"};
    QTest::newRow("raw hex files allowed")
        << true << QStringList{"Raw hex file (*.hex *.mhx)", "Firmware upgrade package (*.fwp)", "Any (*.*)"};
}

void TestFirmwareUpgrade::fileDialogFilters()
{
    // The file dialog offers the raw hex filter first only when raw files are allowed; the first filter
    // is the selected one; cancelling loads nothing.
    QFETCH(bool, rawHex);
    QFETCH(QStringList, filters);
    Rig rig(rawHex);
    rig.ConnectedAndShown();
    rig.Load(QString());
    QCOMPARE(rig.watcher.seen, QStringList{"FileDialog: Open Firmware Upgrade Package"});
    QCOMPARE(rig.watcher.fileFilters, filters);
    QCOMPARE(rig.watcher.selectedFilter, filters.first());
    QVERIFY(!rig.up->Sequence().IsFirmwareLoaded());
    QVERIFY(!rig.Button("pbProg")->isEnabled());
}

void TestFirmwareUpgrade::loadWithoutProduct()
{
    // Without an identified product Load shows the product error and nothing else happens.
    Rig rig;
    rig.Connection(true);
    rig.up->ShowUpgradeDialog();
    rig.Load(rig.Package("a.fwp", "2.0.0"));
    QCOMPARE(rig.watcher.seen,
             QStringList{"MessageBox: Product detection error | The connected device couldn't be "
                         "determined. | Please restart the application and try again."});
    QCOMPARE(rig.Text("txtFileVersion"), QString("unknown"));
    QVERIFY(!rig.up->Sequence().IsFirmwareLoaded());
}

void TestFirmwareUpgrade::loadSuccessThenFailure()
{
    // A successful load shows version, date and fingerprint, enables Program and stores the directory;
    // a failed load after it shows the error, disables Program and resets the labels; the directory is
    // written only by a success.
    Rig rig;
    rig.ConnectedAndShown();
    const QString bad = rig.dir.filePath("sub/bad.fwp");
    QVERIFY(QDir(rig.dir.path()).mkdir("sub"));
    QVERIFY(WriteFile(bad, std::string("not an archive")));
    rig.Load(bad);
    QCOMPARE(rig.watcher.seen.size(), 2);
    QVERIFY(rig.watcher.seen.last().startsWith("MessageBox: Error loading firmware"));
    QVERIFY(!QSettings().contains(kFirmwareDirectory));

    const QString good = rig.Package("good.fwp", "2.0.0");
    rig.Load(good);
    QCOMPARE(rig.Text("txtFileVersion"), QString("2.0.0"));
    QCOMPARE(rig.Text("txtFileDate"), QString("2026-12-01"));
    QCOMPARE(rig.Text("txtFileMD5"), QString::fromStdString(Md5Upper(Bytes(Image(0)))));
    QVERIFY(rig.Button("pbProg")->isEnabled());
    QCOMPARE(QSettings().value(kFirmwareDirectory).toString(), QDir(rig.dir.path()).absolutePath());

    rig.Load(bad);
    QCOMPARE(rig.watcher.seen.size(), 5);
    QCOMPARE(rig.watcher.seen.last(), "MessageBox: Error loading firmware | The following error occured "
                                      "while loading the firmware package: | "
                                      "Firmware missing in archive '" +
                                          bad +
                                          "'\nThe file is not a firmware upgrade package; a raw S-record "
                                          "file loads only where raw hex files are allowed.");
    QVERIFY(!rig.Button("pbProg")->isEnabled());
    for (const char* name : {"txtFileVersion", "txtFileDate", "txtFileMD5"})
        QCOMPARE(rig.Text(name), QString("unknown"));
    QVERIFY(!rig.up->Sequence().IsFirmwareLoaded());
    QCOMPARE(QSettings().value(kFirmwareDirectory).toString(), QDir(rig.dir.path()).absolutePath());
}

void TestFirmwareUpgrade::loadRefusesOverlappingRecords()
{
    // A package whose records write one address twice is refused at load, naming the address; nothing is
    // loaded and Program stays disabled.
    Rig rig;
    rig.ConnectedAndShown();
    const ByteVector records = Bytes(Lines({Record('2', 0x1000, ByteVector(32, 0x0F)),
                                            Record('2', 0x1010, ByteVector(32, 0xF0)), Record('8', 0, {})}));
    const QString path = rig.dir.filePath("overlap.fwp");
    QVERIFY(WriteArchive(
        path, ArchiveFormat::Zip,
        {{"firmware.mhx", records},
         {"manifest.xml", Bytes(Manifest(Md5Upper(records), "2.0.0", "zel-002", "2026-12-01"))}}));
    rig.Load(path);
    QCOMPARE(rig.watcher.seen.last(),
             QString("MessageBox: Error loading firmware | The following error occured "
                     "while loading the firmware package: | "
                     "Records overlap: address 0x001010 is written twice"));
    QVERIFY(!rig.Button("pbProg")->isEnabled());
    QVERIFY(!rig.up->Sequence().IsFirmwareLoaded());
}

void TestFirmwareUpgrade::cancelRunsOutdatedCheckAgain()
{
    // Cancelling the file dialog after a load runs the outdated check again and leaves Program as the
    // connected-and-loaded rule set it.
    Rig rig;
    rig.ConnectedAndShown();
    rig.Load(rig.Package("old.fwp", "1.0.0"));
    QCOMPARE(rig.watcher.seen.last(), QString("Warning: ") + kOutdatedWarning);
    rig.Load(QString());
    QCOMPARE(rig.watcher.seen.mid(2), (QStringList{"FileDialog: Open Firmware Upgrade Package",
                                                   QString("Warning: ") + kOutdatedWarning}));
    QVERIFY(rig.Button("pbProg")->isEnabled());
    QCOMPARE(rig.Text("txtFileVersion"), QString("1.0.0"));
}

void TestFirmwareUpgrade::outdatedWarning_data()
{
    QTest::addColumn<QString>("imageVersion");
    QTest::addColumn<bool>("shown");

    QTest::newRow("1.2.10 over 1.2.3: no warning") << "1.2.10" << false;
    QTest::newRow("1.2.3 over 1.2.3: warning") << "1.2.3" << true;
    QTest::newRow("1.2 over 1.2.3: warning") << "1.2" << true;
    QTest::newRow("a raw S-record file, version unknown: warning") << "" << true;
}

void TestFirmwareUpgrade::outdatedWarning()
{
    // A device reporting 1.2.3: an image that is not newer is warned about at the version report, once
    // the show-again box is ticked never again; so is a raw S-record file ("" here), whose version is
    // unknown, with a line that says so.
    QFETCH(QString, imageVersion);
    QFETCH(bool, shown);
    Rig rig(imageVersion.isEmpty());
    rig.ConnectedAndShown();
    const QString raw = rig.dir.filePath("raw.hex");
    QVERIFY(WriteFile(raw, Image(0)));
    rig.Load(imageVersion.isEmpty() ? raw : rig.Package("p.fwp", imageVersion.toStdString()));
    QVERIFY(rig.up->Sequence().IsFirmwareLoaded());
    rig.watcher.seen.clear();
    rig.watcher.tickHide = true;
    rig.Version(1, 2, 3);
    QCOMPARE(rig.Text("txtDevSWVersion"), QString("1.2.3"));
    QCOMPARE(rig.Text("txtDevHWVersion"), QString("2.1.0"));
    const QString text =
        QString(kOutdatedWarning) + (imageVersion.isEmpty()
                                         ? QString("\nThe version of the firmware file is unknown: a raw "
                                                   "S-record file names none.")
                                         : QString());
    QCOMPARE(rig.watcher.seen, shown ? QStringList{QString("Warning: ") + text} : QStringList());
    rig.Version(1, 2, 3);
    QCOMPARE(rig.watcher.seen.size(), shown ? 1 : 0);
    QCOMPARE(QSettings().value(kFirmwareWarnOutdated, true).toBool(), !shown);
}

void TestFirmwareUpgrade::outdatedNotWhileHidden()
{
    // The outdated warning is not shown while the upgrade dialog is hidden, even on a version report.
    Rig rig;
    rig.ConnectedAndShown();
    rig.Load(rig.Package("p.fwp", "0.9"));
    rig.dialog->reject();
    QVERIFY(!rig.dialog->isVisible());
    rig.watcher.seen.clear();
    rig.Version(1, 0, 0);
    QTest::qWait(50);
    QCOMPARE(rig.watcher.seen, QStringList());
}

void TestFirmwareUpgrade::programStartWarning_data()
{
    QTest::addColumn<bool>("answerContinue");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("switches");

    QTest::newRow("Continue") << true << false << QVariant(true) << 1;
    QTest::newRow("Continue, ticked") << true << true << QVariant(false) << 1;
    QTest::newRow("Abort") << false << false << QVariant() << 0;
    QTest::newRow("Abort, ticked: nothing stored") << false << true << QVariant() << 0;
}

void TestFirmwareUpgrade::programStartWarning()
{
    // Program asks first; Abort leaves state 1 with nothing sent and nothing stored, Continue stores the
    // answer and sends the switch request (0, 3, 31 for 9600) with the dialog held open.
    QFETCH(bool, answerContinue);
    QFETCH(bool, tick);
    QFETCH(QVariant, stored);
    QFETCH(int, switches);
    Rig rig;
    rig.ConnectedAndShown();
    rig.Load(rig.Package("p.fwp", "2.0.0"));
    QSignalSpy spy(rig.up.get(), &CFirmwareUpgrade::SwitchToFirmwareUploadMode);
    rig.watcher.seen.clear();
    rig.watcher.continueWarnings = answerContinue;
    rig.watcher.tickHide = tick;
    rig.Button("pbProg")->click();
    QCOMPARE(rig.watcher.seen.size(), 1);
    QVERIFY(rig.watcher.seen.first().startsWith("AbortWarning: Make sure the device is connected properly"));
    QCOMPARE(QSettings().value(kFirmwareWarnProgStart), stored);
    QCOMPARE(spy.size(), switches);
    if (switches)
    {
        QCOMPARE(spy.first(), (QVariantList{0, 3, 31}));
        QCOMPARE(rig.up->Sequence().CurrentState(), std::uint32_t(CUpgradeSequence::kSwitching));
        QCOMPARE(rig.Text("txtStatus"), QString("Switching device to programming mode ..."));
        QVERIFY(!rig.dialog->IsClosable());
        QVERIFY(!rig.Button("pbClose")->isEnabled());
        QVERIFY(!rig.Button("pbLoad")->isEnabled());
    }
    else
    {
        QCOMPARE(rig.up->Sequence().CurrentState(), std::uint32_t(CUpgradeSequence::kConnected));
        QVERIFY(rig.dialog->IsClosable());
    }
}

void TestFirmwareUpgrade::wrongProductWarning_data()
{
    QTest::addColumn<QString>("manifestProduct");
    QTest::addColumn<bool>("answerContinue");
    QTest::addColumn<int>("warnings"); // abort warnings seen
    QTest::addColumn<int>("switches");

    QTest::newRow("the connected product: no extra warning") << "zel-002" << true << 1 << 1;
    QTest::newRow("another product, Continue") << "zel-003" << true << 2 << 1;
    QTest::newRow("another product, Abort: nothing sent") << "zel-003" << false << 1 << 0;
}

void TestFirmwareUpgrade::wrongProductWarning()
{
    // A package naming another product is warned about before anything is sent, naming both products,
    // without a show-again box, even when the programming-start warning is switched off.
    QFETCH(QString, manifestProduct);
    QFETCH(bool, answerContinue);
    QFETCH(int, warnings);
    QFETCH(int, switches);
    Rig rig;
    rig.ConnectedAndShown();
    rig.Load(rig.Package("p.fwp", "2.0.0", manifestProduct.toStdString()));
    QSignalSpy spy(rig.up.get(), &CFirmwareUpgrade::SwitchToFirmwareUploadMode);
    rig.watcher.seen.clear();
    rig.watcher.continueWarnings = answerContinue;
    bool boxOffered = true;
    rig.watcher.onDialog = [&](QWidget* w)
    {
        if (rig.watcher.seen.size() == 1 && manifestProduct != "zel-002")
            boxOffered = w->findChild<QCheckBox*>("checkBoxHide")->isVisibleTo(w);
    };
    rig.Button("pbProg")->click();
    QCOMPARE(rig.watcher.seen.size(), warnings);
    if (manifestProduct != "zel-002")
    {
        QVERIFY2(rig.watcher.seen.first().contains("'zel-003'") &&
                     rig.watcher.seen.first().contains("'zel-002'"),
                 qPrintable(rig.watcher.seen.first()));
        QVERIFY(!boxOffered);
    }
    QCOMPARE(spy.size(), switches);
}

void TestFirmwareUpgrade::programRefusedWhenProductWithdrawn()
{
    // A product withdrawn after loading makes Program refuse: red text, Program disabled, nothing sent.
    Rig rig;
    QSettings().setValue(kFirmwareWarnProgStart, false);
    rig.ConnectedAndShown();
    rig.Load(rig.Package("p.fwp", "2.0.0"));
    QVERIFY(rig.Button("pbProg")->isEnabled());
    QSignalSpy spy(rig.up.get(), &CFirmwareUpgrade::SwitchToFirmwareUploadMode);
    rig.Product(nullptr);
    rig.Button("pbProg")->setEnabled(true); // a click that came before the report was handled
    rig.Button("pbProg")->click();
    QCOMPARE(spy.size(), 0);
    QCOMPARE(rig.Text("txtStatus"),
             QString("<font color='red'>The connected device couldn't be determined.</font>"));
    QVERIFY(!rig.Button("pbProg")->isEnabled());
    QCOMPARE(rig.up->Sequence().CurrentState(), std::uint32_t(CUpgradeSequence::kConnected));
}

void TestFirmwareUpgrade::linkDropInStateOne()
{
    // A link drop in state 1 returns the dialog to state 0 with the device labels reset.
    Rig rig;
    rig.ConnectedAndShown();
    rig.Version(1, 2, 3);
    QCOMPARE(rig.Text("txtStatus"), QString("<font color='#009933'>Connected to target device</font>"));
    rig.Connection(false);
    QCOMPARE(rig.up->Sequence().CurrentState(), std::uint32_t(CUpgradeSequence::kIdle));
    QCOMPARE(rig.Text("txtStatus"), QString("unknown"));
    QCOMPARE(rig.Text("txtDevSWVersion"), QString("unknown"));
    QCOMPARE(rig.Text("txtDevHWVersion"), QString("unknown"));
    QVERIFY(!rig.Button("pbProg")->isEnabled());
    QVERIFY(rig.Button("pbLoad")->isEnabled());
}

void TestFirmwareUpgrade::switchModeFailed()
{
    // A device that keeps the link for 3 s after the switch request: red text, Load, Program and Close
    // enabled, the dialog closable again.
    Rig rig;
    QSettings().setValue(kFirmwareWarnProgStart, false);
    rig.ConnectedAndShown();
    rig.Load(rig.Package("p.fwp", "2.0.0"));
    rig.Button("pbProg")->click();
    QVERIFY(!rig.dialog->IsClosable());
    QVERIFY(WaitText([&] { return rig.Text("txtStatus"); }, "Failed to switch", 8000));
    QCOMPARE(rig.Text("txtStatus"),
             QString("<font color='red'>Failed to switch device to programming mode!</font>"));
    QVERIFY(rig.dialog->IsClosable());
    for (const char* b : {"pbLoad", "pbProg", "pbClose"})
        QVERIFY2(rig.Button(b)->isEnabled(), b);
}

void TestFirmwareUpgrade::enterAbortsEveryWarning_data()
{
    QTest::addColumn<bool>("boxOffered"); // the wrong-product warning offers no "Don't show" box
    QTest::addColumn<int>("key");

    QTest::newRow("with the box, Return") << true << int(Qt::Key_Return);
    QTest::newRow("with the box, Enter") << true << int(Qt::Key_Enter);
    QTest::newRow("without the box (wrong product), Return") << false << int(Qt::Key_Return);
    QTest::newRow("without the box (wrong product), Enter") << false << int(Qt::Key_Enter);
}

void TestFirmwareUpgrade::enterAbortsEveryWarning()
{
    // In every Continue/Abort warning Abort is the default button and has the focus when it opens, so
    // Enter pressed where the focus is aborts.
    QFETCH(bool, boxOffered);
    QFETCH(int, key);
    CWarningAbortDialog d;
    d.SetText("Careful.");
    d.SetShowAgainOffered(boxOffered);
    auto* abort = d.findChild<QPushButton*>("pbAbort");
    auto* cont = d.findChild<QPushButton*>("btContinue");
    QWidget* focus = nullptr;
    QTimer::singleShot(50,
                       [&]
                       {
                           focus = QApplication::focusWidget();
                           QVERIFY(abort->isDefault());
                           QVERIFY(!cont->isDefault());
                           QTest::keyClick(focus ? focus : static_cast<QWidget*>(&d), Qt::Key(key));
                       });
    QTimer::singleShot(3000, &d, [&] { d.done(99); }); // Enter did nothing: fail below, do not hang
    QCOMPARE(d.exec(), int(QDialog::Rejected));
    QCOMPARE(focus, static_cast<QWidget*>(abort));
}

void TestFirmwareUpgrade::outdatedWarningAfterTheOpenOne()
{
    // The outdated warning that falls due while another warning is open (a version report during the
    // programming-start warning) is shown once that one closes, not over it and not dropped.
    Rig rig;
    rig.ConnectedAndShown();
    rig.Load(rig.Package("p.fwp", "2.0.0")); // newer than 1.0.0: no warning yet
    rig.watcher.seen.clear();
    rig.watcher.continueWarnings = false;
    bool reported = false;
    bool overAnother = false;
    rig.watcher.onDialog = [&](QWidget* w)
    {
        if (qobject_cast<CWarningAbortDialog*>(w) && !reported)
        {
            reported = true;
            rig.Version(3, 0, 0); // the device now runs a newer one: the outdated warning is due
        }
        else if (qobject_cast<CWarningDialog*>(w))
        {
            for (QWidget* top : QApplication::topLevelWidgets())
                overAnother |= qobject_cast<CWarningAbortDialog*>(top) && top->isVisible();
        }
    };
    rig.Button("pbProg")->click();
    QVERIFY(QTest::qWaitFor([&] { return rig.watcher.seen.size() >= 2; }, 3000));
    QCOMPARE(rig.watcher.seen.size(), 2);
    QVERIFY(rig.watcher.seen.first().startsWith("AbortWarning: Make sure the device"));
    QCOMPARE(rig.watcher.seen.last(), QString("Warning: ") + kOutdatedWarning);
    QVERIFY(!overAnother);
}

void TestFirmwareUpgrade::loadedFileAndProductNamed()
{
    // The dialog names the loaded file and the product its package is for; a failed load names none.
    Rig rig;
    rig.ConnectedAndShown();
    QCOMPARE(rig.Text("txtFileName"), QString("none loaded"));
    rig.Load(rig.Package("release.fwp", "2.0.0", "zel-002"));
    QCOMPARE(rig.Text("txtFileName"), QString("release.fwp, for the product zel-002"));
    const QString bad = rig.dir.filePath("bad.fwp");
    QVERIFY(WriteFile(bad, std::string("not an archive")));
    rig.Load(bad);
    QCOMPARE(rig.Text("txtFileName"), QString("none loaded"));
}

void TestFirmwareUpgrade::signatureBesideTheFingerprint_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("tampered");
    QTest::addColumn<QString>("words");
    QTest::newRow("trusted") << "trusted" << false << "signed by a trusted key (%1, trusted.pub.pem)";
    QTest::newRow("unknown key") << "other" << false << "signed by an unknown key (%2)";
    QTest::newRow("not signed") << "" << false << "not signed";
    QTest::newRow("changed after signing")
        << "trusted" << true << "signature does not match (the package was changed after signing)";
}

void TestFirmwareUpgrade::signatureBesideTheFingerprint()
{
    // A loaded package shows its signature's state under the fingerprint, with the key id and the key
    // file's name; a private key in the trusted folder is named as skipped; a failed load shows "unknown".
    QFETCH(QString, key);
    QFETCH(bool, tampered);
    QFETCH(QString, words);
    QVERIFY(QFile::copy(Rig::KeysDir() + "/other.pem", Rig::TrustedDir() + "/other.pem"));
    Rig rig;
    rig.ConnectedAndShown();
    rig.watcher.continueWarnings = false;
    rig.Load(rig.Package("s.fwp", "2.0.0", "zel-002", 0, key, tampered));
    QFile::remove(Rig::TrustedDir() + "/other.pem");
    const QString expected =
        QString(words)
            .replace("%1", QString::fromStdString(KeyIdOf(Rig::KeysDir() + "/trusted.pub.pem")))
            .replace("%2", QString::fromStdString(KeyIdOf(Rig::KeysDir() + "/other.pub.pem")));
    const QStringList lines = rig.Text("txtFileSignature").split('\n');
    QCOMPARE(lines.first(), expected);
    QCOMPARE(lines.mid(1), QStringList{"Skipped in the trusted keys: other.pem holds a private key, which is "
                                       "never trusted (keep it elsewhere)."});
    QVERIFY(!rig.Text("txtFileMD5").isEmpty());
    const QString broken = rig.dir.filePath("broken.fwp");
    QVERIFY(WriteArchive(broken, ArchiveFormat::Zip, {{"manifest.xml", Bytes("<package/>")}}));
    rig.Load(broken);
    QCOMPARE(rig.Text("txtFileSignature"), QString("unknown"));
}

void TestFirmwareUpgrade::programChecksTheSignature_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("tampered");
    QTest::addColumn<bool>("required");
    QTest::addColumn<bool>("answerContinue");
    QTest::addColumn<QString>("first");
    QTest::addColumn<int>("switches");
    const QString refused = "MessageBox: Programming refused | Programming refused: ";
    const QString required =
        " | Only packages signed by a trusted key are programmed (Options, Firmware: signatures).";
    const QString warning = "AbortWarning: The firmware package is ";
    QTest::newRow("trusted: no question")
        << "trusted" << false << true << true << "AbortWarning: Make sure" << 1;
    QTest::newRow("not signed: warning, Continue")
        << "" << false << false << true << warning + "not signed: " << 1;
    QTest::newRow("not signed: warning, Abort")
        << "" << false << false << false << warning + "not signed: " << 0;
    QTest::newRow("unknown key: warning, Abort")
        << "other" << false << false << false << warning + "signed by an unknown key (" << 0;
    QTest::newRow("not signed, required: refused")
        << "" << false << true << true << refused + "not signed." + required << 0;
    QTest::newRow("unknown key, required: refused")
        << "other" << false << true << true << refused + "signed by an unknown key (" << 0;
    QTest::newRow("changed after signing: refused")
        << "trusted" << true << false << true
        << refused + "signature does not match (the package was changed after signing). | " << 0;
    QTest::newRow("changed after signing, required: refused")
        << "trusted" << true << true << true
        << refused + "signature does not match (the package was changed after signing). | " << 0;
}

void TestFirmwareUpgrade::programChecksTheSignature()
{
    // Program: a trusted signature goes straight on to the programming-start warning; no signature or
    // an unknown key is a warning with Abort the default (and no show-again box), or refused when
    // signatures are required; a signature that does not match is refused whatever the setting. A
    // refusal or an Abort sends nothing.
    QFETCH(QString, key);
    QFETCH(bool, tampered);
    QFETCH(bool, required);
    QFETCH(bool, answerContinue);
    QFETCH(QString, first);
    QFETCH(int, switches);
    QSettings().setValue(kFirmwareRequireSignature, required);
    Rig rig;
    rig.ConnectedAndShown();
    rig.Load(rig.Package("p.fwp", "2.0.0", "zel-002", 0, key, tampered));
    QSignalSpy spy(rig.up.get(), &CFirmwareUpgrade::SwitchToFirmwareUploadMode);
    rig.watcher.seen.clear();
    rig.watcher.continueWarnings = answerContinue;
    bool abortIsDefault = true;
    bool showAgainOffered = false;
    rig.watcher.onDialog = [&](QWidget* w)
    {
        if (auto* d = qobject_cast<CWarningAbortDialog*>(w);
            d && d->findChild<QLabel*>("lblWarnText")->text().startsWith("The firmware package is"))
        {
            abortIsDefault = d->findChild<QPushButton*>("pbAbort")->isDefault();
            showAgainOffered = d->findChild<QCheckBox*>("checkBoxHide")->isVisible();
        }
    };
    rig.Button("pbProg")->click();
    QVERIFY(!rig.watcher.seen.isEmpty());
    QVERIFY2(rig.watcher.seen.first().startsWith(first), qPrintable(rig.watcher.seen.join("\n")));
    QVERIFY(abortIsDefault);
    QVERIFY(!showAgainOffered);
    QCOMPARE(spy.size(), switches);
    if (!switches)
        QVERIFY(rig.dialog->IsClosable());
}

void TestFirmwareUpgrade::defaultTrustedKeysFolderIsMadeOnFirstUse()
{
    // Without firmware/trustedkeys a load looks in trusted-keys of the per-user data directory, made
    // then (for its owner only), and a package is then signed by an unknown key.
    QSettings().remove(kFirmwareTrustedKeys);
    const QString folder = m_config.filePath("data/Brannok GmbH/Sarvik/trusted-keys");
    QDir(folder).removeRecursively();
    Rig rig;
    rig.ConnectedAndShown();
    rig.Load(rig.Package("d.fwp", "2.0.0"));
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(QFile::permissions(folder) &
                 (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::WriteGroup),
             QFileDevice::Permissions());
    QVERIFY2(rig.Text("txtFileSignature").startsWith("signed by an unknown key ("),
             qPrintable(rig.Text("txtFileSignature")));
}

void TestFirmwareUpgrade::programHasTheFocusAfterLoading()
{
    // By keyboard the next step after a load is Program: the focus is there (Space or Alt starts
    // it, with its warning), and the progress bar has a name for a screen reader.
    Rig rig;
    rig.ConnectedAndShown();
    QVERIFY(QTest::qWaitForWindowActive(rig.dialog));
    rig.Load(rig.Package("release.fwp", "2.0.0", "zel-002"));
    QVERIFY(rig.Button("pbProg")->isEnabled());
    QTRY_COMPARE(rig.dialog->focusWidget(), static_cast<QWidget*>(rig.Button("pbProg")));
    QCOMPARE(rig.W<QProgressBar>("pbarProg")->accessibleName(), QString("Upload progress"));
}

QTEST_MAIN(TestFirmwareUpgrade)
#include "tst_firmwareupgrade.moc"
