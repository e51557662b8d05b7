// The options dialog with real widgets (offscreen): its pages and item lists, loading and saving
// every key with the edge cases of stored values and validators, Cancel, and the list of serial
// ports present beside the device name.

#include "app/optionsdialog.h"
#include "app/serialportlist.h"
#include "settings/appidentity.h"
#include "settings/settingskeys.h"
#include "testlanguage.h"
#include "tests/common/testutil.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPortInfo>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace SettingsKeys;

namespace
{
// Every key the dialog writes on OK, in the order it writes them.
const QStringList kDialogKeys{kInterfaceDevice,
                              kInterfaceBaudrate,
                              kInterfaceExtraDelayMs,
                              kTraceEnabled,
                              kTraceLevel,
                              kTraceLines,
                              kAddressOsi2,
                              kAddressOsi7,
                              kAddressAssign,
                              kFlasherCyclePeriod,
                              kFlasherSoftSyncCycles,
                              kFlasherSyncOsi2Broadcast,
                              kFlasherSyncOsi7Broadcast,
                              kBehaviorIgnoreActVal,
                              kFirmwareBaudrate,
                              kFirmwareWarnOutdated,
                              kFirmwareWarnBaudrate,
                              kFirmwareWarnProgStart,
                              kFirmwareRequireSignature,
                              kFirmwareTrustedKeys,
                              kGeneralLanguage,
                              kRecordFileSizeMiB,
                              kRecordFileCount,
                              kOptionsDlgSize};

// The dialog and the parts a test looks at.
struct Dialog
{
    // The dialog is built together with the helper and reads the settings store while it is
    // constructed, so a test has to write its keys before it declares a Dialog. The pointer
    // destroys the dialog at the end of the scope, which lets one test open several in turn.
    std::unique_ptr<OptionsDialog> d{new OptionsDialog};

    // Searches the whole child tree by object name and type. A wrong type counts as not found just
    // like a wrong name. qFatal ends the test program there, so callers can use the result without
    // a null check.
    template <typename T> T* w(const QString& name) const
    {
        T* widget = d->findChild<T*>(name);
        if (!widget)
            qFatal("no widget %s", qPrintable(name));
        return widget;
    }
    QPushButton* ok() const { return w<QDialogButtonBox>("btOkCancel")->button(QDialogButtonBox::Ok); }
    QPushButton* cancel() const
    {
        return w<QDialogButtonBox>("btOkCancel")->button(QDialogButtonBox::Cancel);
    }

    // "name" is the widget's value as text (line edit text, combo text, spin value, 1/0 for a tick);
    // "name.enabled" its enabled state.
    QString state(const QString& what) const
    {
        // The suffix ".enabled" has eight characters, which is what chopped(8) takes off:
        // "radioTraceOSI7.enabled" asks for the enabled state of radioTraceOSI7. If the suffix
        // changes, the number has to change with it.
        const bool enabled = what.endsWith(QLatin1String(".enabled"));
        const QString name = enabled ? what.chopped(8) : what;
        QWidget* widget = w<QWidget>(name);
        // isEnabled() is also false when a parent is disabled. That is how the rows see the trace
        // levels greyed after only their group box was unticked.
        if (enabled)
            return widget->isEnabled() ? "1" : "0";
        if (auto* e = qobject_cast<QLineEdit*>(widget))
            return e->text();
        if (auto* c = qobject_cast<QComboBox*>(widget))
            return c->currentText();
        if (auto* s = qobject_cast<QSpinBox*>(widget))
            return QString::number(s->value());
        // A checkable QGroupBox is no QAbstractButton and needs its own branch. Check boxes and
        // radio buttons both fall through to the button branch below.
        if (auto* g = qobject_cast<QGroupBox*>(widget))
            return g->isChecked() ? "1" : "0";
        if (auto* b = qobject_cast<QAbstractButton*>(widget))
            return b->isChecked() ? "1" : "0";
        // Reached for a widget of another type, such as a label. qFatal does not return, so no
        // value is needed after it.
        qFatal("no value for %s", qPrintable(what));
    }

    // "name=value": types into a line edit (as a user does: select all, then the keys), picks a
    // combo text, sets a spin box, ticks (1) or clears (0) a check box, group box or radio button.
    void edit(const QString& step) const
    {
        const QString name = step.section('=', 0, 0);
        // Takes everything after the first equals sign, so a value may itself contain one.
        // "editOSI2Address=" gives an empty value, which the line edit branch treats as clearing
        // the field.
        const QString value = step.section('=', 1);
        QWidget* widget = w<QWidget>(name);
        if (auto* e = qobject_cast<QLineEdit*>(widget))
        {
            // The selection makes the first key replace the old text. Sending keys instead of
            // calling setText lets the validator judge each step as it would for a user. An empty
            // value needs the Delete key, because keyClicks with no characters would send nothing
            // and leave the selected text in place.
            e->selectAll();
            if (value.isEmpty())
                QTest::keyClick(e, Qt::Key_Delete);
            else
                QTest::keyClicks(e, value);
        }
        else if (auto* c = qobject_cast<QComboBox*>(widget))
            c->setCurrentIndex(c->findText(value));
        else if (auto* s = qobject_cast<QSpinBox*>(widget))
            s->setValue(value.toInt());
        else if (auto* g = qobject_cast<QGroupBox*>(widget))
            g->setChecked(value == "1");
        else if (auto* b = qobject_cast<QAbstractButton*>(widget))
            b->setChecked(value == "1");
        else
            qFatal("cannot edit %s", qPrintable(name));
    }
};

// Item texts in the order shown, so a comparison also fails when entries are only rearranged.
QStringList Items(QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// What the store holds for every key, as text.
QMap<QString, QString> StoreAsText()
{
    // A default-constructed QSettings opens the store that initTestCase() set up through the
    // environment and the application names, the same one the tests use for their own reads and
    // writes.
    QSettings settings;
    QMap<QString, QString> values;
    // allKeys() includes the keys inside groups under their full names. A value without a text
    // form, such as a QSize, reads as empty text here, but its key still appears in the map, so an
    // added key is noticed.
    for (const QString& key : settings.allKeys())
        values.insert(key, settings.value(key).toString());
    return values;
}
} // namespace

// Drives OptionsDialog through its widgets and compares the result with the settings store, which
// all tests share. Qt Test calls initTestCase() once, then init() and cleanup() around every test
// function and every data row, so each row begins with an empty store. The slots ending in _data
// only fill the table for the function of the same name, and the local Dialog helper finds, reads
// and edits the widgets by object name.
class TestOptionsDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void formPagesAndLists();
    void loadEditSave_data();
    void loadEditSave();
    void remoteNamesAndExtraDelay();
    void storedSizeResizes();
    void cancelWritesNothing();
    void systemPortsListed();
    void byIdLinksListed();
    void linkDirectoriesFromEnvironment();
    void portChoiceFillsDeviceName();
    void greyedOkSaysWhy_data();
    void greyedOkSaysWhy();
    void languageChoiceSaved();
    void refusedValueBypassStoresNothing_data();
    void refusedValueBypassStoresNothing();
    void combosNamedByTheirLabels();
    void keepsItsSizeAcrossPages_data();
    void keepsItsSizeAcrossPages();
    void assignToolTipIsPlainText_data();
    void assignToolTipIsPlainText();
    void cleanup();

private:
    // Holds the settings file of the whole run. It is a member so that the directory outlives
    // every test function; it is removed when the test object is destroyed.
    QTemporaryDir m_config;
    // Tests that need a certain language call Use() before they build the dialog. cleanup() calls
    // Clear() after each row, also after those that never chose a language.
    TestLanguage m_language;
};

