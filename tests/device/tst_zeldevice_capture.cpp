// A capture written during a session of the device with the simulated device over a pseudo-terminal:
// read back, it holds every telegram the device layer traced, in both directions, with the bytes
// that were on the line and the time stamps the device handed to its sink; noise on the line is in
// it as unreadable bytes; and a recording that fails on the disk stops while the link goes on.

#include "capture/capturerecorder.h"
#include "capture/pcapngreader.h"
#include "livedevice.h"
#include "sim/zelsimulator.h"
#include "transport/baudrate.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <thread>

using namespace std::chrono_literals;

namespace
{
// One OSI 2 trace record as the device reported it.
struct Osi2Record
{
    int direction;
    int kind;
    unsigned control; // the PRM, FCB/ACD and FCV/DFC bits of the control field
    unsigned address;
    unsigned checksum;
    ByteVector userData;
};

// The device of LiveDevice that also keeps its OSI 2 trace records and its raw received chunks.
class TracingDevice : public LiveDevice
{
public:
    void OnTraceOSI2(int layer, int direction, int kind, unsigned firstByte, unsigned secondByte, bool bPRM,
                     bool bFCBorACD, bool bFCVorDFC, const std::string& function, unsigned address,
                     unsigned checksum, const ByteVector& userData) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const unsigned bits = (bPRM ? 0x40 : 0) | (bFCBorACD ? 0x20 : 0) | (bFCVorDFC ? 0x10 : 0);
        m_records.push_back({direction, kind, bits, address, checksum, userData});
    }
    void OnTraceAsync(int layer, int direction, const ByteVector& bytes) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ByteVector& to = direction == kTraceReceived ? m_rawReceived : m_rawSent;
        to.insert(to.end(), bytes.begin(), bytes.end());
    }
    std::vector<Osi2Record> Records()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_records;
    }
    ByteVector RawReceived()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_rawReceived;
    }

private:
    std::mutex m_lock;
    std::vector<Osi2Record> m_records;
    ByteVector m_rawReceived;
    ByteVector m_rawSent;
};

// A sink that keeps every packet the device handed over and passes it on to the recorder.
class TeeSink : public CCaptureSink
{
public:
    explicit TeeSink(CCaptureRecorder& recorder) : m_recorder(recorder) {}
    void OnCapturePacket(const CapturePacket& packet) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_packets.push_back(packet);
        }
        m_recorder.OnCapturePacket(packet);
    }
    std::vector<CapturePacket> Packets()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_packets;
    }

private:
    CCaptureRecorder& m_recorder;
    std::mutex m_lock;
    std::vector<CapturePacket> m_packets;
};

// The test's own reading of a frame into the record the link layer traces for it.
Osi2Record RecordOf(const CapturePacket& p)
{
    const ByteVector& b = p.bytes;
    if (b.size() == 1 && b[0] == 0xE5)
        return {p.direction, 2, 0, 0, 0, {}};
    if (b.size() == 5 && b[0] == 0x10)
        return {p.direction, 1, b[1] & 0x70u, b[2], b[3], {}};
    if (b.size() >= 9 && b[0] == 0x68)
        return {p.direction, 0, b[4] & 0x70u, b[5], b[b.size() - 2], ByteVector(b.begin() + 6, b.end() - 2)};
    return {-1, -1, 0, 0, 0, {}};
}

bool Same(const Osi2Record& a, const Osi2Record& b)
{
    return a.direction == b.direction && a.kind == b.kind && a.control == b.control &&
           a.address == b.address && a.checksum == b.checksum && a.userData == b.userData;
}

CaptureInterface LineOf(const std::string& device)
{
    CaptureInterface iface;
    iface.device = device;
    iface.baudRate = 115200;
    iface.osi2Address = 1;
    iface.osi7Address = 1;
    return iface;
}

std::vector<CapturePacket> OfDirection(const std::vector<CapturePacket>& all, int direction, bool telegrams)
{
    std::vector<CapturePacket> out;
    for (const CapturePacket& p : all)
        if (p.direction == direction && (!telegrams || p.IsTelegram()))
            out.push_back(p);
    return out;
}
} // namespace

class TestZelDeviceCapture : public QObject
{
    Q_OBJECT
private slots:
    void sessionReadBackEqualsWhatTheDeviceReported();
    void failingDiskStopsRecordingAndTheLinkGoesOn();
    void detachingTheSinkStopsThePackets();
    void unreadableBytesAreStampedWhenRead();
};

