// The recorder: packets handed over from several threads reach the file in order, the file is
// flushed within a second, the ring keeps its size and count and replaces the oldest file, and a
// failing disk (full, read-only, gone) stops the recording with a message that says so.

#include "capture/capturerecorder.h"
#include "capture/pcapngreader.h"
#include "capture/pcapngwriter.h"
#include "tests/common/filesizelimit.h"
#include "tests/common/smalltmpfs.h"
#include "tests/common/testutil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace
{
CaptureInterface Line()
{
    CaptureInterface iface;
    iface.device = "/dev/ttyS0";
    iface.baudRate = 9600;
    iface.osi2Address = 1;
    iface.osi7Address = 3;
    return iface;
}

// Packet n: a fixed-length telegram whose address byte and time stamp count it.
CapturePacket Numbered(unsigned n, int direction = Capture::kSent)
{
    CapturePacket p;
    p.timestampUs = 1766125000000000 + n;
    p.direction = direction;
    const std::uint8_t a = std::uint8_t(n);
    p.bytes = {0x10, 0x58, a, std::uint8_t(0x58 + a), 0x16};
    return p;
}

std::vector<CapturePacket> ReadAll(const std::string& path, std::string* error = nullptr)
{
    CaptureFile file;
    std::string why;
    CPcapngReader::ReadFile(path, file, why);
    if (error)
        *error = why;
    return file.packets;
}

// Error messages the callback delivered, from the recorder's thread.
class Messages
{
public:
    CCaptureRecorder::ErrorCallback Callback()
    {
        return [this](const std::string& m)
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_messages.push_back(m);
        };
    }
    std::vector<std::string> Get() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_messages;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_messages;
};

} // namespace

class TestCaptureRecorder : public QObject
{
    Q_OBJECT
private slots:
    void packetsFromSeveralThreads();
    void flushedWithinASecond();
    void ring_data();
    void ring();
    void secondSessionKeepsTheRingsCount();
    void ringFileName_data();
    void ringFileName();
    void unwritableFolderRefusesTheStart();
    void readOnlyFolderStopsTheRing();
    void removedFolderStopsTheRing();
    void fullDiskStopsTheRecording();
    void fullFileSystemLeavesReadableFiles_data();
    void fullFileSystemLeavesReadableFiles();
    void vanishedFileStopsWithinAFlush_data();
    void vanishedFileStopsWithinAFlush();
    void failureMessages_data();
    void failureMessages();
};

void TestCaptureRecorder::packetsFromSeveralThreads()
{
    // Packets handed over on three threads all reach the file, each thread's in its order.
    QTemporaryDir dir;
    const std::string path = dir.filePath("one.pcapng").toStdString();
    CCaptureRecorder recorder;
    QVERIFY2(recorder.Start(path, Line(), CaptureRing()), recorder.LastError().c_str());
    constexpr unsigned kPerThread = 3000;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 3; ++t)
        threads.emplace_back(
            [&recorder, t]
            {
                for (unsigned i = 0; i < kPerThread; ++i)
                {
                    CapturePacket p = Numbered(i, Capture::kSent);
                    p.bytes.push_back(std::uint8_t(t));
                    recorder.OnCapturePacket(p);
                }
            });
    for (std::thread& t : threads)
        t.join();
    recorder.Stop();
    QVERIFY(!recorder.IsRecording());
    std::string error;
    const std::vector<CapturePacket> packets = ReadAll(path, &error);
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(packets.size(), std::size_t(3 * kPerThread));
    std::vector<std::int64_t> next(3, 1766125000000000);
    for (const CapturePacket& p : packets)
    {
        const unsigned t = p.bytes.back();
        QVERIFY(t < 3);
        QCOMPARE(p.timestampUs, next[t]);
        ++next[t];
    }
    const CCaptureRecorder::Status status = recorder.CurrentStatus();
    QCOMPARE(status.packets, std::uint64_t(3 * kPerThread));
    QCOMPARE(status.bytes, std::uint64_t(QFileInfo(QString::fromStdString(path)).size()));
    QCOMPARE(status.dropped, std::uint64_t(0));
}