void TestOptionsDialog::initTestCase()
{
    // A settings store of the test's own.
    QVERIFY(m_config.isValid());
    // This has to happen before the first QSettings is created, since the directory and the two
    // names below decide which file a default-constructed QSettings opens. init() clears that
    // file, so without the redirection it would wipe the settings of whoever runs the test.
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kApplicationName));
}

// Runs before every data row too. The exact key lists and key counts checked after OK or Cancel
// hold only because nothing from an earlier row is left in the store.
void TestOptionsDialog::init()
{
    QSettings().clear();
}

// Qt Test calls this also when a failed check has returned early from the test, which is why the
// language is reset here and not at the end of the tests that set it.
void TestOptionsDialog::cleanup()
{
    m_language.Clear();
}

// Pins the form as designed, on a dialog that is never shown and with an empty store. The texts
// are compared literally, ampersands for the keyboard mnemonics included, so a changed caption or
// a new list item has to be changed here as well.
void TestOptionsDialog::formPagesAndLists()
{
    // Title, modality, the five pages in order, the item lists, the validators' ranges, the spin
    // range, the texts a user reads and the Trace page's focus order.
    Dialog t;
    QCOMPARE(t.d->windowTitle(), QStringLiteral("Options"));
    QVERIFY(t.d->isModal());
    QCOMPARE(t.d->windowModality(), Qt::ApplicationModal);
    QVERIFY(!t.d->windowIcon().isNull());
    auto* tabs = t.w<QTabWidget>("tabWidge");
    QCOMPARE(tabs->currentIndex(), 0);
    QStringList pages;
    for (int i = 0; i < tabs->count(); ++i)
    {
        // Object name and caption are joined into one string so that a single list comparison
        // checks both and their order. "tabInterface:&Interface" at index 0 is the page that opens
        // first.
        pages << tabs->widget(i)->objectName() + ":" + tabs->tabText(i);
        QVERIFY(!tabs->tabIcon(i).isNull());
    }
    QCOMPARE(pages, (QStringList{"tabInterface:&Interface", "tabTrace:&Trace", "tabTarget:T&arget",
                                 "tabBehaviour:B&ehaviour", "tab:Fir&mware", "tabGeneral:&General"}));

    // One list serves both boxes, so the rate of the link and the rate for the firmware have to
    // offer the same items in the same order.
    const QStringList rates{"2400", "4800", "9600", "19200", "38400", "57600", "115200"};
    QCOMPARE(Items(t.w<QComboBox>("comboBoxBaudrate")), rates);
    QCOMPARE(Items(t.w<QComboBox>("comboBoxBaudrateFirmware")), rates);
    QCOMPARE(Items(t.w<QComboBox>("comboBoxCyclePeriod")),
             (QStringList{"1000", "1200", "1400", "1600", "1800", "2000", "2200", "2400", "2600", "2800",
                          "3000"}));

    // Returns bottom and top of an edit's QIntValidator as a point. An edit with no such validator
    // gives (-1, -1), which equals none of the expected ranges, so the comparison fails with both
    // values printed instead of reading through a null pointer.
    const auto range = [&](const char* edit)
    {
        auto* v = qobject_cast<const QIntValidator*>(t.w<QLineEdit>(edit)->validator());
        return v ? QPoint(v->bottom(), v->top()) : QPoint(-1, -1);
    };
    QCOMPARE(range("editTracelines"), QPoint(10, 10000));
    QCOMPARE(range("editOSI2Address"), QPoint(1, 199));
    QCOMPARE(range("editOSI7Address"), QPoint(1, 16));
    QVERIFY(!t.w<QLineEdit>("lineDevicename")->validator());
    QCOMPARE(t.w<QSpinBox>("spinSoftCycles")->minimum(), 1);
    QCOMPARE(t.w<QSpinBox>("spinSoftCycles")->maximum(), 255);

    // The buddy is the widget that gets the focus when the label's mnemonic is pressed; a label
    // without one would show an underlined letter that does nothing.
    QCOMPARE(t.w<QLabel>("lblDevicename")->buddy(), t.w<QWidget>("lineDevicename"));
    QCOMPARE(t.w<QLabel>("lblBaudrate")->buddy(), t.w<QWidget>("comboBoxBaudrate"));
    QCOMPARE(t.w<QGroupBox>("groupTraceLevel")->title(), QStringLiteral("Trace le&vel"));
    QVERIFY(t.w<QGroupBox>("groupTraceLevel")->isCheckable());
    QCOMPARE(t.w<QRadioButton>("radioTraceIEC870")->text(), QStringLiteral("IEC 870 (&raw serial)"));
    QCOMPARE(t.w<QLabel>("lblOSI7Address")->text(), QStringLiteral("OSI &7 (DE) Address"));
    QVERIFY(t.w<QCheckBox>("checkBoxAssignAddress")
                ->toolTip()
                .contains("will receive receive a configuration frame (TLS 33) to assign the physical "
                          "channel to the OSI7 (DE) address."));
    QCOMPARE(t.w<QCheckBox>("checkBoxIgnoreActValues")->toolTip(),
             QStringLiteral("If enabled, any further received actual values for broken images will not be "
                            "handled. The image will remain broken until reported good again."));
    QCOMPARE(t.w<QCheckBox>("checkBoxWarnOldFirmware")->text(),
             QStringLiteral("Firmware of device is more recent then &update"));
    QCOMPARE(t.w<QCheckBox>("checkBoxOSI2Broadcast")->parentWidget(), t.w<QWidget>("groupFlasherSync"));
    QCOMPARE(t.w<QGroupBox>("groupFlasherSync")->parentWidget(), t.w<QWidget>("groupFlasherConfig"));

    // Focus order on the Trace page: the button box's buttons, the group, the three levels, the line
    // count, one after the other.
    const QStringList trace{"groupTraceLevel", "radioTraceOSI7", "radioTraceOSI2", "radioTraceIEC870",
                            "editTracelines"};
    // The order of OK and Cancel in the box depends on the platform's style. Both are therefore
    // recorded below as plain "button", and the walk may begin at either of them.
    const QList<QAbstractButton*> buttons = t.w<QDialogButtonBox>("btOkCancel")->buttons();
    QStringList chain; // the circular chain, read from the first button of the box
    QWidget* w = buttons.first();
    // The focus chain is a ring through all widgets of the dialog, so the walk ends when it is
    // back at its start. The test comes at the end of the loop because the start itself is that
    // end mark. Widgets that are neither buttons of the box nor named in the trace list are passed
    // over, so other pages cannot disturb the result.
    do
    {
        if (trace.contains(w->objectName()))
            chain << w->objectName();
        else if (buttons.contains(qobject_cast<QAbstractButton*>(w)))
            chain << QStringLiteral("button");
        w = w->nextInFocusChain();
    } while (w != buttons.first());
    QCOMPARE(chain, QStringList({"button", "button"}) + trace);
}

