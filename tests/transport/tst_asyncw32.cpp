// The serial port over a real pseudo-terminal pair: the test holds the master side.

#include "tests/common/testutil.h"
#include "transport/asyncw32.h"
#include "transport/baudrate.h"

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <sys/file.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{
// Records what the reader thread delivers.
class RecordingPort : public CAsyncW32
{
public:
    ~RecordingPort() override { Close(); }

    void OnRxData(ByteVector& bytes) override
    {
        std::unique_lock<std::mutex> g(m);
        chunks.push_back(bytes);
        order.push_back('R');
        holding = hold;
        cv.notify_all();
        // As a protocol busy with an answer: the reader thread reads nothing more meanwhile.
        cv.wait(g, [&] { return !hold; });
        holding = false;
    }
    void OnError(const std::string& text) override
    {
        std::lock_guard<std::mutex> g(m);
        errors.push_back(text);
        readerTid = gettid();
        cv.notify_all();
    }
    void OnTraceAsync(int layer, int direction, const ByteVector& bytes) override
    {
        std::lock_guard<std::mutex> g(m);
        traces.push_back({layer, direction, bytes});
        if (direction == 0)
            order.push_back('T');
    }

    // Waits until the chunks received hold `count` bytes in all.
    bool waitBytes(std::size_t count, std::chrono::milliseconds timeout = 3s)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, timeout, [&] { return received().size() >= count; });
    }
    bool waitErrors(std::size_t count, std::chrono::milliseconds timeout = 3s)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, timeout, [&] { return errors.size() >= count; });
    }
    ByteVector received() const
    {
        ByteVector all;
        for (const auto& c : chunks)
            all.insert(all.end(), c.begin(), c.end());
        return all;
    }

    struct Trace
    {
        int layer;
        int direction;
        ByteVector bytes;
    };
    mutable std::mutex m;
    std::condition_variable cv;
    std::vector<ByteVector> chunks;
    std::vector<std::string> errors;
    std::vector<Trace> traces;
    std::string order;
    pid_t readerTid = 0;
    bool hold = false;    // while set, OnRxData keeps the reader thread after taking a chunk
    bool holding = false; // the reader thread is kept in OnRxData now
};

// User plus system CPU time of one thread of this process, from /proc; -1 if unreadable.
double ThreadCpuSeconds(pid_t tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // Fields after the command name: state is [0], utime [11], stime [12], in clock ticks.
    const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
    if (fields.size() <= 12)
        return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) / sysconf(_SC_CLK_TCK);
}

// Whether an ordinary user's program could open the path now. As root the check runs in a child
// that gives up root first, since TIOCEXCL does not stop root.
bool OthersCanOpen(const std::string& path)
{
    auto tryOpen = [&]
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    };
    if (::geteuid() != 0)
        return tryOpen();
    const pid_t child = ::fork();
    if (child == 0)
        _exit(::setuid(65534) == 0 && tryOpen() ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ConfigureLink(CAsyncW32& port)
{
    return port.ConfigurePort(BAUD_9600, 1, 0, 1);
}
} // namespace

class TestAsyncW32 : public QObject
{
    Q_OBJECT
private slots:
    void devicePath_data();
    void devicePath();
    void baudRateToId_data();
    void baudRateToId();
    void deviceBaudRateCode_data();
    void deviceBaudRateCode();
    void openMissingDeviceFails();
    void txWritesWholeFrameAndTraces();
    void txBeforeOpenAndAfterClose();
    void closeTwiceAndNeverConfigured();
    void openOnOpenPortClosesFirst();
    void burstIsOneChunkLoneByteIsChunkOfOne();
    void lineSettingsAreRaw();
    void idsOutsideTablesChangeNothing();
    void reconfigureWithParityOnPty();
    void notATerminalFailsAtConfigure();
    void secondOpenerRefused();
    void exclusiveFlagLiftedOnClose();
    void handOverKeepsTheDeviceTaken();
    void concurrentTxNeverInterleaves_data();
    void concurrentTxNeverInterleaves();
    void vanishedDeviceReportsOnceAndDoesNotSpin();
    void discardInputDropsWhatCameBeforeATransmission();
};