void TestCaptureRecorder::flushedWithinASecond()
{
    // While recording goes on, what was handed over is in the file within about a second.
    QTemporaryDir dir;
    const std::string path = dir.filePath("live.pcapng").toStdString();
    CCaptureRecorder recorder;
    QVERIFY(recorder.Start(path, Line(), CaptureRing()));
    for (unsigned i = 0; i < 5; ++i)
        recorder.OnCapturePacket(Numbered(i));
    // The file is read as it stands; the margin is generous for a loaded machine.
    QTRY_COMPARE_WITH_TIMEOUT(ReadAll(path).size(), std::size_t(5), 10000);
    QVERIFY(recorder.IsRecording());
    QTRY_COMPARE_WITH_TIMEOUT(recorder.CurrentStatus().packets, std::uint64_t(5), 5000);
    recorder.Stop();
}

void TestCaptureRecorder::ring_data()
{
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<int>("fileCount");
    QTest::addColumn<int>("packets");
    QTest::addColumn<int>("expectedFiles");
    QTest::addColumn<int>("lastSequence");
    // Header blocks take 164 bytes and a packet 52, so a file of 400 bytes holds 4 packets.
    QTest::newRow("ring of 3 files of 400 bytes, 40 packets") << 400 << 3 << 40 << 3 << 10;
    QTest::newRow("ring not yet full") << 400 << 10 << 13 << 4 << 4;
    QTest::newRow("exactly full") << 400 << 2 << 8 << 2 << 2;
    QTest::newRow("one more than full") << 400 << 2 << 9 << 2 << 3;
    QTest::newRow("no file count: every file kept") << 400 << 0 << 40 << 10 << 10;
    QTest::newRow("one file in the ring") << 400 << 1 << 20 << 1 << 5;
    QTest::newRow("file smaller than one packet: one packet per file") << 100 << 4 << 10 << 4 << 10;
}