// Each row describes one run of the dialog: fill the store, open, compare, edit, compare, press
// OK, compare the store. Where okEnabled is false the run ends before anything is saved, so those
// rows leave the last column empty.
void TestOptionsDialog::loadEditSave_data()
{
    QTest::addColumn<QVariantMap>("stored");     // keys in the store before the dialog opens
    QTest::addColumn<QStringList>("shown");      // "widget=value" right after opening
    QTest::addColumn<QStringList>("edits");      // "widget=value" typed or chosen, in order
    QTest::addColumn<bool>("okEnabled");         // after the edits
    QTest::addColumn<QStringList>("afterEdits"); // "widget=value" after the edits
    QTest::addColumn<QVariantMap>("saved");      // keys compared (as text) after OK

    // What an empty store has to yield after OK. The language and the dialog size are written as
    // well but have no entry here: loadEditSave() checks their presence through kDialogKeys and
    // the size by itself.
    const QVariantMap defaults{{kInterfaceDevice, "COM1"},
                               {kInterfaceBaudrate, 9600},
                               {kInterfaceExtraDelayMs, 0},
                               {kTraceEnabled, false},
                               {kTraceLevel, 0},
                               {kTraceLines, 100},
                               {kAddressOsi2, 1},
                               {kAddressOsi7, 1},
                               {kAddressAssign, true},
                               {kFlasherCyclePeriod, 1000},
                               {kFlasherSoftSyncCycles, 12},
                               {kFlasherSyncOsi2Broadcast, true},
                               {kFlasherSyncOsi7Broadcast, true},
                               {kBehaviorIgnoreActVal, true},
                               {kFirmwareBaudrate, 9600},
                               {kFirmwareWarnOutdated, true},
                               {kFirmwareWarnBaudrate, true},
                               {kFirmwareWarnProgStart, true},
                               {kFirmwareRequireSignature, false},
                               {kFirmwareTrustedKeys, QString()},
                               {kRecordFileSizeMiB, 100},
                               {kRecordFileCount, 10}};
    // Gives the defaults with some entries replaced: with({{kTraceLines, 50}}) expects 50 lines
    // and the default for every other key. A row written this way also fails when saving one value
    // disturbs another.
    const auto with = [&](QVariantMap changes)
    {
        QVariantMap m = defaults;
        for (auto it = changes.begin(); it != changes.end(); ++it)
            m.insert(it.key(), it.value());
        return m;
    };

    // Level OSI 7 is ticked although its button is disabled, because the level is kept apart from
    // the switch of the group. Both are written on OK.
    QTest::newRow("fresh store: defaults shown and all of them written")
        << QVariantMap{} << QStringList{"lineDevicename=COM1",
                                        "comboBoxBaudrate=9600",
                                        "groupTraceLevel=0",
                                        "radioTraceOSI7=1",
                                        "radioTraceOSI7.enabled=0",
                                        "editTracelines=100",
                                        "editOSI2Address=1",
                                        "editOSI7Address=1",
                                        "checkBoxAssignAddress=1",
                                        "comboBoxCyclePeriod=1000",
                                        "spinSoftCycles=12",
                                        "checkBoxOSI2Broadcast=1",
                                        "checkBoxOSI7Broadcast=1",
                                        "checkBoxIgnoreActValues=1",
                                        "comboBoxBaudrateFirmware=9600",
                                        "checkBoxWarnOldFirmware=1",
                                        "checkBoxWarnBaudrate=1",
                                        "checkBoxWarnProgramming=1",
                                        "checkBoxRequireSignature=0",
                                        "lineTrustedKeys=",
                                        "spinRecordFileSize=100",
                                        "spinRecordFileCount=10"}
        << QStringList{} << true << QStringList{} << defaults;
    // Zero MiB per file and 250 files both lie within the spin boxes' ranges, so setValue keeps
    // them as given and OK stores them unchanged.
    QTest::newRow("ring of the recording: size per file and number of files saved")
        << QVariantMap{{kRecordFileSizeMiB, 5}, {kRecordFileCount, 3}}
        << QStringList{"spinRecordFileSize=5", "spinRecordFileCount=3"}
        << QStringList{"spinRecordFileSize=0", "spinRecordFileCount=250"} << true << QStringList{}
        << with({{kRecordFileSizeMiB, 0}, {kRecordFileCount, 250}});
    // Each value here differs from its default, so a key that is not loaded, or is swapped with
    // another, shows up. Trace level 2 belongs to the IEC 870 button; 0 is OSI 7 and 1 is OSI 2.
    QTest::newRow("stored values shown and rewritten unchanged")
        << QVariantMap{{kInterfaceDevice, "/dev/ttyUSB3"},
                       {kInterfaceBaudrate, 57600},
                       {kTraceEnabled, true},
                       {kTraceLevel, 2},
                       {kTraceLines, 10000},
                       {kAddressOsi2, 42},
                       {kAddressOsi7, 7},
                       {kAddressAssign, false},
                       {kFlasherCyclePeriod, 2400},
                       {kFlasherSoftSyncCycles, 200},
                       {kFlasherSyncOsi2Broadcast, false},
                       {kFlasherSyncOsi7Broadcast, false},
                       {kBehaviorIgnoreActVal, false},
                       {kFirmwareBaudrate, 115200},
                       {kFirmwareWarnOutdated, false},
                       {kFirmwareWarnBaudrate, false},
                       {kFirmwareWarnProgStart, false},
                       {kFirmwareRequireSignature, true},
                       {kFirmwareTrustedKeys, "/srv/sarvik keys"}}
        << QStringList{"lineDevicename=/dev/ttyUSB3",
                       "comboBoxBaudrate=57600",
                       "groupTraceLevel=1",
                       "radioTraceIEC870=1",
                       "radioTraceIEC870.enabled=1",
                       "editTracelines=10000",
                       "editOSI2Address=42",
                       "editOSI7Address=7",
                       "checkBoxAssignAddress=0",
                       "comboBoxCyclePeriod=2400",
                       "spinSoftCycles=200",
                       "checkBoxOSI2Broadcast=0",
                       "checkBoxOSI7Broadcast=0",
                       "checkBoxIgnoreActValues=0",
                       "comboBoxBaudrateFirmware=115200",
                       "checkBoxWarnOldFirmware=0",
                       "checkBoxWarnBaudrate=0",
                       "checkBoxWarnProgramming=0",
                       "checkBoxRequireSignature=1",
                       "lineTrustedKeys=/srv/sarvik keys"}
        << QStringList{} << true << QStringList{}
        << QVariantMap{{kInterfaceDevice, "/dev/ttyUSB3"},
                       {kInterfaceBaudrate, 57600},
                       {kTraceEnabled, true},
                       {kTraceLevel, 2},
                       {kTraceLines, 10000},
                       {kAddressOsi2, 42},
                       {kAddressOsi7, 7},
                       {kAddressAssign, false},
                       {kFlasherCyclePeriod, 2400},
                       {kFlasherSoftSyncCycles, 200},
                       {kFlasherSyncOsi2Broadcast, false},
                       {kFlasherSyncOsi7Broadcast, false},
                       {kBehaviorIgnoreActVal, false},
                       {kFirmwareBaudrate, 115200},
                       {kFirmwareWarnOutdated, false},
                       {kFirmwareWarnBaudrate, false},
                       {kFirmwareWarnProgStart, false},
                       {kFirmwareRequireSignature, true},
                       {kFirmwareTrustedKeys, "/srv/sarvik keys"}};
    // A rate missing from the list selects the first item, and OK then replaces the stored 1200 by
    // 2400 even though the user changed nothing.
    QTest::newRow("1200 baud is no item: 2400 shown and saved")
        << QVariantMap{{kInterfaceBaudrate, 1200}, {kFirmwareBaudrate, 1200}}
        << QStringList{"comboBoxBaudrate=2400", "comboBoxBaudrateFirmware=2400"} << QStringList{} << true
        << QStringList{} << with({{kInterfaceBaudrate, 2400}, {kFirmwareBaudrate, 2400}});
    QTest::newRow("cycle period 1100 is no item: 1000 shown")
        << QVariantMap{{kFlasherCyclePeriod, 1100}} << QStringList{"comboBoxCyclePeriod=1000"}
        << QStringList{} << true << QStringList{} << with({{kFlasherCyclePeriod, 1000}});
    // The two fields load differently: the line count goes through a number, so "many" shows as 0,
    // while the address is shown as the stored text "x". Neither is acceptable to its validator,
    // so OK is grey without a single edit.
    QTest::newRow("text where a number belongs reads as 0 and greys OK from the start")
        << QVariantMap{{kTraceLines, "many"}, {kAddressOsi7, "x"}}
        << QStringList{"editTracelines=0", "editOSI7Address=x"} << QStringList{} << false << QStringList{}
        << QVariantMap{};
    // The validators do not alter what the dialog loads, so the user sees the stored 250, 40 and
    // 5. The ranges are 1 to 199, 1 to 16 and 10 to 10000, and the store keeps its three entries
    // as they were.
    QTest::newRow("stored values outside the validators are shown, grey OK and are not stored again")
        << QVariantMap{{kAddressOsi2, 250}, {kAddressOsi7, 40}, {kTraceLines, 5}}
        << QStringList{"editOSI2Address=250", "editOSI7Address=40", "editTracelines=5"} << QStringList{}
        << false << QStringList{} << QVariantMap{};
    // Unlike a line edit, a spin box forces the value into its range when it is set: 300 becomes
    // 255. The field is then valid, OK stays enabled, and 255 is what gets stored.
    QTest::newRow("soft cycles above 255 limited by the spin box")
        << QVariantMap{{kFlasherSoftSyncCycles, 300}} << QStringList{"spinSoftCycles=255"} << QStringList{}
        << true << QStringList{} << with({{kFlasherSoftSyncCycles, 255}});
    // Level 7 matches none of the three buttons. The dialog falls back to the first, and OK writes
    // level 0 in its place.
    QTest::newRow("unknown trace level selects OSI 7")
        << QVariantMap{{kTraceEnabled, true}, {kTraceLevel, 7}}
        << QStringList{"radioTraceOSI7=1", "radioTraceOSI2=0", "radioTraceIEC870=0"} << QStringList{} << true
        << QStringList{} << with({{kTraceEnabled, true}, {kTraceLevel, 0}});
    QTest::newRow("5 trace lines disable OK")
        << QVariantMap{} << QStringList{} << QStringList{"editTracelines=5"} << false << QStringList{}
        << QVariantMap{};
    // The second step selects the text and types 5 and 0 anew. The 5 alone is still below the
    // minimum of 10, so OK comes back only with the second key.
    QTest::newRow("adding a 0 (50 lines) enables OK again")
        << QVariantMap{} << QStringList{} << QStringList{"editTracelines=5", "editTracelines=50"} << true
        << QStringList{"editTracelines=50"} << with({{kTraceLines, 50}});
    // A number too large but with no more digits than the maximum counts as unfinished for
    // QIntValidator, so the edit lets it in and only OK is greyed. The same holds for 17 against
    // 16 in the next row; a fourth digit here would be refused at the key.
    QTest::newRow("OSI 2 address 200 disables OK")
        << QVariantMap{} << QStringList{} << QStringList{"editOSI2Address=200"} << false << QStringList{}
        << QVariantMap{};
    QTest::newRow("OSI 7 address 17 disables OK")
        << QVariantMap{} << QStringList{} << QStringList{"editOSI7Address=17"} << false << QStringList{}
        << QVariantMap{};
    // Guards against a check that looks only at the field just edited: the valid 16 in the second
    // field must not enable OK while the first is empty.
    QTest::newRow("cleared OSI 2 address, valid OSI 7 edit: OK stays greyed")
        << QVariantMap{} << QStringList{} << QStringList{"editOSI2Address=", "editOSI7Address=16"} << false
        << QStringList{"editOSI2Address="} << QVariantMap{};
    QTest::newRow("OSI 2 address 250, trace lines wrong and right again: OK stays greyed")
        << QVariantMap{} << QStringList{}
        << QStringList{"editOSI2Address=250", "editTracelines=5", "editTracelines=50"} << false
        << QStringList{"editOSI2Address=250", "editTracelines=50"} << QVariantMap{};
    // OK depends on the fields' present state and not on their history: two are made wrong, then
    // both right, and 25 and 7 are stored.
    QTest::newRow("each refused field made valid again: OK back")
        << QVariantMap{} << QStringList{}
        << QStringList{"editOSI2Address=250", "editOSI7Address=17", "editOSI2Address=25", "editOSI7Address=7"}
        << true << QStringList{} << with({{kAddressOsi2, 25}, {kAddressOsi7, 7}});
    // Unticking the group disables its three buttons but keeps the choice, so level 1 is saved
    // beside the switched-off trace and is there again when tracing is turned on.
    QTest::newRow("unticked trace group disables the levels; the level is still saved")
        << QVariantMap{{kTraceEnabled, true}, {kTraceLevel, 1}}
        << QStringList{"radioTraceOSI2=1", "radioTraceOSI2.enabled=1"} << QStringList{"groupTraceLevel=0"}
        << true
        << QStringList{"radioTraceOSI7.enabled=0", "radioTraceOSI2.enabled=0", "radioTraceIEC870.enabled=0"}
        << with({{kTraceEnabled, false}, {kTraceLevel, 1}});
    QTest::newRow("new device, rate and trace level saved")
        << QVariantMap{} << QStringList{}
        << QStringList{"lineDevicename=/dev/serial/by-id/usb-FTDI-if00",
                       "comboBoxBaudrate=19200",
                       "groupTraceLevel=1",
                       "radioTraceOSI2=1",
                       "spinSoftCycles=3",
                       "comboBoxCyclePeriod=3000",
                       "checkBoxWarnBaudrate=0"}
        << true << QStringList{"radioTraceOSI2.enabled=1"}
        << with({{kInterfaceDevice, "/dev/serial/by-id/usb-FTDI-if00"},
                 {kInterfaceBaudrate, 19200},
                 {kTraceEnabled, true},
                 {kTraceLevel, 1},
                 {kFlasherSoftSyncCycles, 3},
                 {kFlasherCyclePeriod, 3000},
                 {kFirmwareWarnBaudrate, false}});
}