void TestAsyncW32::devicePath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("COM1 is ttyS0") << "COM1"
                                   << "/dev/ttyS0";
    QTest::newRow("COM12") << "COM12"
                           << "/dev/ttyS11";
    QTest::newRow("path kept") << "/tmp/zel-tty"
                               << "/tmp/zel-tty";
    QTest::newRow("relative path kept") << "./tty"
                                        << "./tty";
    QTest::newRow("plain name under dev") << "ttyUSB0"
                                          << "/dev/ttyUSB0";
    QTest::newRow("COM0 is no COM port") << "COM0"
                                         << "/dev/COM0";
    QTest::newRow("COM without number") << "COM"
                                        << "/dev/COM";
    QTest::newRow("COMx") << "COMx"
                          << "/dev/COMx";
}

void TestAsyncW32::devicePath()
{
    // A device name maps to the path a technician expects.
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(QString::fromStdString(CAsyncW32::DevicePath(name.toStdString())), path);
}

void TestAsyncW32::baudRateToId_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("id");
    const int rates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    for (int id = 0; id < 11; ++id)
        QTest::addRow("%d", rates[id]) << rates[id] << id;
    QTest::newRow("14400 is no table rate") << 14400 << -1;
    QTest::newRow("0") << 0 << -1;
    QTest::newRow("negative") << -9600 << -1;
    QTest::newRow("230400") << 230400 << -1;
}

void TestAsyncW32::baudRateToId()
{
    // Exactly the eleven table rates map to their ids; everything else is unknown (-1), and only the
    // window's fallback turns it into 115200's id.
    QFETCH(int, rate);
    QFETCH(int, id);
    QCOMPARE(BaudRateToId(rate), id);
    QCOMPARE(BaudRateToIdOr115200(rate), id < 0 ? int(BAUD_115200) : id);
    if (rate == BaudIdToRate(id))
        QCOMPARE(BaudIdToRate(BaudRateToId(rate)), rate);
}

void TestAsyncW32::deviceBaudRateCode_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("code");
    QTest::newRow("4800") << 4800 << 2;
    QTest::newRow("9600") << 9600 << 3;
    QTest::newRow("19200") << 19200 << 4;
    QTest::newRow("38400") << 38400 << 5;
    QTest::newRow("57600") << 57600 << 6;
    QTest::newRow("115200") << 115200 << 7;
    QTest::newRow("2400 is other") << 2400 << 1;
    QTest::newRow("14400 is other") << 14400 << 1;
}

void TestAsyncW32::deviceBaudRateCode()
{
    // The device's own port codes for the firmware upload command.
    QFETCH(int, rate);
    QFETCH(int, code);
    QCOMPARE(DeviceBaudRateCode(rate), code);
    QCOMPARE(kDevicePortId, 0);
    QCOMPARE(kDevicePortFeatures, 31);
}

void TestAsyncW32::openMissingDeviceFails()
{
    // Only an existing device opens; nothing is created.
    RecordingPort port;
    QVERIFY(!port.Open("/tmp/sarvik-no-such-device-4711"));
    QVERIFY(!port.IsOpen());
    QVERIFY(::access("/tmp/sarvik-no-such-device-4711", F_OK) != 0);
    QVERIFY(!port.Tx(Hex("10 49 01 4A 16")));
}

