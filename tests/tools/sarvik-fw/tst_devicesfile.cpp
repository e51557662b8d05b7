// The --devices file of sarvik-fw flash: bounded in size and port count, refused when it is no
// regular file, "#" a comment only where a word begins, and ports compared by the device they open
// (symlinks, "//" and "/../" included) in linear time. Real files, FIFOs and pseudo-terminals.

#include "devicesfile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool WriteText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// A pseudo-terminal pair for the test, closed when it goes.
struct Pty
{
    int master = -1;
    int slave = -1;
    QString path;
    Pty()
    {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = QString::fromLocal8Bit(name);
    }
    ~Pty()
    {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
};
} // namespace

class TestDevicesFile : public QObject
{
    Q_OBJECT
private slots:
    void linesAndComments_data();
    void linesAndComments();
    void refusedFiles_data();
    void refusedFiles();
    void samePortByDevice_data();
    void samePortByDevice();
    void manyNamesInLinearTime();
};

void TestDevicesFile::linesAndComments_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("rates");
    QTest::newRow("names, rates, lists")
        << QByteArray("/dev/ttyUSB0 9600 1,2\n/dev/ttyUSB1\n") << QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"}
        << QStringList{"9600", ""};
    QTest::newRow("comment lines and blank lines")
        << QByteArray("# the cabinet\n\n   \n/dev/ttyS0 - 3 # first\n") << QStringList{"/dev/ttyS0"}
        << QStringList{"-"};
    QTest::newRow("# inside a name stays in it")
        << QByteArray("/dev/serial/by-path/usb#1 19200\n/dev/a#b#c\n")
        << QStringList{"/dev/serial/by-path/usb#1", "/dev/a#b#c"} << QStringList{"19200", ""};
    QTest::newRow("# after a tab begins a comment")
        << QByteArray("/dev/x\t#9600\n") << QStringList{"/dev/x"} << QStringList{""};
    QTest::newRow("# after a CR or a form feed begins a comment too")
        << QByteArray("/dev/y 9600\r# spare\r\n/dev/z\f#1\n") << QStringList{"/dev/y", "/dev/z"}
        << QStringList{"9600", ""};
    QTest::newRow("no end of line at the end")
        << QByteArray("/dev/ttyS1 4800") << QStringList{"/dev/ttyS1"} << QStringList{"4800"};
}

void TestDevicesFile::linesAndComments()
{
    // Each port's line gives its name, rate and list as written; comments and blank lines give none.
    QFETCH(QByteArray, text);
    QFETCH(QStringList, devices);
    QFETCH(QStringList, rates);
    QTemporaryDir dir;
    const QString path = dir.filePath("ports.txt");
    QVERIFY(WriteText(path, text));
    std::vector<DevicesFile::Line> lines;
    std::string error;
    QVERIFY2(DevicesFile::Read(path.toStdString(), lines, error), error.c_str());
    QStringList gotDevices, gotRates;
    for (const DevicesFile::Line& line : lines)
    {
        gotDevices << QString::fromStdString(line.device);
        gotRates << QString::fromStdString(line.rate);
    }
    QCOMPARE(gotDevices, devices);
    QCOMPARE(gotRates, rates);
}

void TestDevicesFile::refusedFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("says");
    QTest::newRow("/dev/zero, which never ends") << "zero"
                                                 << "is not a regular file";
    QTest::newRow("FIFO without a writer") << "fifo"
                                           << "is not a regular file";
    QTest::newRow("folder") << "folder"
                            << "is not a regular file";
    QTest::newRow("larger than the cap") << "large"
                                         << "is larger than 1024 KiB";
    QTest::newRow("one port more than the cap") << "ports"
                                                << "names more than 256 ports";
    QTest::newRow("four words on a line") << "words"
                                          << "ports.txt:2: more than NAME, RATE and LIST";
    QTest::newRow("missing") << "missing"
                             << "cannot read";
}

void TestDevicesFile::refusedFiles()
{
    // A file that is no regular file, too large, names too many ports or has a bad line is refused at
    // once with a message saying which and the cap; nothing blocks and nothing large is read.
    QFETCH(QString, kind);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QString path = dir.filePath("ports.txt");
    if (kind == "zero")
        path = "/dev/zero";
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    else if (kind == "large")
        QVERIFY(WriteText(path, QByteArray(int(DevicesFile::kMaxBytes) + 1, '\n')));
    else if (kind == "ports")
    {
        QByteArray text;
        for (std::size_t i = 0; i <= DevicesFile::kMaxPorts; ++i)
            text += "/dev/ttyUSB" + QByteArray::number(qulonglong(i)) + "\n";
        QVERIFY(WriteText(path, text));
    }
    else if (kind == "words")
        QVERIFY(WriteText(path, "/dev/a\n/dev/b 9600 1 extra\n"));
    std::vector<DevicesFile::Line> lines;
    std::string error;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!DevicesFile::Read(path.toStdString(), lines, error));
    QVERIFY2(QString::fromStdString(error).contains(says), error.c_str());
    QVERIFY2(clock.elapsed() < 10000, "it waited");
}

void TestDevicesFile::samePortByDevice_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
    QTest::newRow("the same name") << "%1" << true;
    QTest::newRow("a symlink to it") << "link" << true;
    QTest::newRow("a doubled slash") << "//dev/%2" << true;
    QTest::newRow("through ..") << "/dev/../dev/%2" << true;
    QTest::newRow("another pty") << "other" << false;
    QTest::newRow("a name that leads nowhere, twice over //") << "missing" << true;
}

void TestDevicesFile::samePortByDevice()
{
    // Two names of one device (one pseudo-terminal) are found the same port; two ptys are two.
    QFETCH(QString, second);
    QFETCH(bool, same);
    Pty pty, other;
    QVERIFY(!pty.path.isEmpty() && !other.path.isEmpty());
    QTemporaryDir dir;
    QString first = pty.path;
    // %1: the pty's path, %2: its name below /dev/.
    QString name = QString(second).replace("%1", pty.path).replace("%2", pty.path.mid(5));
    if (second == "link")
    {
        name = dir.filePath("port");
        QVERIFY(QFile::link(pty.path, name));
    }
    else if (second == "other")
        name = other.path;
    else if (second == "missing")
    {
        first = dir.filePath("gone/ttyX");
        name = dir.path() + "//gone/./ttyX";
    }
    std::size_t later = 0, earlier = 0;
    const std::vector<std::string> names = {"/dev/null", first.toStdString(), name.toStdString()};
    QCOMPARE(DevicesFile::FindSame(names, later, earlier), same);
    if (same)
    {
        QCOMPARE(later, std::size_t(2));
        QCOMPARE(earlier, std::size_t(1));
    }
}

void TestDevicesFile::manyNamesInLinearTime()
{
    // Half a million names are checked for duplicates in one pass (the pairwise check took minutes);
    // the last name repeats the first.
    std::vector<std::string> names;
    for (int i = 0; i < 500000; ++i)
        names.push_back("/nonexistent/tty" + std::to_string(i));
    names.push_back("/nonexistent//tty0");
    std::size_t later = 0, earlier = 0;
    QVERIFY(DevicesFile::FindSame(names, later, earlier));
    QCOMPARE(later, names.size() - 1);
    QCOMPARE(earlier, std::size_t(0));
}

QTEST_GUILESS_MAIN(TestDevicesFile)
#include "tst_devicesfile.moc"