void TestZelDeviceCapture::sessionReadBackEqualsWhatTheDeviceReported()
{
    // Read back, the capture holds each telegram the device traced, in order per direction, with the
    // line's bytes and the sink's time stamps; received packets put together are the received bytes.
    QTemporaryDir dir;
    const std::string path = dir.filePath("session.pcapng").toStdString();
    ZelSimulator sim;
    QVERIFY(sim.Start());
    CCaptureRecorder recorder;
    QVERIFY2(recorder.Start(path, LineOf(sim.SlavePath()), CaptureRing()), recorder.LastError().c_str());
    auto sink = std::make_shared<TeeSink>(recorder);
    const std::int64_t before = Capture::NowMicroseconds();
    {
        TracingDevice dev;
        dev.SetCaptureSink(sink);
        QVERIFY(dev.OpenLink(sim.SlavePath(), BAUD_115200));
        dev.Connect(1, 1);
        QVERIFY(dev.WaitLinkUp(10s));
        for (unsigned code = 0; code <= 4; ++code)
            dev.QueueRequest(code);
        // Noise without start characters between exchanges: one unreadable run each.
        QVERIFY(dev.WaitFor([&] { return dev.telegrams.size() >= 5; }, 20s));
        sim.SendNoise({0x00, 0xFF, 0x3C});
        QTRY_VERIFY_WITH_TIMEOUT(dev.Books([&] { return dev.framesSent >= 40; }), 20000);
        dev.Disconnect();
        dev.Shutdown();
        const std::int64_t after = Capture::NowMicroseconds();
        recorder.Stop();

        const std::vector<CapturePacket> handed = sink->Packets();
        CaptureFile file;
        std::string error;
        QVERIFY2(CPcapngReader::ReadFile(path, file, error), error.c_str());
        QCOMPARE(file.interfaces.size(), std::size_t(1));
        QVERIFY(file.interfaces[0] == LineOf(sim.SlavePath()));
        QCOMPARE(file.packets.size(), handed.size());
        for (std::size_t i = 0; i < handed.size(); ++i)
            QVERIFY2(file.packets[i] == handed[i], std::to_string(i).c_str());

        // Each direction's telegrams are the device's trace records of that direction, in order.
        const std::vector<Osi2Record> records = dev.Records();
        for (int direction : {kTraceReceived, kTraceSent})
        {
            const std::vector<CapturePacket> telegrams = OfDirection(file.packets, direction, true);
            std::vector<Osi2Record> traced;
            for (const Osi2Record& r : records)
                if (r.direction == direction)
                    traced.push_back(r);
            QCOMPARE(telegrams.size(), traced.size());
            QVERIFY(telegrams.size() >= 20);
            std::int64_t last = before;
            for (std::size_t i = 0; i < telegrams.size(); ++i)
            {
                QVERIFY2(Same(RecordOf(telegrams[i]), traced[i]),
                         (std::to_string(direction) + " " + ToHex(telegrams[i].bytes)).c_str());
                QVERIFY(telegrams[i].timestampUs >= last);
                QVERIFY(telegrams[i].timestampUs <= after);
                last = telegrams[i].timestampUs;
            }
        }
        // Nothing received is missing: the received packets, telegrams and noise, are the bytes read.
        ByteVector received;
        for (const CapturePacket& p : OfDirection(file.packets, kTraceReceived, false))
            received.insert(received.end(), p.bytes.begin(), p.bytes.end());
        QCOMPARE(ToHex(received), ToHex(dev.RawReceived()));
        bool noiseSeen = false;
        for (const CapturePacket& p : file.packets)
            if (!p.IsTelegram() && ToHex(p.bytes) == "00 FF 3C" && p.problem == "Data stream out of sync")
                noiseSeen = true;
        QVERIFY(noiseSeen);
    }
}