// Runs one row through a whole dialog. The store is filled before the Dialog is declared, since
// the dialog loads while it is constructed, and init() has emptied it before.
void TestOptionsDialog::loadEditSave()
{
    // The dialog shows the stored values (the lists' first item for a value they lack), OK follows
    // the validators of all checked fields together, and OK writes every key plus the dialog size.
    QFETCH(QVariantMap, stored);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, edits);
    QFETCH(bool, okEnabled);
    QFETCH(QStringList, afterEdits);
    QFETCH(QVariantMap, saved);
    {
        QSettings settings;
        for (auto it = stored.begin(); it != stored.end(); ++it)
            settings.setValue(it.key(), it.value());
    }
    Dialog t;
    t.d->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.d.get()));
    // The name is put in front of both sides so that a failed comparison says which widget
    // differs, for example "comboBoxBaudrate=9600" against "comboBoxBaudrate=2400".
    for (const QString& s : shown)
        QCOMPARE(s.section('=', 0, 0) + "=" + t.state(s.section('=', 0, 0)), s);
    // Without edits the loaded values alone decide; every edit starts from an enabled OK.
    QCOMPARE(t.ok()->isEnabled(), edits.isEmpty() ? okEnabled : true);
    for (const QString& e : edits)
        t.edit(e);
    QCOMPARE(t.ok()->isEnabled(), okEnabled);
    for (const QString& s : afterEdits)
        QCOMPARE(s.section('=', 0, 0) + "=" + t.state(s.section('=', 0, 0)), s);
    if (!okEnabled)
    {
        QTest::mouseClick(t.ok(), Qt::LeftButton); // a disabled OK does nothing
        QVERIFY(t.d->isVisible());
        // Equal counts mean that the refused OK added no key, neither a default nor the dialog
        // size. The function returns here because the saved column applies only to an accepted
        // dialog.
        QCOMPARE(QSettings().allKeys().size(), stored.size());
        return;
    }
    // Taken before the click so that the stored size is compared with the one the dialog had while
    // it was open.
    const QSize size = t.d->size();
    QTest::mouseClick(t.ok(), Qt::LeftButton);
    QCOMPARE(t.d->result(), int(QDialog::Accepted));
    QVERIFY(!t.d->isVisible());

    QSettings settings;
    QStringList keys = settings.allKeys();
    keys.sort();
    QStringList expectedKeys = kDialogKeys;
    expectedKeys.sort();
    // The complete key list is compared, so a key written too much fails just like a missing one.
    // The device names in these rows are all local, hence no list of recent network names appears.
    // A new setting in the dialog has to be added to kDialogKeys.
    QCOMPARE(keys, expectedKeys);
    // Values are compared as text, so it makes no difference whether the store hands back a
    // number, a bool or a string. Only the keys named in the row are looked at.
    for (auto it = saved.begin(); it != saved.end(); ++it)
        QCOMPARE(it.key() + "=" + settings.value(it.key()).toString(),
                 it.key() + "=" + it.value().toString());
    QCOMPARE(settings.value(kOptionsDlgSize).toSize(), size);
}