void TestCaptureRecorder::ring()
{
    // The ring keeps each file within its size and at most its count of files; the oldest go, and the
    // files left hold the newest packets in order.
    QFETCH(int, fileSize);
    QFETCH(int, fileCount);
    QFETCH(int, packets);
    QFETCH(int, expectedFiles);
    QFETCH(int, lastSequence);
    const std::uint64_t header =
        CPcapngWriter::EncodeSectionHeader().size() + CPcapngWriter::EncodeInterface(Line()).size();
    QCOMPARE(header, std::uint64_t(164));
    QCOMPARE(CPcapngWriter::EncodePacket(Numbered(0)).size(), std::size_t(52));
    QTemporaryDir dir;
    const std::string path = dir.filePath("ring.pcapng").toStdString();
    CCaptureRecorder recorder;
    CaptureRing ring;
    ring.fileSizeBytes = std::uint64_t(fileSize);
    ring.fileCount = unsigned(fileCount);
    QVERIFY(recorder.Start(path, Line(), ring));
    for (int i = 0; i < packets; ++i)
        recorder.OnCapturePacket(Numbered(unsigned(i)));
    recorder.Stop();
    const CCaptureRecorder::Status status = recorder.CurrentStatus();
    QVERIFY2(status.error.empty(), status.error.c_str());
    QCOMPARE(int(status.files.size()), expectedFiles);
    const QStringList onDisk = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    QCOMPARE(onDisk.size(), expectedFiles);
    std::vector<CapturePacket> kept;
    for (std::size_t i = 0; i < status.files.size(); ++i)
    {
        const QString name = QFileInfo(QString::fromStdString(status.files[i])).fileName();
        QCOMPARE(name, onDisk.at(int(i)));
        const int sequence = lastSequence - expectedFiles + 1 + int(i);
        QVERIFY2(name.startsWith(QStringLiteral("ring_%1_").arg(sequence, 5, 10, QLatin1Char('0'))),
                 qPrintable(name));
        QVERIFY(name.endsWith(QStringLiteral(".pcapng")));
        const qint64 size = QFileInfo(QString::fromStdString(status.files[i])).size();
        QVERIFY2(size <= std::max<qint64>(fileSize, qint64(header) + 52), qPrintable(name));
        std::string error;
        const std::vector<CapturePacket> inFile = ReadAll(status.files[i], &error);
        QVERIFY2(error.empty(), error.c_str());
        QVERIFY(!inFile.empty());
        kept.insert(kept.end(), inFile.begin(), inFile.end());
    }
    QCOMPARE(status.currentFile, status.files.back());
    QCOMPARE(status.packets, std::uint64_t(packets));
    // The newest packets, in order, up to the last one.
    QVERIFY(!kept.empty());
    const unsigned first = unsigned(packets) - unsigned(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        QVERIFY(kept[i] == Numbered(first + unsigned(i)));
}

void TestCaptureRecorder::secondSessionKeepsTheRingsCount()
{
    // A ring started again under the same name counts the files of the earlier session: the folder
    // never holds more than the ring's count, the earlier session's files go first, the numbering
    // goes on after them, and files of another name are left alone.
    QTemporaryDir dir;
    const std::string path = dir.filePath("ring.pcapng").toStdString();
    QVERIFY(QFile(dir.filePath("ring_other.pcapng")).open(QIODevice::WriteOnly));
    QVERIFY(QFile(dir.filePath("other_00001_20260101000000.pcapng")).open(QIODevice::WriteOnly));
    CaptureRing ring;
    ring.fileSizeBytes = 400; // 4 packets a file
    ring.fileCount = 3;
    std::vector<std::string> firstFiles;
    {
        CCaptureRecorder recorder;
        QVERIFY(recorder.Start(path, Line(), ring));
        for (unsigned i = 0; i < 12; ++i)
            recorder.OnCapturePacket(Numbered(i));
        recorder.Stop();
        firstFiles = recorder.CurrentStatus().files;
        QCOMPARE(firstFiles.size(), std::size_t(3));
    }
    CCaptureRecorder second;
    QVERIFY(second.Start(path, Line(), ring));
    for (unsigned i = 100; i < 108; ++i) // two files
        second.OnCapturePacket(Numbered(i));
    second.Stop();
    const CCaptureRecorder::Status status = second.CurrentStatus();
    QVERIFY2(status.error.empty(), status.error.c_str());
    QCOMPARE(status.files.size(), std::size_t(3));
    // The newest file of the first session, then the two of the second, numbered on.
    QCOMPARE(status.files[0], firstFiles.back());
    QVERIFY2(QFileInfo(QString::fromStdString(status.files[1])).fileName().startsWith("ring_00004_"),
             status.files[1].c_str());
    QVERIFY2(QFileInfo(QString::fromStdString(status.files[2])).fileName().startsWith("ring_00005_"),
             status.files[2].c_str());
    QStringList onDisk = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    QCOMPARE(onDisk.size(), 5);
    QVERIFY(onDisk.contains("ring_other.pcapng"));
    QVERIFY(onDisk.contains("other_00001_20260101000000.pcapng"));
    QCOMPARE(ReadAll(status.files[2]).back().timestampUs, Numbered(107).timestampUs);
}

void TestCaptureRecorder::ringFileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("extension kept") << "/tmp/cap.pcapng"
                                    << "/tmp/cap_00042_20261219073005.pcapng";
    QTest::newRow("no extension: pcapng") << "/tmp/cap"
                                          << "/tmp/cap_00042_20261219073005.pcapng";
    QTest::newRow("dot in a folder name") << "/tmp/a.b/cap"
                                          << "/tmp/a.b/cap_00042_20261219073005.pcapng";
    QTest::newRow("hidden file name") << "/tmp/.cap"
                                      << "/tmp/.cap_00042_20261219073005.pcapng";
    QTest::newRow("relative") << "site.ntar"
                              << "site_00042_20261219073005.ntar";
}

