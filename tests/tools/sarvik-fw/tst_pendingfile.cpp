// CPendingFile, the file sarvik-fw pack writes its package into: synced before it is linked into
// place, the directory synced after, on both paths (an unnamed file linked, a named one renamed), and
// never over an output that appeared after the early check.

#include "pendingfile.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

// What each sync saw: a directory or a file, and whether the output existed at that moment.
struct SyncSeen
{
    bool directory = false;
    bool outputExisted = false;
};
std::vector<SyncSeen> g_syncs;
std::string g_output;

int RecordingSync(int fd)
{
    struct stat st
    {
    };
    ::fstat(fd, &st);
    g_syncs.push_back({S_ISDIR(st.st_mode), ::access(g_output.c_str(), F_OK) == 0});
    return ::fsync(fd);
}

bool WriteText(int fd, const std::string& text)
{
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::string ReadText(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    return file.readAll().toStdString();
}

class TestPendingFile : public QObject
{
    Q_OBJECT

private slots:
    void init() { g_syncs.clear(); }
    void syncsFileBeforeLinkAndDirectoryAfter_data();
    void syncsFileBeforeLinkAndDirectoryAfter();
    void refusesAnOutputThatAppearedAfterTheCheck();
    void failedSyncLeavesNoOutput();
};

} // namespace

void TestPendingFile::syncsFileBeforeLinkAndDirectoryAfter_data()
{
    QTest::addColumn<bool>("replace");
    QTest::addColumn<bool>("existing");
    QTest::newRow("new output (linkat)") << false << false;
    QTest::newRow("replace a file (rename)") << true << true;
    QTest::newRow("replace, nothing there") << true << false;
}

void TestPendingFile::syncsFileBeforeLinkAndDirectoryAfter()
{
    // The file is synced while the output does not hold it yet, the directory after it does, and the
    // output then holds exactly what was written.
    QFETCH(bool, replace);
    QFETCH(bool, existing);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    g_output = dir.filePath("out.fwp").toStdString();
    if (existing)
    {
        QFile old(QString::fromStdString(g_output));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    CPendingFile pending(RecordingSync);
    QVERIFY(pending.Create(g_output));
    QVERIFY(WriteText(pending.Fd(), "package"));
    QVERIFY(g_syncs.empty());
    QVERIFY(pending.Commit(g_output, replace));
    QCOMPARE(ReadText(g_output), std::string("package"));
    QCOMPARE(g_syncs.size(), std::size_t(2));
    QVERIFY(!g_syncs[0].directory);
    // Before the link the output is absent, or still the old file.
    QCOMPARE(g_syncs[0].outputExisted, existing);
    QVERIFY(g_syncs[1].directory);
    QVERIFY(g_syncs[1].outputExisted);
    // Nothing else is left in the directory.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void TestPendingFile::refusesAnOutputThatAppearedAfterTheCheck()
{
    // Without replace, a file that appeared at the output between the early check and the commit is
    // kept as it is: the commit fails with EEXIST and leaves no temporary behind.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    g_output = dir.filePath("out.fwp").toStdString();
    CPendingFile pending(RecordingSync);
    QVERIFY(pending.Create(g_output));
    QVERIFY(WriteText(pending.Fd(), "package"));
    {
        QFile other(QString::fromStdString(g_output));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("someone else's");
    }
    errno = 0;
    QVERIFY(!pending.Commit(g_output, false));
    QCOMPARE(errno, EEXIST);
    QCOMPARE(ReadText(g_output), std::string("someone else's"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

namespace
{
int FailingSync(int fd)
{
    struct stat st
    {
    };
    ::fstat(fd, &st);
    if (S_ISDIR(st.st_mode))
        return ::fsync(fd);
    errno = EIO;
    return -1;
}
} // namespace

void TestPendingFile::failedSyncLeavesNoOutput()
{
    // A file whose data cannot be synced never gets the output's name.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string output = dir.filePath("out.fwp").toStdString();
    CPendingFile pending(FailingSync);
    QVERIFY(pending.Create(output));
    QVERIFY(WriteText(pending.Fd(), "package"));
    QVERIFY(!pending.Commit(output, false));
    QCOMPARE(errno, EIO);
    QVERIFY(::access(output.c_str(), F_OK) != 0);
}

QTEST_GUILESS_MAIN(TestPendingFile)
#include "tst_pendingfile.moc"