// The size is checked without showing the dialog, which means it has to be applied during
// construction. The first dialog is destroyed without OK and so leaves no size behind for the
// second part.
void TestOptionsDialog::storedSizeResizes()
{
    // Without options-dlg/size the dialog keeps its designed size; a stored size is applied on opening.
    {
        Dialog t;
        QCOMPARE(t.d->size(), QSize(547, 546));
    }
    QSettings().setValue(kOptionsDlgSize, QSize(612, 580));
    Dialog t;
    QCOMPARE(t.d->size(), QSize(612, 580));
}

void TestOptionsDialog::cancelWritesNothing()
{
    // Cancel after edits leaves the store exactly as it was (no key added, none changed).
    QSettings().setValue(kInterfaceDevice, QStringLiteral("/dev/ttyACM0"));
    QSettings().setValue(kTraceLines, 250);
    // Taken before the dialog exists, so that keys written while it merely opens would be found as
    // well as those written on Cancel.
    const QMap<QString, QString> before = StoreAsText();
    Dialog t;
    t.d->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.d.get()));
    // All five edits are valid, so OK would have stored them; what keeps the store unchanged is
    // Cancel and not a greyed OK.
    for (const char* e : {"lineDevicename=/dev/ttyUSB9", "editTracelines=20", "comboBoxBaudrate=4800",
                          "groupTraceLevel=1", "checkBoxWarnProgramming=0"})
        t.edit(QString::fromLatin1(e));
    QTest::mouseClick(t.cancel(), Qt::LeftButton);
    QCOMPARE(t.d->result(), int(QDialog::Rejected));
    QCOMPARE(StoreAsText(), before);
}