void TestAsyncW32::txWritesWholeFrameAndTraces()
{
    // Tx hands the whole frame to the line and traces it as sent, layer 11.
    PtyPair pty;
    QVERIFY(pty.ok());
    RecordingPort port;
    QVERIFY(port.Open(pty.slavePath()));
    QVERIFY(ConfigureLink(port));
    const ByteVector frame = Hex("68 05 05 68 53 01 00 01 AA FF 16");
    QVERIFY(port.Tx(frame));
    QCOMPARE(ToHex(pty.read(frame.size(), 2s)), ToHex(frame));

    // A large block needs several writes into the pty; all of it arrives, in order.
    ByteVector big(20000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 7);
    std::thread reader([&] { QCOMPARE(pty.read(big.size(), 5s), big); });
    QVERIFY(port.Tx(big));
    reader.join();

    std::lock_guard<std::mutex> g(port.m);
    QCOMPARE(port.traces.size(), std::size_t(2));
    QCOMPARE(port.traces[0].layer, 11);
    QCOMPARE(port.traces[0].direction, 1);
    QCOMPARE(port.traces[0].bytes, frame);
    QVERIFY(port.errors.empty());
}

void TestAsyncW32::txBeforeOpenAndAfterClose()
{
    // Tx on a closed port returns false, sends nothing and traces nothing.
    PtyPair pty;
    RecordingPort port;
    QVERIFY(!port.Tx(Hex("E5")));
    QVERIFY(port.Open(pty.slavePath()));
    QVERIFY(ConfigureLink(port));
    QVERIFY(port.Close());
    QVERIFY(!port.Tx(Hex("10 49 01 4A 16")));
    QVERIFY(pty.readUntilQuiet(100ms, 500ms).empty());
    std::lock_guard<std::mutex> g(port.m);
    QVERIFY(port.traces.empty());
    QVERIFY(port.errors.empty());
}

void TestAsyncW32::closeTwiceAndNeverConfigured()
{
    // Close ends at once for a port whose reader never ran, and a second Close is harmless.
    PtyPair pty;
    RecordingPort port;
    QVERIFY(port.Close()); // never opened
    QVERIFY(port.Open(pty.slavePath()));
    QElapsedTimer t;
    t.start();
    QVERIFY(port.Close());
    QVERIFY(port.Close());
    QVERIFY(t.elapsed() < 2000);
    QVERIFY(!port.IsOpen());
    // The device is free again for the next opener.
    QVERIFY(port.Open(pty.slavePath()));
    QVERIFY(ConfigureLink(port));
    QVERIFY(port.Close());
    QVERIFY(port.Close());
}

void TestAsyncW32::openOnOpenPortClosesFirst()
{
    // Open on an open port closes it first; the new one receives.
    PtyPair first, second;
    RecordingPort port;
    QVERIFY(port.Open(first.slavePath()));
    QVERIFY(ConfigureLink(port));
    QVERIFY(port.Open(second.slavePath()));
    QVERIFY(ConfigureLink(port));
    // The first device is no longer ours: another opener gets it.
    RecordingPort other;
    QVERIFY(other.Open(first.slavePath()));
    QVERIFY(second.write(Hex("E5")));
    QVERIFY(port.waitBytes(1));
    QCOMPARE(ToHex(port.received()), std::string("E5"));
}

void TestAsyncW32::burstIsOneChunkLoneByteIsChunkOfOne()
{
    // A burst queued before the reader wakes is one chunk; a lone byte is a chunk of one; the
    // raw trace of each chunk comes before OnRxData.
    PtyPair pty;
    RecordingPort port;
    QVERIFY(port.Open(pty.slavePath()));
    // Bytes queued while nothing reads arrive together at the first wake-up.
    const ByteVector burst = Hex("68 05 05 68 08 01 00 01 AA B4 16 10 0B 01 0C 16");
    QVERIFY(pty.write(burst));
    QTest::qWait(50);
    QVERIFY(ConfigureLink(port));
    QVERIFY(port.waitBytes(burst.size()));
    QVERIFY(pty.write(Hex("E5")));
    QVERIFY(port.waitBytes(burst.size() + 1));

    std::lock_guard<std::mutex> g(port.m);
    QCOMPARE(port.chunks.size(), std::size_t(2));
    QCOMPARE(port.chunks[0], burst);
    QCOMPARE(ToHex(port.chunks[1]), std::string("E5"));
    QCOMPARE(port.order, std::string("TRTR"));
    QCOMPARE(port.traces.size(), std::size_t(2));
    QCOMPARE(port.traces[0].layer, 11);
    QCOMPARE(port.traces[0].direction, 0);
    QCOMPARE(port.traces[0].bytes, burst);
}