void TestZelDeviceCapture::failingDiskStopsRecordingAndTheLinkGoesOn()
{
    // When the disk refuses the capture, recording stops with its message and the link keeps polling.
    QTemporaryDir dir;
    const std::string path = dir.filePath("full.pcapng").toStdString();
    ZelSimulator sim;
    QVERIFY(sim.Start());
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1024;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    std::mutex lock;
    std::vector<std::string> messages;
    CCaptureRecorder recorder;
    QVERIFY(recorder.Start(path, LineOf(sim.SlavePath()), CaptureRing(),
                           [&](const std::string& m)
                           {
                               std::lock_guard<std::mutex> guard(lock);
                               messages.push_back(m);
                           }));
    auto sink = std::shared_ptr<CCaptureSink>(&recorder, [](CCaptureSink*) {});
    TracingDevice dev;
    dev.SetCaptureSink(sink);
    QVERIFY(dev.OpenLink(sim.SlavePath(), BAUD_115200));
    dev.Connect(1, 1);
    QVERIFY(dev.WaitLinkUp(10s));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&]
        {
            std::lock_guard<std::mutex> guard(lock);
            return !messages.empty();
        }(),
        20000);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY2(messages[0].find("the disk is full") != std::string::npos, messages[0].c_str());
    QVERIFY(!recorder.IsRecording());
    const long framesAtStop = dev.Books([&] { return dev.framesSent; });
    QTRY_VERIFY_WITH_TIMEOUT(dev.Books([&] { return dev.framesSent >= framesAtStop + 8; }), 20000);
    QVERIFY(dev.IsLinkUp());
    dev.Shutdown();
    recorder.Stop();
    QCOMPARE(messages.size(), std::size_t(1));
}

void TestZelDeviceCapture::detachingTheSinkStopsThePackets()
{
    // After the sink is detached no further packet reaches it, while the link runs on.
    ZelSimulator sim;
    QVERIFY(sim.Start());
    CCaptureRecorder unused;
    auto sink = std::make_shared<TeeSink>(unused);
    TracingDevice dev;
    dev.SetCaptureSink(sink);
    QVERIFY(dev.OpenLink(sim.SlavePath(), BAUD_115200));
    dev.Connect(1, 1);
    QVERIFY(dev.WaitLinkUp(10s));
    dev.SetCaptureSink(nullptr);
    // A packet handed over while the sink was being replaced may still arrive; after the next
    // exchange none can be in flight any more.
    const long detachedAt = dev.Books([&] { return dev.framesSent; });
    QTRY_VERIFY_WITH_TIMEOUT(dev.Books([&] { return dev.framesSent >= detachedAt + 2; }), 20000);
    const std::size_t count = sink->Packets().size();
    QVERIFY(count >= 6);
    const long frames = dev.Books([&] { return dev.framesSent; });
    QTRY_VERIFY_WITH_TIMEOUT(dev.Books([&] { return dev.framesSent >= frames + 4; }), 20000);
    QCOMPARE(sink->Packets().size(), count);
    dev.Shutdown();
}

void TestZelDeviceCapture::unreadableBytesAreStampedWhenRead()
{
    // A partial telegram cut by a pause is only discarded when the next bytes come; its packet is
    // stamped when its bytes crossed the line all the same.
    PtyPair pty;
    QVERIFY(pty.ok());
    CCaptureRecorder unused;
    auto sink = std::make_shared<TeeSink>(unused);
    TracingDevice dev;
    dev.SetCaptureSink(sink);
    QVERIFY(dev.OpenLink(pty.slavePath(), BAUD_115200));
    const std::int64_t sentAt = Capture::NowMicroseconds();
    QVERIFY(pty.write(Hex("68 05 05 68 08")));
    // The partial telegram stays with the assembler until the next chunk, however long that takes.
    QTRY_VERIFY_WITH_TIMEOUT(dev.RawReceived().size() == 5, 5000);
    std::this_thread::sleep_for(450ms);
    QVERIFY(sink->Packets().empty());
    const std::int64_t flushedAt = Capture::NowMicroseconds();
    QVERIFY(pty.write(Hex("E5")));
    QTRY_VERIFY_WITH_TIMEOUT(sink->Packets().size() == 2, 5000);
    dev.Shutdown();

    const std::vector<CapturePacket> packets = sink->Packets();
    QCOMPARE(ToHex(packets[0].bytes), std::string("68 05 05 68 08"));
    QCOMPARE(packets[0].problem, std::string("Character time-out inside a telegram"));
    QCOMPARE(ToHex(packets[1].bytes), std::string("E5"));
    QVERIFY(packets[1].IsTelegram());
    // Generous margins: the bytes were read within 150 ms of being written, the flush came at least
    // 400 ms later.
    const std::int64_t stamp = packets[0].timestampUs;
    QVERIFY2(stamp >= sentAt && stamp < sentAt + 150000,
             ("stamped " + std::to_string(stamp - sentAt) + " us after the bytes were written").c_str());
    QVERIFY(flushedAt - sentAt >= 400000);
    QVERIFY(packets[1].timestampUs >= flushedAt);
}

QTEST_GUILESS_MAIN(TestZelDeviceCapture)
#include "tst_zeldevice_capture.moc"
