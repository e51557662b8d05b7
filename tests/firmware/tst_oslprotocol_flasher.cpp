// The bootloader protocol against the simulated device's flasher over a pseudo-terminal, reached the
// way an upgrade reaches it: TLS link up, firmware upload command, link port closed, flasher port
// opened. An image of several segments written block by block must end up in the simulated flash
// byte for byte, at its addresses.

#include "device/zeldevice.h"
#include "sim/zelsimulator.h"
#include "tst_oslprotocol_support.h"

#include <QtTest>

#include <map>

using namespace std::chrono_literals;

namespace
{
constexpr int kBaudId115200 = 10;        // BAUD_ID of the port
constexpr int kDeviceBaudCode115200 = 7; // the device's code for 115200 bit/s in the upload command
constexpr int kUploadPortFeatures = 31;
constexpr std::size_t kMaxBlock = 32; // data bytes per block, as the upgrade sends them

// The TLS side, only to bring the link up and send the firmware upload command.
class LinkDevice : public CZELDevice
{
public:
    ~LinkDevice() override { Shutdown(); }
    void LinkStateChanged(bool bLinkUp) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_up = bLinkUp;
        }
        m_changed.notify_all();
    }
    bool waitUp(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_up; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_up = false;
};

using Segments = std::map<std::uint32_t, ByteVector>;

// Deterministic contents, with the frame bytes 02, 03, 05, 06 and 15 among them.
ByteVector Contents(std::size_t length, unsigned seed)
{
    ByteVector bytes(length);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < length; ++i)
    {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<std::uint8_t>(x >> 16);
        if (i % 17 == 0)
            bytes[i] = static_cast<std::uint8_t>(ByteVector{0x02, 0x03, 0x05, 0x06, 0x15}[(i / 17) % 5]);
    }
    return bytes;
}

// Runs of different lengths: shorter than a block, whole blocks, a ragged end, one across a 64 KiB
// boundary, one at the top of the address space of the mode.
Segments Image(int addressMode)
{
    const std::uint32_t top = addressMode == 0 ? 0xFFFFFFu : 0xFFFFFFFFu;
    const std::uint32_t base = addressMode == 0 ? 0x000000u : 0x08000000u;
    Segments image;
    image[base + 0x0000] = Contents(20, 1);
    image[base + 0x1000] = Contents(64, 2);
    image[base + 0x2345] = Contents(101, 3);
    image[base + 0x1FFF0] = Contents(70, 4);
    image[top - 39] = Contents(40, 5);
    return image;
}

QString SegmentsText(const Segments& segments)
{
    QStringList out;
    for (const auto& [address, bytes] : segments)
        out << QString("%1: %2").arg(address, 8, 16, QChar('0')).arg(QString::fromStdString(ToHex(bytes)));
    return out.join('\n');
}
} // namespace

class TestOslProtocolFlasher : public QObject
{
    Q_OBJECT

private slots:
    void upload_data();
    void upload();
};

void TestOslProtocolFlasher::upload_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<int>("addressMode");
    QTest::addColumn<bool>("ackWithFF");
    QTest::addColumn<int>("refusals"); // the flasher refuses this many blocks in the middle
    QTest::addColumn<int>("drops");    // and then withholds this many answers (blocks written anyway)

    QTest::newRow("product 2, 24-bit addresses, erase AA") << 2 << 0 << false << 0 << 0;
    QTest::newRow("product 3, 32-bit addresses, erase AB") << 3 << 1 << false << 0 << 0;
    QTest::newRow("answers 06 FF, refused and unanswered blocks repeated") << 2 << 0 << true << 2 << 1;
    QTest::newRow("32-bit, refused and unanswered blocks repeated") << 3 << 1 << false << 3 << 2;
}

void TestOslProtocolFlasher::upload()
{
    // Enquiry, erase, the image block by block and the reset leave the flash holding exactly the image.
    QFETCH(int, product);
    QFETCH(int, addressMode);
    QFETCH(bool, ackWithFF);
    QFETCH(int, refusals);
    QFETCH(int, drops);

    ZelSimConfig cfg;
    cfg.product = product;
    cfg.flasherAckWithFF = ackWithFF;
    cfg.flasherStartMs = 400;
    cfg.eraseMs = 300;
    cfg.restartMs = 100;
    ZelSimulator sim(cfg);
    QVERIFY(sim.Start());

    {
        LinkDevice link;
        QVERIFY(link.OpenLink(sim.SlavePath(), kBaudId115200));
        link.Connect(1, 1);
        QVERIFY(link.waitUp(5s));
        QVERIFY(link.EnterFirmwareUploadMode(0, kDeviceBaudCode115200, kUploadPortFeatures));
        QVERIFY(sim.WaitFor([](const ZelSimSnapshot& s) { return s.uploadCommands == 1; }, 5s));
        link.Shutdown(); // the link's port is closed before the flasher's is opened
    }

    ProbeOsl osl;
    QVERIFY(osl.OpenPort(sim.SlavePath(), kBaudId115200));
    std::size_t results = 0;
    auto expectAck = [&](const char* what)
    {
        ++results;
        if (!osl.log.waitFor(results, 15s))
            return QString("%1: no result").arg(what);
        const QStringList all = osl.log.text().split(' ');
        return all.size() == int(results) && all.last() == "ACK" ? QString()
                                                                 : QString("%1: %2").arg(what, all.last());
    };

    // The flasher listens only after its pause: the enquiries before that go unanswered.
    QVERIFY(osl.SendEnquiry(150));
    QCOMPARE(expectAck("enquiry"), QString());
    QVERIFY(product == 2 ? osl.SendEraseAA(3) : osl.SendEraseAB(3));
    QCOMPARE(expectAck("erase"), QString());

    const Segments image = Image(addressMode);
    int block = 0;
    for (const auto& [address, bytes] : image)
    {
        for (std::size_t offset = 0; offset < bytes.size(); offset += kMaxBlock, ++block)
        {
            if (block == 5)
            {
                sim.RefuseNextFlasherAnswers(refusals);
            }
            if (block == 7)
                sim.DropNextFlasherAnswers(drops);
            const std::size_t n = std::min(kMaxBlock, bytes.size() - offset);
            const ByteVector data(bytes.begin() + offset, bytes.begin() + offset + n);
            QVERIFY(osl.WriteBlock(address + static_cast<std::uint32_t>(offset), data, addressMode, 3));
            QCOMPARE(expectAck(qPrintable(QString("block %1").arg(block))), QString());
        }
    }
    QVERIFY(osl.ResetDevice());
    QVERIFY(sim.WaitFor([](const ZelSimSnapshot& s) { return s.flasherResets == 1; }, 5s));
    QTest::qWait(300); // a late answer to the reset would be ignored; none may add a result
    osl.Close();

    QCOMPARE(osl.log.count(), results);
    const ZelSimSnapshot snap = sim.Snapshot();
    QCOMPARE(snap.erases, 1);
    QCOMPARE(snap.lastEraseCommand, product == 2 ? 0xAA : 0xAB);
    QCOMPARE(snap.blocksWritten, block + drops);
    QCOMPARE(snap.flasherRefusals, refusals);
    QCOMPARE(SegmentsText(sim.FlashSegments()), SegmentsText(image));
    // Around the segments the flash stays erased.
    QCOMPARE(QString::fromStdString(ToHex(sim.ReadFlash(image.begin()->first + 20, 4))),
             QString("FF FF FF FF"));
}

QTEST_GUILESS_MAIN(TestOslProtocolFlasher)
#include "tst_oslprotocol_flasher.moc"