void TestAsyncW32::lineSettingsAreRaw()
{
    // The line carries raw bytes: no translation, no flow control, 8 bits, the requested rate.
    PtyPair pty;
    RecordingPort port;
    QVERIFY(port.Open(pty.slavePath()));
    QVERIFY(port.ConfigurePort(BAUD_19200, 1, 1, 1));
    termios t{};
    int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // Root may open past TIOCEXCL; an unprivileged run reads the settings from the master instead.
    QVERIFY(::tcgetattr(fd >= 0 ? fd : pty.master(), &t) == 0);
    if (fd >= 0)
        ::close(fd);
    QCOMPARE(int(t.c_cflag & CSIZE), int(CS8));
    QVERIFY(t.c_cflag & CSTOPB);
    QVERIFY(!(t.c_cflag & CRTSCTS));
    QVERIFY(!(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK)));
    QVERIFY(!(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)));
    QVERIFY(!(t.c_oflag & OPOST));
    QCOMPARE(cfgetospeed(&t), speed_t(B19200));
    // Every byte value passes unchanged, CR, LF, XON, XOFF and DEL included, in both directions.
    ByteVector all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    QVERIFY(port.Tx(all));
    QCOMPARE(pty.read(all.size(), 2s), all);
    QVERIFY(pty.write(all));
    QVERIFY(port.waitBytes(all.size()));
    QCOMPARE(port.received(), all);
}

void TestAsyncW32::idsOutsideTablesChangeNothing()
{
    // An id outside its table leaves that parameter as it was and still succeeds.
    PtyPair pty;
    RecordingPort port;
    QVERIFY(port.Open(pty.slavePath()));
    QVERIFY(port.ConfigurePort(BAUD_4800, 1, 0, 0));
    QVERIFY(port.ConfigurePort(11, 7, 9, 3));
    QVERIFY(port.ConfigurePort(-1, -1, -1, -1));
    termios t{};
    QVERIFY(::tcgetattr(pty.master(), &t) == 0);
    QCOMPARE(cfgetospeed(&t), speed_t(B4800));
    QCOMPARE(int(t.c_cflag & CSIZE), int(CS8));
    QVERIFY(!(t.c_cflag & CSTOPB));
}

void TestAsyncW32::reconfigureWithParityOnPty()
{
    // A pseudo-terminal drops parity; configuring 8E1 again at the same rate (a reconnect) still works.
    PtyPair pty;
    RecordingPort port;
    for (int round = 0; round < 3; ++round)
    {
        QVERIFY(port.Open(pty.slavePath()));
        QVERIFY2(ConfigureLink(port), qPrintable(QString("round %1").arg(round)));
        QVERIFY2(ConfigureLink(port), qPrintable(QString("round %1, again").arg(round)));
        QVERIFY(port.Tx(Hex("10 49 01 4A 16")));
        QCOMPARE(ToHex(pty.read(5, 2s)), std::string("10 49 01 4A 16"));
        port.Close();
    }
}

void TestAsyncW32::notATerminalFailsAtConfigure()
{
    // A file that is no terminal opens but is refused at ConfigurePort; no reader starts.
    QTemporaryFile file;
    QVERIFY(file.open());
    RecordingPort port;
    QVERIFY(port.Open(file.fileName().toStdString()));
    QVERIFY(!port.ConfigurePort(BAUD_9600, 1, 0, 1));
    QVERIFY(port.Close());
}

void TestAsyncW32::secondOpenerRefused()
{
    // The device is opened exclusively: a second opener fails until the first closes.
    PtyPair pty;
    RecordingPort first, second;
    QVERIFY(first.Open(pty.slavePath()));
    QVERIFY(!second.Open(pty.slavePath()));
    QVERIFY(!second.IsOpen());
    first.Close();
    QVERIFY(second.Open(pty.slavePath()));
}

