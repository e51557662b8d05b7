// The sarvik executable under a file size limit (ulimit -f): a recording that reaches the limit stops
// with its message while the window and the link go on, and the program still ends normally when
// asked. The program is started as a user starts it, with SIGXFSZ at its default (which ends a
// process at its first write past the limit), against the simulated device over a pseudo-terminal,
// on a virtual X server of the test's own, and driven from outside through its keyboard: Connect
// (Ctrl+K), File > Record to File, the file dialog. From outside, the message box is known by its
// title (its text cannot be read there; the window's own tests check it).
//
// Needs Xvfb and xdotool (scripts/setup.sh installs both); skipped with the reason without them.

#include "capture/pcapngreader.h"
#include "settings/appidentity.h"
#include "settings/settingskeys.h"
#include "sim/zelsimulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace std::chrono_literals;

namespace
{
// The file size limit of the program: a few blocks of the capture fit, the recording reaches it in
// seconds of polling.
constexpr rlim_t kFileSizeLimit = 8192;

// A virtual X server on a display of its own, for the life of the test program.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
        {
            m_problem = "Xvfb is not installed";
            return;
        }
        // The server picks a free display itself and writes its number to the pipe once it listens
        // (a number chosen here could be taken by another session meanwhile).
        int ready[2];
        if (::pipe(ready) != 0)
        {
            m_problem = "no pipe for Xvfb";
            return;
        }
        const QByteArray program = xvfb.toLocal8Bit();
        const QByteArray fd = QByteArray::number(ready[1]);
        char* argv[] = {const_cast<char*>(program.constData()),
                        const_cast<char*>("-displayfd"),
                        const_cast<char*>(fd.constData()),
                        const_cast<char*>("-screen"),
                        const_cast<char*>("0"),
                        const_cast<char*>("1280x900x24"),
                        const_cast<char*>("-nolisten"),
                        const_cast<char*>("tcp"),
                        nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&m_pid, program.constData(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        if (spawned != 0)
        {
            ::close(ready[0]);
            m_pid = -1;
            m_problem = "Xvfb could not be started";
            return;
        }
        QByteArray number;
        pollfd wait{ready[0], POLLIN, 0};
        while (!number.endsWith('\n') && ::poll(&wait, 1, 10000) > 0)
        {
            char c = 0;
            if (::read(ready[0], &c, 1) != 1)
                break;
            number += c;
        }
        ::close(ready[0]);
        if (!number.endsWith('\n'))
        {
            m_problem = "Xvfb made no display";
            return;
        }
        m_display = ":" + number.trimmed();
    }
    ~VirtualDisplay()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool ok() const { return !m_display.isEmpty(); }
    const QByteArray& display() const { return m_display; }
    const char* problem() const { return m_problem; }

private:
    pid_t m_pid = -1;
    QByteArray m_display;
    const char* m_problem = "";
};

VirtualDisplay* g_display = nullptr;

// Runs xdotool on the test's display; true when it succeeded, with its output (trimmed) in `out`.
bool XDoTool(const QStringList& arguments, QString* out = nullptr)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return false;
    if (out)
        *out = QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
    return true;
}

// The first visible window whose title is exactly `title`, within the time; empty when none came
// (or the program ended first).
QString WaitForWindow(const QString& title, int timeoutMs, const std::function<bool()>& stillRunning)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs && stillRunning())
    {
        QString found;
        if (XDoTool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                     "^" + QRegularExpression::escape(title) + "$"},
                    &found) &&
            !found.isEmpty())
            return found.section('\n', 0, 0);
        QTest::qWait(200);
    }
    return QString();
}

// Gives the window the keyboard and presses the keys (xdotool key names) one after the other.
bool Keys(const QString& window, const QStringList& keys)
{
    if (!XDoTool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}))
        return false;
    for (const QString& key : keys)
    {
        if (!XDoTool({QStringLiteral("key"), key}))
            return false;
        QTest::qWait(150);
    }
    return true;
}

// Types the text into the window that has the keyboard.
bool TypeText(const QString& text)
{
    return XDoTool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), text});
}

// How the process ended, for the failure messages.
QByteArray Ending(const QProcess& process)
{
    if (process.state() != QProcess::NotRunning)
        return "still running";
    if (process.exitStatus() == QProcess::CrashExit)
        return "ended by a signal (" + QByteArray::number(process.exitCode()) + ")";
    return "exited with " + QByteArray::number(process.exitCode());
}
} // namespace

class TestSarvikFileSizeLimit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void recordingPastTheLimitIsSaidAndTheWindowGoesOn();
};

void TestSarvikFileSizeLimit::initTestCase()
{
    if (!g_display || !g_display->ok())
        QSKIP(g_display ? g_display->problem() : "no display");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed");
}