// Depends on the machine: it compares the list with what QSerialPortInfo reports at that moment,
// and is skipped where there are no ports.
void TestOptionsDialog::systemPortsListed()
{
    // Every serial port the system reports appears with its device path and what identifies it.
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    if (ports.isEmpty())
        QSKIP("this machine reports no serial port");
    // A directory that does not exist leaves only the system's ports. It must add nothing and
    // cause no error, as the equal counts below show.
    const QList<SerialPortEntry> entries = CSerialPortList::Present({QStringLiteral("/nonexistent")});
    QCOMPARE(entries.size(), ports.size());
    for (const QSerialPortInfo& port : ports)
    {
        // Ports are matched by device path, such as /dev/ttyS0, and not by position, so the test
        // does not depend on the order of either list.
        const auto it =
            std::find_if(entries.begin(), entries.end(),
                         [&](const SerialPortEntry& e) { return e.device == port.systemLocation(); });
        QVERIFY2(it != entries.end(), qPrintable(port.systemLocation()));
        QVERIFY(it->text.startsWith(port.systemLocation()));
        // The description may be empty. The entry's text then only has to begin with the path;
        // otherwise it has to end with the description.
        const QString what = CSerialPortList::Describe(port);
        if (!what.isEmpty())
            QVERIFY2(it->text.endsWith(what), qPrintable(it->text));
        if (port.portName().startsWith("ttyS") && !port.hasVendorIdentifier())
            QCOMPARE(what, QStringLiteral("built-in serial port"));
        if (!port.serialNumber().isEmpty())
            QVERIFY(it->text.contains(port.serialNumber()));
    }
}

// A pseudo-terminal stands in for an adapter, since its slave path is a real character device that
// a link can resolve to. PtyPair has to stay alive until the list is read, or the link would
// dangle.
void TestOptionsDialog::byIdLinksListed()
{
    // Links in a link directory are listed with the device they resolve to; a dangling link, a link
    // to a plain file, a file and a folder are not.
    PtyPair pty;
    QVERIFY(pty.ok());
    QTemporaryDir byId;
    QVERIFY(byId.isValid());
    const QString link = byId.filePath("usb-Brannok_ZEL_Service_Cable_BK000123-if00-port0");
    QVERIFY(QFile::link(QString::fromStdString(pty.slavePath()), link));
    // "ttyGone" is never created, so this link points nowhere, as one does after its adapter was
    // unplugged.
    QVERIFY(QFile::link(byId.filePath("ttyGone"), byId.filePath("usb-Unplugged_Adapter-if00-port0")));
    QFile plain(byId.filePath("notes.txt"));
    // Opening for writing creates the file. It has to exist so that the link to it resolves and is
    // left out for its target's kind, a different case from the dangling link.
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(QFile::link(plain.fileName(), byId.filePath("link-to-notes")));
    QVERIFY(QDir(byId.path()).mkdir("config"));

    const QList<SerialPortEntry> entries = CSerialPortList::Present({byId.path()});
    QStringList devices;
    for (const SerialPortEntry& e : entries)
        devices << e.device;
    QVERIFY2(devices.contains(link), qPrintable(devices.join(", ")));
    QVERIFY(!devices.contains(byId.filePath("usb-Unplugged_Adapter-if00-port0")));
    for (const char* other : {"notes.txt", "link-to-notes", "config"})
        QVERIFY2(!devices.contains(byId.filePath(other)), other);
    // indexOf cannot give -1 here because the list was checked above to contain the link. The text
    // is the link, a dash and the resolved path, for instance ending in /dev/pts/3.
    const SerialPortEntry& entry = entries.at(devices.indexOf(link));
    QCOMPARE(entry.text, link + QString::fromUtf8(" \u2014 ") + QString::fromStdString(pty.slavePath()));
    // The system's own ports come first, the links without a listed target after them.
    QCOMPARE(devices.indexOf(link), devices.size() - 1);
}

void TestOptionsDialog::linkDirectoriesFromEnvironment()
{
    // /dev/serial/by-id always, then each directory SARVIK_SERIAL_LINKS names; a dialog opened with
    // it set lists the links found there without being told.
    PtyPair pty;
    QVERIFY(pty.ok());
    QTemporaryDir first, second;
    QVERIFY(first.isValid() && second.isValid());
    const QString link = second.filePath("ttyZEL");
    QVERIFY(QFile::link(QString::fromStdString(pty.slavePath()), link));
    // The variable is a colon-separated list. The doubled colon makes an empty entry between the
    // two directories, which has to be skipped and must not become a directory of its own.
    qputenv("SARVIK_SERIAL_LINKS", (first.path() + "::" + second.path()).toUtf8());
    const QStringList directories = CSerialPortList::LinkDirectories();
    // Built while the variable is still set, because the dialog collects its ports during
    // construction. The variable is removed straight after, before any check can return early and
    // leave it set for later tests.
    Dialog t;
    qunsetenv("SARVIK_SERIAL_LINKS");
    QCOMPARE(directories, (QStringList{"/dev/serial/by-id", first.path(), second.path()}));
    // Without the variable only the fixed directory remains, so the list is worked out anew at
    // each call and not kept from the first.
    QCOMPARE(CSerialPortList::LinkDirectories(), QStringList{"/dev/serial/by-id"});
    // The entries carry the device path as item data, so the search is by path and not by the
    // longer text shown.
    QVERIFY(t.w<QComboBox>("comboBoxPorts")->findData(link) >= 0);
}

void TestOptionsDialog::portChoiceFillsDeviceName()
{
    // Choosing a listed port puts its path into the device name, which OK stores; typing another
    // name leaves no port chosen, and a stored name that is listed shows as chosen.
    PtyPair pty;
    QVERIFY(pty.ok());
    QTemporaryDir byId;
    QVERIFY(byId.isValid());
    const QString link = byId.filePath("usb-Brannok_ZEL_Service_Cable_BK000123-if00-port0");
    QVERIFY(QFile::link(QString::fromStdString(pty.slavePath()), link));

    Dialog t;
    t.d->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.d.get()));
    auto* ports = t.w<QComboBox>("comboBoxPorts");
    // Replaces the ports found at construction by a list that contains the test's link. Indexes
    // have to be looked up after this call, since the old ones refer to the former list.
    t.d->ShowPorts(CSerialPortList::Present({byId.path()}));
    QVERIFY(ports->isEnabled());
    QCOMPARE(ports->currentIndex(), -1); // "COM1" is no listed path
    const int index = ports->findData(link);
    QVERIFY(index >= 0);
    ports->setCurrentIndex(index);
    // setCurrentIndex changes the selection but does not emit activated, which QComboBox sends
    // only for a choice made by the user. The test emits it itself to stand for that choice.
    emit ports->activated(index);
    QCOMPARE(t.w<QLineEdit>("lineDevicename")->text(), link);
    t.edit("lineDevicename=/dev/ttyUSB7");
    QCOMPARE(ports->currentIndex(), -1);
    // The path arrives key by key, and the port is selected again once the whole text equals a
    // listed path. Together with the step before, this shows that the box follows the text in both
    // directions.
    t.edit("lineDevicename=" + link);
    QCOMPARE(ports->currentIndex(), index);
    QTest::mouseClick(t.ok(), Qt::LeftButton);
    QCOMPARE(QSettings().value(kInterfaceDevice).toString(), link);

    // Opened again with that name stored, the port shows as chosen; an empty list is disabled.
    Dialog again;
    again.d->ShowPorts(CSerialPortList::Present({byId.path()}));
    QCOMPARE(again.w<QComboBox>("comboBoxPorts")->currentData().toString(), link);
    // An empty list disables the box and shows the placeholder, but the device name stays: a
    // stored port that is unplugged at the moment must not be lost.
    again.d->ShowPorts({});
    QVERIFY(!again.w<QComboBox>("comboBoxPorts")->isEnabled());
    QCOMPARE(again.w<QComboBox>("comboBoxPorts")->placeholderText(), QStringLiteral("No serial port found"));
    QCOMPARE(again.w<QLineEdit>("lineDevicename")->text(), link);
}