void TestAsyncW32::exclusiveFlagLiftedOnClose()
{
    // While open no other program gets the terminal; after Close it is free again, even though
    // someone else (here the pty's owner) still holds it open.
    PtyPair pty;
    ::chmod(pty.slavePath().c_str(), 0666);
    QVERIFY(OthersCanOpen(pty.slavePath()));
    RecordingPort port;
    QVERIFY(port.Open(pty.slavePath()));
    QVERIFY(ConfigureLink(port));
    QVERIFY(!OthersCanOpen(pty.slavePath()));
    port.Close();
    QVERIFY(OthersCanOpen(pty.slavePath()));
}

void TestAsyncW32::handOverKeepsTheDeviceTaken()
{
    // A port closed for a hand-over keeps the device from every other opener (neither the lock nor
    // the exclusive flag is lifted); the next Open of the same device in this process takes it, and
    // after that port's ordinary Close, or a release of a hand-over nobody took, it is free again.
    PtyPair pty;
    ::chmod(pty.slavePath().c_str(), 0666);
    RecordingPort link, flasher, other;
    QVERIFY(link.Open(pty.slavePath()));
    QVERIFY(ConfigureLink(link));
    link.HandOverOnClose();
    link.Close();
    QVERIFY(!OthersCanOpen(pty.slavePath()));
    {
        // The lock holds against root too, whom the exclusive flag lets in.
        const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0 || ::geteuid() != 0);
        if (fd >= 0)
        {
            QVERIFY(::flock(fd, LOCK_EX | LOCK_NB) != 0);
            ::close(fd);
        }
    }
    QVERIFY(flasher.Open(pty.slavePath()));
    QVERIFY(flasher.Tx(Hex("06")));
    flasher.Close();
    QVERIFY(OthersCanOpen(pty.slavePath()));
    QVERIFY(other.Open(pty.slavePath()));
    other.HandOverOnClose();
    other.Close();
    QVERIFY(!OthersCanOpen(pty.slavePath()));
    CAsyncW32::ReleaseHandOver(pty.slavePath());
    QVERIFY(OthersCanOpen(pty.slavePath()));
    QVERIFY(link.Open(pty.slavePath()));
}

void TestAsyncW32::concurrentTxNeverInterleaves_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("frames"); // per thread
    QTest::addColumn<int>("length");
    QTest::newRow("300-byte frames") << 4 << 200 << 300;
    // Larger than what a pseudo-terminal holds (its 4 KiB line buffer and 64 KiB of flip buffers):
    // every Tx has to wait for room part-way, which is where a second writer would get in.
    QTest::newRow("frames larger than the line's buffer") << 4 << 6 << 100003;
}

void TestAsyncW32::concurrentTxNeverInterleaves()
{
    // Frames sent from several threads at once arrive whole, each one contiguous.
    QFETCH(int, threads);
    QFETCH(int, frames);
    QFETCH(int, length);
    PtyPair pty;
    RecordingPort port;
    QVERIFY(port.Open(pty.slavePath()));
    QVERIFY(ConfigureLink(port));
    const std::size_t len = static_cast<std::size_t>(length);
    const std::size_t total = std::size_t(threads) * std::size_t(frames) * len;
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back(
            [&, t]
            {
                ByteVector frame(len, static_cast<std::uint8_t>(t + 1));
                for (int i = 0; i < frames; ++i)
                    if (!port.Tx(frame))
                        ++failures;
            });
    const ByteVector got = pty.read(total, 60s);
    for (auto& t : senders)
        t.join();
    QCOMPARE(failures.load(), 0);
    QCOMPARE(got.size(), total);
    std::vector<int> perThread(std::size_t(threads) + 1, 0);
    for (std::size_t f = 0; f < got.size(); f += len)
    {
        for (std::size_t i = 1; i < len; ++i)
            if (got[f + i] != got[f])
                QFAIL(qPrintable(
                    QString("bytes of two frames interleaved in frame %1 at byte %2").arg(f / len).arg(i)));
        QVERIFY(got[f] >= 1 && got[f] <= threads);
        ++perThread[got[f]];
    }
    for (int t = 1; t <= threads; ++t)
        QCOMPARE(perThread[std::size_t(t)], frames);
}

