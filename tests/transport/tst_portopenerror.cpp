// Why a port does not open: the reason told from the system's answer, the holder found, and the one
// wording, through real devices (a pseudo-terminal, a plain file) and real processes holding them.

#include "tests/common/testutil.h"
#include "transport/asyncw32.h"
#include "transport/baudrate.h"
#include "transport/portopenerror.h"

#include <QTemporaryFile>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Reason = PortOpenError::Reason;
// QTest::addColumn and QFETCH look a column's type up in Qt's meta-type system, so Reason has to
// be made known there. The macro must stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(PortOpenError::Reason)

namespace
{
// The smallest concrete port: both callbacks drop what they get, as the tests look only at the
// results of Open and ConfigurePort and at LastOpenError.
class Port : public CAsyncW32
{
public:
    // Closes while the overrides below still exist; after this body a virtual call would no longer
    // reach them.
    ~Port() override { Close(); }
    void OnRxData(ByteVector&) override {}
    void OnError(const std::string&) override {}
};

// A child process that opens `path` (and flocks it when `lock`) and holds it until destroyed.
class Holder
{
public:
    // The constructor returns only after the child has reported through the ready pipe, so a test
    // can rely on the file being held without sleeping. The release pipe works the other way: the
    // child waits on it until the destructor closes the parent's end.
    Holder(const std::string& path, bool lock)
    {
        int ready[2];
        // On failure m_pid stays -1 and ok() false, and the destructor then does nothing.
        if (::pipe(ready) != 0 || ::pipe(m_release) != 0)
            return;
        // If fork fails, no writer is left once the parent has closed ready[1], so its read meets
        // the end of the pipe and ok() stays false.
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::close(ready[0]);
            ::close(m_release[1]);
            // O_NOCTTY keeps a terminal from becoming the child's controlling one; O_NONBLOCK
            // keeps open from waiting for a carrier.
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            // LOCK_NB turns a conflict into a 0 byte for the parent; a waiting flock would hang
            // the constructor.
            const bool ok = fd >= 0 && (!lock || ::flock(fd, LOCK_EX | LOCK_NB) == 0);
            const char byte = ok ? 1 : 0;
            [[maybe_unused]] ssize_t n = ::write(ready[1], &byte, 1);
            char wait;
            // No byte ever comes: read returns 0 when the parent closes its end, which the system
            // also does if the test process dies.
            n = ::read(m_release[0], &wait, 1);
            // _exit skips the exit handlers and buffered output copied from the test process, and
            // the child never runs on into the test.
            _exit(0);
        }
        ::close(ready[1]);
        ::close(m_release[0]);
        char byte = 0;
        // A child that dies before writing gives a read of 0 bytes, which counts as not ok.
        m_ok = ::read(ready[0], &byte, 1) == 1 && byte == 1;
        ::close(ready[0]);
    }
    ~Holder()
    {
        // Close first, then wait: the other way round both processes would wait for each other.
        // Once waitpid returns, the child's descriptors and its lock are gone, so a check straight
        // after the destructor sees the file released.
        if (m_pid > 0)
        {
            ::close(m_release[1]);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool ok() const { return m_ok; }
    int pid() const { return m_pid; }

private:
    int m_pid = -1;
    // After the fork the parent keeps only [1] and the child only [0].
    int m_release[2] = {-1, -1};
    bool m_ok = false;
};

// The name the kernel keeps for a process, or an empty string if it cannot be read. The kernel
// cuts it to 15 characters and adds a newline, so the tests compare with this instead of a
// written-out program name.
std::string Comm(int pid)
{
    QFile file(QString("/proc/%1/comm").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().trimmed().toStdString();
}
} // namespace

// QTest fills the table in a slot ending in _data, then runs the slot of the same name once per
// row. Each test makes its own files, devices and child processes, so none depends on another
// having run.
class TestPortOpenError : public QObject
{
    Q_OBJECT
private slots:
    void reasonFromError_data();
    void reasonFromError();
    void wording_data();
    void wording();
    void translatorSeesEachText();
    void missingDeviceSaysSo();
    void openedPortHasNoReason();
    void lockedByAnotherProcessNamesIt();
    void heldOpenByAnotherProcessIsFound();
    void permissionDeniedNamesTheGroup();
    void plainFileIsNotSerial();
};

void TestPortOpenError::reasonFromError_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<Reason>("reason");
    // Three codes share one reason: for the user a missing node and a node without a device are
    // the same.
    QTest::newRow("ENOENT: no such file") << ENOENT << Reason::kNotFound;
    QTest::newRow("ENXIO: no device behind the node") << ENXIO << Reason::kNotFound;
    QTest::newRow("ENODEV") << ENODEV << Reason::kNotFound;
    QTest::newRow("EACCES") << EACCES << Reason::kPermission;
    QTest::newRow("EPERM") << EPERM << Reason::kPermission;
    QTest::newRow("EBUSY: another opener set TIOCEXCL") << EBUSY << Reason::kInUse;
    QTest::newRow("EWOULDBLOCK: another flock") << EWOULDBLOCK << Reason::kInUse;
    QTest::newRow("ENOTTY") << ENOTTY << Reason::kNotSerial;
    QTest::newRow("EIO: UART without hardware") << EIO << Reason::kIoError;
    // EMFILE stands for the codes that have no reason of their own.
    QTest::newRow("EMFILE: anything else") << EMFILE << Reason::kOther;
    QTest::newRow("0: opened") << 0 << Reason::kNone;
}

void TestPortOpenError::reasonFromError()
{
    // Each answer of the system maps to the reason the user is told.
    QFETCH(int, error);
    QFETCH(Reason, reason);
    // The path does not exist, so the reason must come from the code passed in: the EACCES row
    // expects kPermission although opening this path would give ENOENT.
    const PortOpenError e = PortOpenError::Diagnose("/tmp/sarvik-no-such-tty", error);
    QCOMPARE(e.reason, reason);
    QCOMPARE(e.error, error);
    QCOMPARE(e.path, std::string("/tmp/sarvik-no-such-tty"));
}

void TestPortOpenError::wording_data()
{
    QTest::addColumn<Reason>("reason");
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("pid");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    const QString p = "cannot open /dev/ttyUSB0: ";
    // An empty group or name and a pid of 0 mean "not known"; the text then leaves that part out.
    QTest::newRow("not found") << Reason::kNotFound << "" << 0 << ""
                               << p + "no such device (is the adapter plugged in, is the name right?)";
    QTest::newRow("permission, group known")
        << Reason::kPermission << "dialout" << 0 << ""
        << p + "permission denied; join the group dialout (sudo usermod -aG dialout $USER) and log in again";
    QTest::newRow("permission, group unknown")
        << Reason::kPermission << "" << 0 << "" << p + "permission denied";
    QTest::newRow("in use, holder known")
        << Reason::kInUse << "" << 4711 << "minicom" << p + "in use by minicom (process 4711)";
    QTest::newRow("in use, holder unknown")
        << Reason::kInUse << "" << 0 << "" << p + "in use by another program";
    QTest::newRow("not serial") << Reason::kNotSerial << "" << 0 << "" << p + "not a serial device";
    QTest::newRow("I/O error")
        << Reason::kIoError << "" << 0 << ""
        << p + "input/output error (no hardware behind the port, or the adapter failed)";
    // Without a reason even the "cannot open" part is missing.
    QTest::newRow("opened: no text") << Reason::kNone << "" << 0 << ""
                                     << "";
    // The name contains "%2", which is also a placeholder in the frame "cannot open %1: %2"; it
    // must come out unchanged.
    QTest::newRow("a mark in a name stays")
        << Reason::kInUse << "" << 7 << "a%2b" << p + "in use by a%2b (process 7)";
}

void TestPortOpenError::wording()
{
    // One sentence per reason, with the group to join and the holder filled in.
    QFETCH(Reason, reason);
    QFETCH(QString, group);
    QFETCH(int, pid);
    QFETCH(QString, name);
    QFETCH(QString, text);
    // Has to equal the prefix in wording_data, as its length is cut off the expected text below.
    // For the empty kNone text, mid gives an empty string again.
    const QString p = "cannot open /dev/ttyUSB0: ";
    // Filled in by hand, so neither the group nor process 4711 has to exist.
    PortOpenError e;
    e.reason = reason;
    e.path = "/dev/ttyUSB0";
    e.group = group.toStdString();
    e.holderPid = pid;
    e.holderName = name.toStdString();
    QCOMPARE(QString::fromStdString(e.Text()), text);
    // The reason alone is the text after the path.
    QCOMPARE(QString::fromStdString(e.ReasonText()), text.mid(p.size()));
}

void TestPortOpenError::translatorSeesEachText()
{
    // The texts go through the caller's translator in the context PortOpenError, frame and reason.
    static QStringList seen;
    // The lambda captures nothing and can reach the list only because it is static; being static,
    // it must be emptied first.
    seen.clear();
    PortOpenError e = PortOpenError::Diagnose("/x", ENOTTY);
    const std::string text = e.Text(
        [](const char* context, const char* source)
        {
            // The two-argument arg replaces both marks in one pass, so the "%1" and "%2" inside
            // the source text stay as they are.
            seen << QString("%1|%2").arg(context, source);
            return std::string("<") + source + ">";
        });
    // The reason is translated first because it is then put into the frame's %2.
    QCOMPARE(seen, QStringList({"PortOpenError|not a serial device", "PortOpenError|cannot open %1: %2"}));
    // The path and reason are filled in after translation: "<cannot open %1: %2>" takes "/x" and
    // "<not a serial device>".
    QCOMPARE(text, std::string("<cannot open /x: <not a serial device>>"));
}

void TestPortOpenError::missingDeviceSaysSo()
{
    // Open of a name that is not there fails and keeps "no such device" for the caller.
    Port port;
    QVERIFY(!port.Open("/tmp/sarvik-no-such-device-4711"));
    QCOMPARE(port.LastOpenError().reason, Reason::kNotFound);
    QCOMPARE(port.LastOpenError().error, ENOENT);
    QCOMPARE(port.LastOpenError().Text(),
             std::string("cannot open /tmp/sarvik-no-such-device-4711: no such device (is the adapter "
                         "plugged in, is the name right?)"));
}

void TestPortOpenError::openedPortHasNoReason()
{
    // A successful Open after a failed one clears the reason.
    PtyPair pty;
    QVERIFY(pty.ok());
    Port port;
    // The failure comes first so that there is a reason to clear; a fresh port alone would not
    // show that.
    QVERIFY(!port.Open("/tmp/sarvik-no-such-device-4711"));
    QVERIFY(port.Open(pty.slavePath()));
    QVERIFY(port.ConfigurePort(BAUD_9600, 1, 0, 1));
    QCOMPARE(port.LastOpenError().reason, Reason::kNone);
    QVERIFY(port.LastOpenError().Text().empty());
}

void TestPortOpenError::lockedByAnotherProcessNamesIt()
{
    // A port another program has locked is "in use", named by that program's name and pid.
    PtyPair pty;
    QVERIFY(pty.ok());
    Holder holder(pty.slavePath(), true);
    QVERIFY(holder.ok());
    Port port;
    // The child's lock belongs to its own open of the device, so it conflicts with this one.
    QVERIFY(!port.Open(pty.slavePath()));
    const PortOpenError& e = port.LastOpenError();
    QCOMPARE(e.reason, Reason::kInUse);
    QCOMPARE(e.holderPid, holder.pid());
    QCOMPARE(e.holderName, Comm(holder.pid()));
    // Comm gives an empty string when it cannot read, and two empty names would compare equal
    // above.
    QVERIFY(!e.holderName.empty());
    QCOMPARE(e.Text(), "cannot open " + pty.slavePath() + ": in use by " + e.holderName + " (process " +
                           std::to_string(holder.pid()) + ")");
}

void TestPortOpenError::heldOpenByAnotherProcessIsFound()
{
    // Without a lock the holder is found by its open descriptor; with none, no holder is made up.
    QTemporaryFile file;
    QVERIFY(file.open());
    const std::string path = file.fileName().toStdString();
    // The test process has the file open itself, so 0 also shows that the caller's own descriptor
    // does not count.
    QCOMPARE(PortOpenError::FindHolder(path), 0);
    {
        // The inner scope ends the child before the last check.
        Holder holder(path, false);
        QVERIFY(holder.ok());
        QCOMPARE(PortOpenError::FindHolder(path), holder.pid());
    }
    QCOMPARE(PortOpenError::FindHolder(path), 0);
}

void TestPortOpenError::permissionDeniedNamesTheGroup()
{
    // A device the user may not open names the group that owns it (root checks as nobody).
    QTemporaryFile file;
    QVERIFY(file.open());
    const std::string path = file.fileName().toStdString();
    const group* users = ::getgrnam("dialout");
    if (!users)
        users = ::getgrnam("users");
    if (!users)
        QSKIP("neither a dialout nor a users group here");
    // Root passes the permission bits, so a root run needs the child to change its user.
    const bool root = ::geteuid() == 0;
    // Root may give a file to any group, an ordinary owner only to one he belongs to.
    if (root)
        QVERIFY(::chown(path.c_str(), 0, users->gr_gid) == 0);
    else if (::chown(path.c_str(), ::geteuid(), users->gr_gid) != 0)
        QSKIP("not a member of the group; cannot give the file to it");
    // For root, 0660 shuts out a user who is neither owner nor in the group; otherwise the test
    // user owns the file, so 0 must deny the owner too.
    QVERIFY(::chmod(path.c_str(), root ? 0660 : 0) == 0);
    const std::string expected = "cannot open " + path + ": permission denied; join the group " +
                                 users->gr_name + " (sudo usermod -aG " + users->gr_name +
                                 " $USER) and log in again";

    // The open runs in a child because setuid cannot be taken back. The text returns through the
    // pipe and the verdict as exit status: 0 for the expected refusal, 1 if setuid failed, 2 for
    // anything else.
    int pipeFds[2];
    QVERIFY(::pipe(pipeFds) == 0);
    const pid_t child = ::fork();
    if (child == 0)
    {
        if (root && ::setuid(65534) != 0)
            _exit(1);
        Port port;
        const bool opened = port.Open(path);
        const std::string text = port.LastOpenError().Text();
        [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], text.data(), text.size());
        _exit(!opened && port.LastOpenError().reason == Reason::kPermission ? 0 : 2);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[512];
    // Ends only because the parent has closed its own write end; with it open, read would never
    // report the end.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // WEXITSTATUS means something only after a normal exit; a child killed by a signal fails here.
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(text, expected);
}

void TestPortOpenError::plainFileIsNotSerial()
{
    // A file that is no terminal opens, is refused by ConfigurePort and is "not a serial device".
    QTemporaryFile file;
    QVERIFY(file.open());
    Port port;
    QVERIFY(port.Open(file.fileName().toStdString()));
    // ConfigurePort records its refusal in LastOpenError too, so a caller has to look there after
    // either call fails.
    QVERIFY(!port.ConfigurePort(BAUD_9600, 1, 0, 1));
    QCOMPARE(port.LastOpenError().reason, Reason::kNotSerial);
    QCOMPARE(port.LastOpenError().Text(),
             "cannot open " + file.fileName().toStdString() + ": not a serial device");
}

QTEST_GUILESS_MAIN(TestPortOpenError)
#include "tst_portopenerror.moc"