// One row for each field with a range. The hint gives the field's label, its page in brackets and
// both limits, so it changes with the captions and with the validators.
void TestOptionsDialog::greyedOkSaysWhy_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("hint");
    QTest::newRow("trace lines 5") << "editTracelines=5"
                                   << "OK is not available: Lines in visible trace (Trace) must be a number "
                                      "from 10 to 10000.";
    QTest::newRow("OSI 2 address empty")
        << "editOSI2Address="
        << "OK is not available: OSI 2 Address (Target) must be a number from "
           "1 to 199.";
    QTest::newRow("OSI 7 address 17") << "editOSI7Address=17"
                                      << "OK is not available: OSI 7 (DE) Address (Target) must be a number "
                                         "from 1 to 16.";
}

// The dialog is shown first because isVisible() is false for every child of a hidden window, which
// would make the checks on the hint meaningless.
void TestOptionsDialog::greyedOkSaysWhy()
{
    // While OK is greyed the dialog names the field and the numbers it takes; a valid value again
    // hides the hint.
    QFETCH(QString, edit);
    QFETCH(QString, hint);
    Dialog t;
    t.d->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.d.get()));
    auto* label = t.w<QLabel>("lblOkHint");
    QVERIFY(label && !label->isVisible());
    t.edit(edit);
    QVERIFY(!t.ok()->isEnabled());
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), hint);
    // 12 lies in all three ranges, 10 to 10000, 1 to 199 and 1 to 16, so one value repairs any of
    // the rows.
    t.edit(edit.section('=', 0, 0) + "=12");
    QVERIFY(t.ok()->isEnabled());
    QVERIFY(!label->isVisible());
}

// Choices are found by item data such as "system" or "de", which is also what the store receives;
// the visible text is checked only on the second dialog.
void TestOptionsDialog::languageChoiceSaved()
{
    // General offers System, English and Deutsch (System without a stored choice), says that a
    // change waits for the next start, and OK stores the choice.
    Dialog t;
    auto* box = t.w<QComboBox>("comboBoxLanguage");
    QVERIFY(box);
    QCOMPARE(box->count(), 3);
    QCOMPARE(box->currentData().toString(), QStringLiteral("system"));
    QVERIFY(t.w<QLabel>("lblLanguageNote")->text().contains(QStringLiteral("next start")));
    box->setCurrentIndex(box->findData(QStringLiteral("de")));
    t.d->show();
    QTest::mouseClick(t.ok(), Qt::LeftButton);
    QCOMPARE(QSettings().value(kGeneralLanguage).toString(), QStringLiteral("de"));
    // A new dialog is needed to prove that the stored code is read back and selects its item.
    Dialog again;
    QCOMPARE(again.w<QComboBox>("comboBoxLanguage")->currentText(), QStringLiteral("Deutsch"));
}

void TestOptionsDialog::refusedValueBypassStoresNothing_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("hint"); // the refused field as the hint below the pages names it
    QTest::addColumn<bool>("forceOk"); // OK enabled from outside, as a stale button state would be
    // The hint names field and page in the language in use, so each language brings its own text.
    // The strings hold UTF-8 because of the umlaut and are therefore converted with fromUtf8
    // below.
    const QList<std::pair<const char*, const char*>> languages{{"en", "OSI 2 Address (Target)"},
                                                               {"de", "OSI-2-Adresse (Zielger\u00e4t)"}};
    for (const auto& [language, hint] : languages)
    {
        // Each language gives two rows, four in all. With forceOk false Enter meets a disabled
        // button; with true the press gets through, and the dialog itself has to refuse.
        QTest::addRow("%s, keyboard: Enter on the greyed OK", language)
            << QString::fromLatin1(language) << QString::fromUtf8(hint) << false;
        QTest::addRow("%s, OK enabled by other means, then Enter", language)
            << QString::fromLatin1(language) << QString::fromUtf8(hint) << true;
    }
}