void TestAsyncW32::vanishedDeviceReportsOnceAndDoesNotSpin()
{
    // When the other side goes away the reader reports once, burns no CPU, Tx fails and Close returns.
    auto pty = std::make_unique<PtyPair>();
    RecordingPort port;
    QVERIFY(port.Open(pty->slavePath()));
    QVERIFY(ConfigureLink(port));
    QVERIFY(pty->write(Hex("E5")));
    QVERIFY(port.waitBytes(1));
    pty->closeMaster();
    QVERIFY(port.waitErrors(1));
    pid_t readerTid;
    {
        std::lock_guard<std::mutex> g(port.m);
        readerTid = port.readerTid;
    }
    // The reader thread is still alive (it waits for Close); its CPU time must stay flat.
    const double before = ThreadCpuSeconds(readerTid);
    QVERIFY(before >= 0);
    QTest::qWait(1000);
    const double used = ThreadCpuSeconds(readerTid) - before;
    QVERIFY2(used < 0.1, qPrintable(QString("reader used %1 s of CPU in one second").arg(used)));
    {
        std::lock_guard<std::mutex> g(port.m);
        QCOMPARE(port.errors.size(), std::size_t(1));
        QVERIFY(QString::fromStdString(port.errors[0]).startsWith("CAsyncW32::ThreadProc: "));
    }
    QVERIFY(!port.Tx(Hex("10 49 01 4A 16")));
    QElapsedTimer t;
    t.start();
    QVERIFY(port.Close());
    QVERIFY(t.elapsed() < 2000);
}

void TestAsyncW32::discardInputDropsWhatCameBeforeATransmission()
{
    // Bytes that reached the line while the reader thread was busy and that DiscardInput dropped before a
    // transmission are never delivered (a late answer is not taken for the new command's); bytes that
    // come after it are.
    PtyPair pty;
    RecordingPort port;
    // Lets the reader thread go however the test ends, so Close can join it.
    struct Release
    {
        RecordingPort& port;
        void operator()()
        {
            {
                std::lock_guard<std::mutex> g(port.m);
                port.hold = false;
            }
            port.cv.notify_all();
        }
        ~Release() { (*this)(); }
    } release{port};
    QVERIFY(port.Open(pty.slavePath()));
    QVERIFY(ConfigureLink(port));
    {
        std::lock_guard<std::mutex> g(port.m);
        port.hold = true;
    }
    QVERIFY(pty.write(Hex("E5")));
    {
        std::unique_lock<std::mutex> l(port.m);
        QVERIFY(port.cv.wait_for(l, 3s, [&] { return port.holding; }));
    }
    // The late answer waits in the kernel, unread.
    QVERIFY(pty.write(Hex("06")));
    QVERIFY(port.DiscardInput());
    const ByteVector command = Hex("02 00 AA 00 03");
    QVERIFY(port.Tx(command));
    QCOMPARE(ToHex(pty.read(command.size(), 2s)), ToHex(command));
    release();
    QVERIFY(pty.write(Hex("15")));
    QVERIFY(port.waitBytes(2));
    QTest::qWait(100); // anything else would come by now
    std::lock_guard<std::mutex> g(port.m);
    QCOMPARE(port.chunks.size(), std::size_t(2));
    QCOMPARE(ToHex(port.chunks[0]), std::string("E5"));
    QCOMPARE(ToHex(port.chunks[1]), std::string("15"));
}

QTEST_GUILESS_MAIN(TestAsyncW32)
#include "tst_asyncw32.moc"