void TestSarvikFileSizeLimit::recordingPastTheLimitIsSaidAndTheWindowGoesOn()
{
    // Under a file size limit the window does not die by SIGXFSZ: the recording stops at the limit
    // with its message, leaves whole blocks, the link goes on, and a SIGTERM ends it with status 0.
    ZelSimulator sim;
    QVERIFY(sim.Start());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString home = dir.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    {
        using namespace SettingsKeys;
        QSettings settings(dir.filePath(QStringLiteral("config/%1/%2.conf")
                                            .arg(QString::fromLatin1(AppIdentity::kOrganizationName),
                                                 QString::fromLatin1(AppIdentity::kApplicationName))),
                           QSettings::IniFormat);
        settings.setValue(kInterfaceDevice, QString::fromStdString(sim.SlavePath()));
        settings.setValue(kInterfaceBaudrate, 115200);
        settings.setValue(kGeneralLanguage, QString::fromLatin1(kLanguageEnglish));
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }

    QProcess sarvik;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(g_display->display()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    sarvik.setProcessEnvironment(env);
    sarvik.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sarvik.setChildProcessModifier(
        []
        {
            // As a shell with ulimit -f leaves it: the limit set, SIGXFSZ at its default.
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = kFileSizeLimit;
            setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, SIG_DFL);
        });
    sarvik.start(QStringLiteral(SARVIK_EXECUTABLE), {});
    QVERIFY(sarvik.waitForStarted(20000));
    const auto running = [&] { return sarvik.state() == QProcess::Running; };

    const QString window = WaitForWindow(QStringLiteral("Sarvik - Brannok GmbH"), 30000, running);
    QVERIFY2(!window.isEmpty(), "no main window: " + Ending(sarvik));
    // Keys pressed while the window is still settling can go astray: each step is tried again
    // (Connect does nothing on a link being made, Escape closes a menu left open).
    bool linked = false;
    for (int attempt = 0; attempt < 3 && !linked; ++attempt)
    {
        QVERIFY(Keys(window, {QStringLiteral("ctrl+k")}));
        linked = sim.WaitFor([](const ZelSimSnapshot& s) { return s.polls >= 3; }, 10s);
    }
    QVERIFY2(linked, "the link did not come up");

    // File > Record to File, and the file's name typed into the dialog.
    QString dialog;
    for (int attempt = 0; attempt < 3 && dialog.isEmpty() && running(); ++attempt)
    {
        QVERIFY(Keys(window, {QStringLiteral("Escape"), QStringLiteral("alt+f"), QStringLiteral("r")}));
        dialog = WaitForWindow(QStringLiteral("Record to File"), 8000, running);
    }
    QVERIFY2(!dialog.isEmpty(), "no file dialog: " + Ending(sarvik));
    const QString path = QDir(home).filePath(QStringLiteral("limited.pcapng"));
    QVERIFY(Keys(dialog, {QStringLiteral("ctrl+a")}));
    QVERIFY(TypeText(path));
    QVERIFY(Keys(dialog, {QStringLiteral("Return")}));

    // The stop is said in the window's message box of a recording that stopped, and the program
    // lives on.
    const QString message = WaitForWindow(QStringLiteral("Recording stopped"), 60000, running);
    QVERIFY2(!message.isEmpty(), "no message of the stop: " + Ending(sarvik));
    QVERIFY2(running(), Ending(sarvik));
    // The files written so far hold whole blocks, within the limit.
    const QStringList written = QDir(home).entryList({QStringLiteral("limited*.pcapng")}, QDir::Files);
    QVERIFY2(written.size() == 1, qPrintable(QDir(home).entryList().join(' ')));
    const QString file = QDir(home).filePath(written[0]);
    QVERIFY(QFileInfo(file).size() <= qint64(kFileSizeLimit));
    CaptureFile capture;
    std::string error;
    QVERIFY2(CPcapngReader::ReadFile(file.toStdString(), capture, error), error.c_str());
    QVERIFY(!capture.packets.empty());

    // The link goes on after the stop, and the window is still there.
    const int polls = sim.Snapshot().polls;
    QVERIFY(sim.WaitFor([&](const ZelSimSnapshot& s) { return s.polls >= polls + 5; }, 20s));
    QVERIFY2(running(), Ending(sarvik));

    // Asked to end, it ends normally.
    sarvik.terminate();
    QVERIFY(sarvik.waitForFinished(30000));
    QVERIFY2(sarvik.exitStatus() == QProcess::NormalExit && sarvik.exitCode() == 0, Ending(sarvik));
}

int main(int argc, char* argv[])
{
    // The display of the program under test, and of the xdotool runs that drive it.
    VirtualDisplay display;
    g_display = &display;
    if (display.ok())
        ::setenv("DISPLAY", display.display().constData(), 1);
    QCoreApplication app(argc, argv);
    TestSarvikFileSizeLimit test;
    const int status = QTest::qExec(&test, argc, argv);
    g_display = nullptr;
    return status;
}

#include "tst_sarvik_filesizelimit.moc"