void TestOptionsDialog::refusedValueBypassStoresNothing()
{
    // By keys alone, in English and in German: OSI 2 address 250 on Target, then trace lines made
    // invalid and valid again on Trace; Enter then neither closes the dialog nor stores anything, and
    // the refused field is shown.
    QFETCH(QString, language);
    QFETCH(QString, hint);
    QFETCH(bool, forceOk);
    // Comes before the dialog is built so that its captions and the hint are created in this
    // language.
    QVERIFY(m_language.Use(language));
    Dialog t;
    t.d->show();
    // Waits for an active window and not just an exposed one, because the keyboard focus, which is
    // checked near the end, exists only in the active window.
    QVERIFY(QTest::qWaitForWindowActive(t.d.get()));
    auto* tabs = t.w<QTabWidget>("tabWidge");
    auto* osi2 = t.w<QLineEdit>("editOSI2Address");
    auto* lines = t.w<QLineEdit>("editTracelines");
    // The page is brought to the front before its field gets the focus, since a widget on a hidden
    // page cannot take it at once.
    tabs->setCurrentWidget(t.w<QWidget>("tabTarget"));
    osi2->setFocus();
    QTest::keyClick(osi2, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(osi2, "250");
    QCOMPARE(osi2->text(), QStringLiteral("250"));
    QVERIFY(!t.ok()->isEnabled());
    tabs->setCurrentWidget(t.w<QWidget>("tabTrace"));
    lines->setFocus();
    QTest::keyClick(lines, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(lines, "5");
    // The field goes from 5, which is refused, to 50, which is valid. That last change is the
    // moment at which a check of this field alone would wrongly enable OK while 250 still stands
    // on the other page.
    QTest::keyClick(lines, Qt::Key_0);
    QCOMPARE(lines->text(), QStringLiteral("50"));
    QVERIFY(!t.ok()->isEnabled());
    QVERIFY2(t.w<QLabel>("lblOkHint")->text().contains(hint), qPrintable(t.w<QLabel>("lblOkHint")->text()));
    if (forceOk)
        t.ok()->setEnabled(true);
    // Return in a line edit reaches the dialog, which presses its default button. A disabled
    // button ignores that; the enabled one of the forced rows starts the accept.
    QTest::keyClick(lines, Qt::Key_Return);
    QVERIFY(t.d->isVisible());
    QCOMPARE(QSettings().allKeys(), QStringList());
    if (forceOk)
    {
        // Checked only in the forced rows, because only there does Enter reach the accept. The
        // refusal has to bring back the page with the wrong value and put the focus into its
        // field.
        QCOMPARE(tabs->currentWidget(), t.w<QWidget>("tabTarget"));
        QCOMPARE(QApplication::focusWidget(), osi2);
    }
    // Emitted the way the button box does when clicked: the dialog's accept and the saving both refuse.
    emit t.w<QDialogButtonBox>("btOkCancel")->accepted();
    QVERIFY(t.d->isVisible());
    QCOMPARE(QSettings().allKeys(), QStringList());
}

// A screen reader announces a combo box by its accessible name; with none or with the current item
// as name the user would not learn what the box sets.
void TestOptionsDialog::combosNamedByTheirLabels()
{
    // Every combo box's accessible name is its label's text, not the item it shows.
    Dialog t;
    const QList<std::pair<const char*, const char*>> named{{"comboBoxBaudrate", "Baudrate"},
                                                            {"comboBoxCyclePeriod", "Cycle Period"},
                                                            {"comboBoxBaudrateFirmware", "Baudrate for firmware upload"},
                                                            {"comboBoxLanguage", "Language"}};
    for (const auto& [box, label] : named)
        QCOMPARE(t.w<QComboBox>(box)->accessibleName(), QString::fromLatin1(label));
    // The loop covers every combo box of the dialog, including the port list and any added later,
    // which the table above does not name.
    for (QComboBox* box : t.d->findChildren<QComboBox*>())
        QVERIFY2(!box->accessibleName().isEmpty() && box->accessibleName() != box->currentText(),
                 qPrintable(box->objectName()));
}

// Each pass opens a new dialog, so the list has to travel through the store. Ports 2000 to 2009
// make ten names of which the newest eight stay: 2009 comes first, 2002 last, and 2000 and 2001
// drop out.
void TestOptionsDialog::remoteNamesAndExtraDelay()
{
    // A network device name is saved and listed among the ports the next time, newest first, at most
    // eight; the extra delay is saved; a local name joins no list.
    for (int i = 0; i < 10; ++i)
    {
        Dialog t;
        t.edit(QString("lineDevicename=rfc2217://127.0.0.1:%1").arg(2000 + i));
        t.edit("spinExtraDelay=250");
        t.ok()->click();
    }
    {
        // Saved after the ten network names. That 2009 is still first below shows that the local
        // name was not entered.
        Dialog t;
        t.edit("lineDevicename=ttyUSB0");
        t.ok()->click();
    }
    QSettings settings;
    const QStringList recent = settings.value(kInterfaceRecentRemote).toStringList();
    QCOMPARE(recent.size(), kRecentRemoteCount);
    QCOMPARE(recent.first(), QString("rfc2217://127.0.0.1:2009"));
    QCOMPARE(recent.last(), QString("rfc2217://127.0.0.1:2002"));
    QCOMPARE(settings.value(kInterfaceExtraDelayMs).toInt(), 250);
    Dialog t;
    auto* ports = t.w<QComboBox>("comboBoxPorts");
    QVERIFY(ports->findData(QString("rfc2217://127.0.0.1:2009")) >= 0);
    QVERIFY(ports->findData(QString("rfc2217://127.0.0.1:2001")) < 0);
    QCOMPARE(t.state("spinExtraDelay"), QString("250"));
    // Choosing a remote entry puts its name in the device field.
    const int index = ports->findData(QString("rfc2217://127.0.0.1:2005"));
    // As with a local port, the selection alone does not count as a user's choice, so activated is
    // emitted by hand. The device field then holds the plain address, ready to be saved.
    ports->setCurrentIndex(index);
    emit ports->activated(index);
    QCOMPARE(t.state("lineDevicename"), QString("rfc2217://127.0.0.1:2005"));
}

void TestOptionsDialog::keepsItsSizeAcrossPages_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << "en";
    QTest::newRow("de") << "de";
}

// Differences are collected and reported together at the end, so one run shows all pages that
// change the size and by how much.
void TestOptionsDialog::keepsItsSizeAcrossPages()
{
    // Shown at its own size, the dialog keeps it while every page is chosen in turn, and back to the
    // first: the pages do not make it jump, in either language.
    QFETCH(QString, language);
    QVERIFY(m_language.Use(language));
    Dialog t;
    t.d->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.d.get()));
    QCoreApplication::processEvents();
    // The reference size is taken after the pending events were handled, so that a resize
    // belonging to the first display is not blamed on a page.
    const QSize first = t.d->size();
    auto* tabs = t.w<QTabWidget>("tabWidge");
    QStringList sizes;
    // Runs one step past the last page: with six pages i goes from 0 to 6, and 6 % 6 is 0, the
    // return to the first page.
    for (int i = 0; i <= tabs->count(); ++i)
    {
        tabs->setCurrentIndex(i % tabs->count());
        QCoreApplication::processEvents();
        QTest::qWait(20); // layout requests are posted; let a resize show if there is one
        if (t.d->size() != first)
            sizes << QStringLiteral("%1: %2x%3")
                         .arg(tabs->tabText(i % tabs->count()))
                         .arg(t.d->width())
                         .arg(t.d->height());
    }
    QVERIFY2(sizes.isEmpty(),
             qPrintable(QStringLiteral("first %1x%2; ").arg(first.width()).arg(first.height()) +
                        sizes.join(QStringLiteral(", "))));
}

// Calls the other table function to get the same column and the same two rows; they are added to
// the table of the test now running.
void TestOptionsDialog::assignToolTipIsPlainText_data()
{
    keepsItsSizeAcrossPages_data();
}

void TestOptionsDialog::assignToolTipIsPlainText()
{
    // The tool tip of "Assign address on link up" is plain text, in either language, and a screen
    // reader's description of the check box is that same text without markup.
    QFETCH(QString, language);
    QVERIFY(m_language.Use(language));
    Dialog t;
    t.d->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.d.get()));
    auto* box = t.w<QCheckBox>("checkBoxAssignAddress");
    const QString tip = box->toolTip();
    QVERIFY(tip.contains(QStringLiteral("254")));
    QVERIFY(tip.contains(QStringLiteral("TLS 33")));
    // Qt::mightBeRichText only guesses from the text and may miss a stray tag, so the check for an
    // opening angle bracket is made as well.
    QVERIFY2(!Qt::mightBeRichText(tip) && !tip.contains(QLatin1Char('<')), qPrintable(tip));
    // Asks for what assistive software receives. Qt keeps and owns the returned interface, so it
    // is not deleted here.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
    QVERIFY(accessible);
    const QString description = accessible->text(QAccessible::Description);
    QVERIFY2(!description.contains(QLatin1Char('<')), qPrintable(description));
    // The description has to equal the tool tip exactly, so neither can be reworded or translated
    // without the other.
    QCOMPARE(description, tip);
}

// Supplies main() with an application object, which has to exist before any widget is created. The
// moc output is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(TestOptionsDialog)
#include "tst_optionsdialog.moc"