void TestCaptureRecorder::ringFileName()
{
    // Ring files are named like a capture tool's: base, five-digit sequence, local start time, extension.
    QFETCH(QString, path);
    QFETCH(QString, expected);
    qputenv("TZ", "UTC");
    tzset();
    // 2026-12-19 07:30:05 UTC
    const std::string name = CCaptureRecorder::RingFileName(path.toStdString(), 42, 1797665405);
    QCOMPARE(name, expected.toStdString());
}

void TestCaptureRecorder::unwritableFolderRefusesTheStart()
{
    // A recording into a folder that cannot take files does not start, and says why.
    QTemporaryDir dir;
    QFile plain(dir.filePath("plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    Messages messages;
    CCaptureRecorder recorder;
    QVERIFY(!recorder.Start(dir.filePath("plain/cap.pcapng").toStdString(), Line(), CaptureRing(),
                            messages.Callback()));
    QVERIFY(!recorder.IsRecording());
    QVERIFY2(recorder.LastError().find("Recording stopped") != std::string::npos,
             recorder.LastError().c_str());
    QVERIFY2(recorder.LastError().find("plain/cap.pcapng") != std::string::npos,
             recorder.LastError().c_str());
    QVERIFY(messages.Get().empty());
    // Packets handed to a recorder that is not recording are dropped quietly.
    recorder.OnCapturePacket(Numbered(1));
    recorder.Stop();
}

void TestCaptureRecorder::readOnlyFolderStopsTheRing()
{
    // A folder made read-only during a ring recording stops it at the next file, with the message.
    if (geteuid() == 0)
        QSKIP("root writes into read-only folders; the removed folder and the full disk cover the stop");
    QTemporaryDir dir;
    Messages messages;
    CCaptureRecorder recorder;
    CaptureRing ring;
    ring.fileSizeBytes = 400;
    ring.fileCount = 3;
    QVERIFY(recorder.Start(dir.filePath("ro.pcapng").toStdString(), Line(), ring, messages.Callback()));
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    for (unsigned i = 0; i < 20; ++i)
        recorder.OnCapturePacket(Numbered(i));
    QTRY_COMPARE_WITH_TIMEOUT(messages.Get().size(), std::size_t(1), 10000);
    QVERIFY2(messages.Get()[0].find("read-only") != std::string::npos, messages.Get()[0].c_str());
    QVERIFY(!recorder.IsRecording());
    recorder.Stop();
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestCaptureRecorder::removedFolderStopsTheRing()
{
    // The folder of a ring vanishing (a stick pulled) stops the recording at the next file with a message
    // saying the medium was removed; later packets are refused without harm.
    QTemporaryDir dir;
    const QString folder = dir.filePath("stick");
    QVERIFY(QDir().mkpath(folder));
    Messages messages;
    CCaptureRecorder recorder;
    CaptureRing ring;
    ring.fileSizeBytes = 400;
    ring.fileCount = 3;
    QVERIFY(recorder.Start((folder + "/cap.pcapng").toStdString(), Line(), ring, messages.Callback()));
    recorder.OnCapturePacket(Numbered(0));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.CurrentStatus().packets, std::uint64_t(1), 10000);
    QVERIFY(QDir(folder).removeRecursively());
    for (unsigned i = 1; i < 20; ++i)
        recorder.OnCapturePacket(Numbered(i));
    QTRY_COMPARE_WITH_TIMEOUT(messages.Get().size(), std::size_t(1), 10000);
    QVERIFY2(messages.Get()[0].find("the medium was removed") != std::string::npos,
             messages.Get()[0].c_str());
    QVERIFY(!recorder.IsRecording());
    QCOMPARE(recorder.CurrentStatus().error, messages.Get()[0]);
    recorder.OnCapturePacket(Numbered(99));
    recorder.Stop();
    QCOMPARE(messages.Get().size(), std::size_t(1));
}

void TestCaptureRecorder::fullDiskStopsTheRecording()
{
    // A file that can grow no further (the disk full) stops the recording with a message saying the disk is
    // full; what was written before stays a readable capture.
    QTemporaryDir dir;
    const std::string path = dir.filePath("full.pcapng").toStdString();
    Messages messages;
    CCaptureRecorder recorder;
    {
        FileSizeLimit limit(4096);
        QVERIFY(limit.ok());
        QVERIFY(recorder.Start(path, Line(), CaptureRing(), messages.Callback()));
        for (unsigned i = 0; i < 400; ++i)
            recorder.OnCapturePacket(Numbered(i));
        QTRY_COMPARE_WITH_TIMEOUT(messages.Get().size(), std::size_t(1), 10000);
    }
    QVERIFY2(messages.Get()[0].find("the disk is full") != std::string::npos, messages.Get()[0].c_str());
    QVERIFY2(messages.Get()[0].find(path) != std::string::npos, messages.Get()[0].c_str());
    QVERIFY(!recorder.IsRecording());
    recorder.Stop();
    QVERIFY(QFileInfo(QString::fromStdString(path)).size() <= 4096);
}

void TestCaptureRecorder::fullFileSystemLeavesReadableFiles_data()
{
    QTest::addColumn<int>("fileSize");
    QTest::newRow("one file") << 0;
    QTest::newRow("ring of 3000-byte files, all kept") << 3000;
    QTest::newRow("ring of 4096-byte files, all kept") << 4096;
}

void TestCaptureRecorder::fullFileSystemLeavesReadableFiles()
{
    // A real file system filling up stops the recording with "the disk is full"; every file left is
    // a whole capture that reads to its end without damage, and no empty next file of the ring is left.
    QFETCH(int, fileSize);
    SmallTmpfs disk(24);
    if (!disk.ok())
        QSKIP(disk.SkipReason());
    Messages messages;
    CCaptureRecorder recorder;
    CaptureRing ring;
    ring.fileSizeBytes = std::uint64_t(fileSize);
    QVERIFY(recorder.Start(disk.filePath("cap.pcapng").toStdString(), Line(), ring, messages.Callback()));
    for (unsigned i = 0; i < 2000 && messages.Get().empty(); ++i)
    {
        recorder.OnCapturePacket(Numbered(i));
        if (i % 50 == 0)
            QTest::qWait(5);
    }
    QTRY_COMPARE_WITH_TIMEOUT(messages.Get().size(), std::size_t(1), 10000);
    QVERIFY2(messages.Get()[0].find("the disk is full") != std::string::npos, messages.Get()[0].c_str());
    recorder.Stop();
    const QFileInfoList files = QDir(disk.path()).entryInfoList(QDir::Files);
    QVERIFY(!files.isEmpty());
    unsigned next = 0;
    for (const QFileInfo& info : files)
    {
        QVERIFY2(info.size() > 0, qPrintable(info.fileName()));
        std::string error;
        const std::vector<CapturePacket> packets = ReadAll(info.filePath().toStdString(), &error);
        QVERIFY2(error.empty(), error.c_str());
        // The files hold the packets in order, none twice.
        for (const CapturePacket& p : packets)
            QCOMPARE(p.timestampUs, Numbered(next++).timestampUs);
    }
    QVERIFY(next > 0);
}

void TestCaptureRecorder::vanishedFileStopsWithinAFlush_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("ring");
    QTest::newRow("file removed") << "file" << false;
    QTest::newRow("folder removed") << "folder" << false;
    QTest::newRow("folder removed under a ring") << "folder" << true;
    QTest::newRow("file replaced by another") << "replaced" << false;
}

void TestCaptureRecorder::vanishedFileStopsWithinAFlush()
{
    // A recording whose file or folder is removed while it runs (writes then go into nothing) notices
    // within the flush interval, not at its next file, and stops with the message; packets keep
    // coming meanwhile and are refused without harm.
    QFETCH(QString, how);
    QFETCH(bool, ring);
    QTemporaryDir dir;
    const QString folder = dir.filePath("stick");
    QVERIFY(QDir().mkpath(folder));
    Messages messages;
    CCaptureRecorder recorder;
    CaptureRing files;
    if (ring)
    {
        files.fileSizeBytes = 100 << 20; // far more than the test writes: no next file
        files.fileCount = 3;
    }
    QVERIFY(recorder.Start((folder + "/cap.pcapng").toStdString(), Line(), files, messages.Callback()));
    recorder.OnCapturePacket(Numbered(0));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.CurrentStatus().packets, std::uint64_t(1), 10000);
    const QString current = QString::fromStdString(recorder.CurrentStatus().currentFile);
    if (how == "file")
        QVERIFY(QFile::remove(current));
    else if (how == "folder")
        QVERIFY(QDir(folder).removeRecursively());
    else
    {
        QVERIFY(QFile::remove(current));
        QFile other(current);
        QVERIFY(other.open(QIODevice::WriteOnly));
    }
    QElapsedTimer clock;
    clock.start();
    std::atomic<bool> feeding{true};
    std::thread line(
        [&]
        {
            for (unsigned i = 1; feeding; ++i)
            {
                recorder.OnCapturePacket(Numbered(i));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    QTRY_COMPARE_WITH_TIMEOUT(messages.Get().size(), std::size_t(1), 10000);
    const qint64 noticedMs = clock.elapsed();
    feeding = false;
    line.join();
    // One flush interval, and generous room for a loaded machine.
    QVERIFY2(noticedMs < CCaptureRecorder::kFlushIntervalMs + 3000, qPrintable(QString::number(noticedMs)));
    QVERIFY2(messages.Get()[0].find("its folder is gone") != std::string::npos, messages.Get()[0].c_str());
    QVERIFY2(messages.Get()[0].find(current.toStdString()) != std::string::npos, messages.Get()[0].c_str());
    QVERIFY(!recorder.IsRecording());
    QCOMPARE(recorder.CurrentStatus().error, messages.Get()[0]);
    recorder.Stop();
    QCOMPARE(messages.Get().size(), std::size_t(1));
}

void TestCaptureRecorder::failureMessages_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("says");
    QTest::newRow("no space") << int(ENOSPC) << "the disk is full";
    QTest::newRow("quota") << int(EDQUOT) << "the disk is full";
    QTest::newRow("file too big") << int(EFBIG) << "the disk is full";
    QTest::newRow("read-only file system") << int(EROFS) << "the folder is read-only";
    QTest::newRow("permission") << int(EACCES) << "the folder is read-only";
    QTest::newRow("I/O error of a pulled stick") << int(EIO) << "the medium was removed";
    QTest::newRow("device gone") << int(ENODEV) << "the medium was removed";
    QTest::newRow("folder gone") << int(ENOENT) << "the medium was removed";
    QTest::newRow("other") << int(EINVAL)
                           << "Recording stopped: /x/c.pcapng cannot be written (Invalid argument)";
}

void TestCaptureRecorder::failureMessages()
{
    // The message of a failed write names the file and the cause in the user's words.
    QFETCH(int, error);
    QFETCH(QString, says);
    const std::string message = CCaptureRecorder::FailureMessage("/x/c.pcapng", error);
    QVERIFY2(message.find(says.toStdString()) != std::string::npos, message.c_str());
    QVERIFY2(message.find("/x/c.pcapng") != std::string::npos, message.c_str());
}

QTEST_GUILESS_MAIN(TestCaptureRecorder)
#include "tst_capturerecorder.moc"
