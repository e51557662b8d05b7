// The upgrade sequence on its own, driven event by event with a host that records what it is asked to
// do: the states and what each result leads to, the refusals, block cutting, progress and the
// conditions of the warnings. Images are real files loaded through CFirmwareImage.

#include "firmware/image/firmwareimage.h"
#include "firmware/upgrade/upgradesequence.h"
#include "fwtestutil.h"
#include "recordinghost.h"
#include "tests/common/testutil.h"

#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <map>
#include <memory>

using namespace std::chrono_literals;

namespace
{
using Segments = std::map<std::uint32_t, ByteVector>;
using LineList = std::vector<std::string>;

const UpgradeProduct kProduct2{"zel-002", 2, 0};
const UpgradeProduct kProduct3{"zel-003", 3, 1};

ByteVector Run(std::size_t length, std::uint8_t first)
{
    ByteVector out(length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// S-record text of the segments (records of up to 16 bytes) for an address mode, with header and end.
std::string RecordsText(const Segments& segments, int addressMode)
{
    std::vector<std::string> lines{Record('0', 0, Bytes("HDR"))};
    for (const auto& [address, bytes] : segments)
        for (std::size_t at = 0; at < bytes.size(); at += 16)
            lines.push_back(
                Record(addressMode == 0 ? '2' : '3', address + static_cast<std::uint32_t>(at),
                       ByteVector(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + 16))));
    lines.push_back(addressMode == 0 ? Record('8', 0, {}) : Record('7', 0, {}));
    return Lines(lines);
}

// A sequence with its recording host and image, a product, and files in a directory of its own.
struct Rig
{
    QTemporaryDir dir;
    CFirmwareImage image;
    CRecordingHost host;
    CUpgradeSequence seq{host, image};
    UpgradeProduct product;

    explicit Rig(const UpgradeProduct& p = kProduct2) : product(p)
    {
        host.linkDownTo = &seq;
        seq.SetProduct(product);
    }

    // Loads the segments as a raw S-record file; true when it loaded.
    bool LoadRaw(const Segments& segments)
    {
        const QString path = dir.filePath("image.hex");
        if (!WriteFile(path, RecordsText(segments, static_cast<int>(product.addressMode))))
            return false;
        return LoadPath(path, true);
    }
    // Loads the segments as a package whose manifest names `version` and `productText`.
    bool LoadPackage(const Segments& segments, const std::string& version, const std::string& productText)
    {
        const std::string records = RecordsText(segments, static_cast<int>(product.addressMode));
        const QString path = dir.filePath("image.fwp");
        if (!WriteArchive(
                path, ArchiveFormat::Zip,
                {{"firmware.mhx", Bytes(records)},
                 {"manifest.xml", Bytes(Manifest(Md5Upper(Bytes(records)), version, productText))}}))
            return false;
        return LoadPath(path, false);
    }
    bool LoadPath(const QString& path, bool raw)
    {
        try
        {
            return seq.LoadImage(path.toStdString(), raw);
        }
        catch (const CFirmwareException& e)
        {
            qWarning("load failed: %s", e.what());
            return false;
        }
    }
    void Connect()
    {
        seq.ConnectionChanged(true);
        seq.SetDeviceVersion(product.productCode, 1, 0, 1, 0, 0);
    }
    // Connected, image loaded and shown; runs up to the enquiry (state 4), forgetting the lines.
    bool ToEnquiry()
    {
        Connect();
        seq.Show();
        seq.BeginProgram();
        if (!seq.StartProgramming())
            return false;
        seq.ConnectionChanged(false);
        seq.StartUpgradeProcess();
        host.Take();
        return seq.CurrentState() == CUpgradeSequence::kWaitingForFlasher;
    }
    // ... and on through the erase to the first block (state 6).
    bool ToUpload()
    {
        if (!ToEnquiry())
            return false;
        // Enquiry, the quiet line, erase, the enquiry after it, the quiet line.
        for (int i = 0; i < 5; ++i)
            seq.EvaluateCommandResult(COSLProtocol::OSL_ACK);
        host.Take();
        return seq.CurrentState() == CUpgradeSequence::kUploading;
    }
    // Acknowledges every step (commands and the checks of the line around them) until the sequence is
    // in `state` or has left the upgrade.
    void AckUntil(std::uint32_t state)
    {
        for (int i = 0; i < 20 && seq.CurrentState() < state && seq.CurrentState() >= 4; ++i)
            seq.EvaluateCommandResult(COSLProtocol::OSL_ACK);
    }
    // Acknowledges blocks until the sequence leaves state 6; the number of ACKs given.
    int AckAllBlocks()
    {
        int n = 0;
        while (seq.CurrentState() == CUpgradeSequence::kUploading && n < 100000)
        {
            seq.EvaluateCommandResult(COSLProtocol::OSL_ACK);
            ++n;
        }
        return n;
    }
};

std::string Join(const LineList& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += (out.empty() ? "" : " | ") + line;
    return out;
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}
} // namespace

Q_DECLARE_METATYPE(Segments)
Q_DECLARE_METATYPE(COSLProtocol::OSL_RESULT)
Q_DECLARE_METATYPE(ProgramRefusal)
Q_DECLARE_METATYPE(UpgradeStatus)
Q_DECLARE_METATYPE(FailureCause)

class TestUpgradeSequence : public QObject
{
    Q_OBJECT

private slots:
    void wholeUpgrade_data();
    void wholeUpgrade();
    void blockCutting_data();
    void blockCutting();
    void failures_data();
    void failures();
    void retryAfterBlockFailure();
    void ambiguousRunsRedone_data();
    void ambiguousRunsRedone();
    void startFromFlasherBeginsAtTheEnquiry();
    void lateResultsIgnored();
    void switchModeFailed();
    void successOnlyWithEveryBlock_data();
    void successOnlyWithEveryBlock();
    void linkChanges_data();
    void linkChanges();
    void uploadRate_data();
    void uploadRate();
    void programRefusals_data();
    void programRefusals();
    void abortKeepsStateOne();
    void baudRateWarning_data();
    void baudRateWarning();
    void outdated_data();
    void outdated();
    void otherProduct_data();
    void otherProduct();
    void viewTable();
    void estimate_data();
    void estimate();
    void progressText_data();
    void progressText();
    void progressTextInGerman();
};

void TestUpgradeSequence::wholeUpgrade_data()
{
    QTest::addColumn<int>("productCode");
    QTest::addColumn<QString>("expected"); // every host operation from Program to the end, in order

    const QString common =
        "status Switching device to programming mode ... | timer switch 3000 | switch 0 3 31"
        " || status Enabling firmware flasher of target device ... | stop switch | release-tls | timer "
        "flasher 1000"
        " || open /dev/ttyZEL 6 | enq 150"
        " || quiet 1000 5000"
        " || status Erasing flash, do not disconnect ... | erase %1 3"
        " || enq 3"
        " || quiet 1000 5000"
        " || status Uploading firmware, do not disconnect ... | progress 32/34 | block %2 m%3 r3 [%4]"
        " || progress 34/34 | block %5 m%3 r3 [11 FF]"
        " || progress 34/34 | quiet 1000 5000"
        " || status Upgrade successful, resetting device ... | reset | timer reset 2000"
        " || close | status All done, please close this window now";
    auto blockText = [](std::uint8_t first) { return Q(ToHex(Run(32, first))); };
    QTest::newRow("product 2: erase AA, 24-bit blocks")
        << 2 << common.arg("AA", "1000", "0", blockText(0x40), "2000");
    QTest::newRow("product 3: erase AB, 32-bit blocks")
        << 3 << common.arg("AB", "8001000", "1", blockText(0x40), "8002000");
}

void TestUpgradeSequence::wholeUpgrade()
{
    // From Program to the end every event leads to the host operations of its state, in order, and the
    // TLS link's own link-down report during state 3 changes nothing.
    QFETCH(int, productCode);
    QFETCH(QString, expected);
    Rig rig(productCode == 2 ? kProduct2 : kProduct3);
    const std::uint32_t base = productCode == 2 ? 0x1000 : 0x8001000;
    // A whole block, and a segment of one byte (padded to two).
    QVERIFY(rig.LoadRaw({{base, Run(32, 0x40)}, {base + 0x1000, {0x11}}}));
    rig.Connect();
    QCOMPARE(Q(rig.host.TakeText()), QString("status Connected to target device"));
    rig.seq.Show();
    QCOMPARE(Q(rig.host.TakeText()), QString("status Connected to target device"));
    QCOMPARE(rig.seq.CheckProgram(), ProgramRefusal::kNone);

    QStringList steps;
    rig.seq.BeginProgram();
    QVERIFY(rig.seq.StartProgramming());
    QVERIFY(rig.seq.IsBusy());
    steps << Q(rig.host.TakeText());
    rig.seq.ConnectionChanged(false); // the device switched: it dropped the link
    QCOMPARE(rig.seq.CurrentState(), std::uint32_t(CUpgradeSequence::kEnablingFlasher));
    steps << Q(rig.host.TakeText());
    rig.seq.StartUpgradeProcess();
    QCOMPARE(rig.seq.CurrentState(), std::uint32_t(CUpgradeSequence::kWaitingForFlasher));
    steps << Q(rig.host.TakeText());
    for (int i = 0; i < 7; ++i)
    {
        rig.seq.EvaluateCommandResult(COSLProtocol::OSL_ACK);
        steps << Q(rig.host.TakeText());
    }
    rig.seq.EvaluateCommandResult(COSLProtocol::OSL_ACK);
    QCOMPARE(rig.seq.CurrentState(), std::uint32_t(CUpgradeSequence::kResetting));
    steps << Q(rig.host.TakeText());
    rig.seq.EndUpgradeProcess();
    steps << Q(rig.host.TakeText());
    QCOMPARE(steps.join(" || "), expected);
    QCOMPARE(rig.seq.CurrentState(), std::uint32_t(CUpgradeSequence::kIdle));
    QVERIFY(!rig.seq.IsBusy());
    QVERIFY(!rig.seq.CanRetry());
}

void TestUpgradeSequence::blockCutting_data()
{
    QTest::addColumn<Segments>("segments");
    QTest::addColumn<QString>("blocks"); // address:length of each block sent
    QTest::addColumn<int>("total");

    QTest::newRow("one segment of 65 bytes, padded to 66: 32, 32, 2")
        << Segments{{0x1000, Run(65, 0)}} << "1000:32 1020:32 1040:2" << 66;
    QTest::newRow("one segment of 64 bytes: 32, 32")
        << Segments{{0x1000, Run(64, 0)}} << "1000:32 1020:32" << 64;
    QTest::newRow("segments of 40 and 10 bytes: 32, 8, 10")
        << Segments{{0x1000, Run(40, 0)}, {0x3000, Run(10, 0)}} << "1000:32 1020:8 3000:10" << 50;
    QTest::newRow("contiguous records merge into one segment")
        << Segments{{0x1000, Run(16, 0)}, {0x1010, Run(34, 0)}} << "1000:32 1020:18" << 50;
    QTest::newRow("a single block of 2") << Segments{{0x10, Run(2, 0)}} << "10:2" << 2;
}

void TestUpgradeSequence::blockCutting()
{
    // The image goes out in blocks of at most 32 bytes that never span two segments, at the segment's
    // address plus the block's offset; the progress runs to the sum of the segments' sizes.
    QFETCH(Segments, segments);
    QFETCH(QString, blocks);
    QFETCH(int, total);
    Rig rig;
    rig.host.recordProgress = false;
    QVERIFY(rig.LoadRaw(segments));
    QVERIFY(rig.ToUpload());
    rig.AckAllBlocks();
    QCOMPARE(rig.seq.CurrentState(), std::uint32_t(CUpgradeSequence::kResetting));
    QStringList sent;
    for (const auto& b : rig.host.blocks)
        sent << QString("%1:%2").arg(b.address, 0, 16).arg(b.data.size());
    QCOMPARE(sent.join(' '), blocks);
    QCOMPARE(int(rig.host.lastProgress.total), total);
    QCOMPARE(int(rig.host.lastProgress.done), total);
    QVERIFY(rig.host.lastProgress.remaining.has_value());
    QCOMPARE(int(rig.host.lastProgress.remaining->count()), 0);
}

void TestUpgradeSequence::failures_data()
{
    QTest::addColumn<int>("step");       // the state in which the fault strikes: 4, 5 or 6
    QTest::addColumn<QString>("refuse"); // host operation refused on its first call ("" = none)
    QTest::addColumn<int>("result");     // else the result that ends the step (0 ACK, 1 NAK, 2 time-out)
    QTest::addColumn<UpgradeStatus>("status");
    QTest::addColumn<FailureCause>("cause");

    using S = UpgradeStatus;
    using F = FailureCause;
    QTest::newRow("port busy or gone at the start")
        << 4 << "open" << 0 << S::kNoFlasherAnswer << F::kPortNotOpened;
    QTest::newRow("enquiry not taken by the port") << 4 << "enq" << 0 << S::kNoFlasherAnswer << F::kNotSent;
    QTest::newRow("no answer to 151 enquiries") << 4 << "" << 2 << S::kNoFlasherAnswer << F::kNoAnswer;
    QTest::newRow("enquiry refused") << 4 << "" << 1 << S::kNoFlasherAnswer << F::kRefused;
    QTest::newRow("erase not taken by the port") << 5 << "erase" << 0 << S::kEraseFailed << F::kNotSent;
    QTest::newRow("erase refused four times") << 5 << "" << 1 << S::kEraseFailed << F::kRefused;
    QTest::newRow("erase unanswered") << 5 << "" << 2 << S::kEraseFailed << F::kNoAnswer;
    QTest::newRow("first block not taken by the port") << 6 << "block" << 0 << S::kBlockFailed << F::kNotSent;
    QTest::newRow("block refused four times") << 6 << "" << 1 << S::kBlockFailed << F::kRefused;
    QTest::newRow("flasher silent in the middle") << 6 << "" << 2 << S::kBlockFailed << F::kNoAnswer;
}

void TestUpgradeSequence::failures()
{
    // Every fault, whether a result or a command that never started, ends its step at once: port
    // closed, state 0, the step's red text, Retry offered, the dialog closable; nothing waits.
    QFETCH(int, step);
    QFETCH(QString, refuse);
    QFETCH(int, result);
    QFETCH(UpgradeStatus, status);
    QFETCH(FailureCause, cause);
    Rig rig;
    QVERIFY(rig.LoadRaw({{0x1000, Run(100, 0)}}));
    if (!refuse.isEmpty())
        rig.host.refuseCall[refuse.toStdString()] = 1;
    rig.Connect();
    rig.seq.Show();
    rig.seq.BeginProgram();
    QVERIFY(rig.seq.StartProgramming());
    rig.seq.ConnectionChanged(false);
    rig.seq.StartUpgradeProcess();
    rig.AckUntil(std::uint32_t(step));
    if (step == 6 && refuse.isEmpty())
        rig.seq.EvaluateCommandResult(COSLProtocol::OSL_ACK); // one block through, the next fails
    if (refuse.isEmpty())
    {
        QCOMPARE(rig.seq.CurrentState(), std::uint32_t(step));
        rig.host.Take();
        rig.seq.EvaluateCommandResult(static_cast<COSLProtocol::OSL_RESULT>(result));
    }
    QCOMPARE(rig.seq.CurrentState(), std::uint32_t(CUpgradeSequence::kIdle));
    QCOMPARE(rig.host.lastStatus, status);
    QCOMPARE(rig.seq.LastFailureCause(), cause);
    QVERIFY(rig.seq.CanRetry());
    QVERIFY(!rig.seq.IsBusy());
    const LineList lines = rig.host.Take();
    QVERIFY2(std::find(lines.begin(), lines.end(), "close") != lines.end(), Join(lines).c_str());
    const UpgradeView& view = CUpgradeSequence::View(status);
    QCOMPARE(view.retry, UpgradeRetry::kShowAsDefault);
    QCOMPARE(view.load, UpgradeControl::kDisable);
    QCOMPARE(view.program, UpgradeControl::kDisable);
    QCOMPARE(view.close, UpgradeControl::kEnable);
    QCOMPARE(view.closable, std::optional<bool>(true));
    // Nothing is left running: no result may come, and one that still does is ignored.
    rig.seq.EvaluateCommandResult(COSLProtocol::OSL_ACK);
    QCOMPARE(Q(rig.host.TakeText()), QString());
}

void TestUpgradeSequence::ambiguousRunsRedone_data()
{
    QTest::addColumn<int>("badRuns"); // runs that end ambiguous before a clean one (3: every run)
    QTest::addColumn<QString>("how"); // "doubt": a doubt at the end; "check": the erase check unanswered;
                                      // "noise": the quiet line before the reset never came
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("redone");

    QTest::newRow("clean run") << 0 << "doubt" << true << 0;
    QTest::newRow("one ambiguous run, redone") << 1 << "doubt" << true << 1;
    QTest::newRow("two ambiguous runs, redone twice") << 2 << "doubt" << true << 2;
    QTest::newRow("always ambiguous: the flash may be incomplete") << 3 << "doubt" << false << 2;
    QTest::newRow("erase check unanswered, redone") << 1 << "check" << true << 1;
    QTest::newRow("noise before the reset, redone") << 1 << "noise" << true << 1;
    QTest::newRow("noise every run") << 3 << "noise" << false << 2;
}

void TestUpgradeSequence::ambiguousRunsRedone()
{
    // "Successful" only after a clean run: an ambiguous run is done again from the enquiry (erase and
    // every block again) at most twice, and then fails saying the flash may be incomplete.
    QFETCH(int, badRuns);
    QFETCH(QString, how);
    QFETCH(bool, success);
    QFETCH(int, redone);
    Rig rig;
    rig.host.recordProgress = false;
    QVERIFY(rig.LoadRaw({{0x1000, Run(64, 0)}}));
    QVERIFY(rig.ToEnquiry());
    for (int run = 0; run <= 2 && rig.seq.CurrentState() == CUpgradeSequence::kWaitingForFlasher; ++run)
    {
        const bool bad = run < badRuns;
        rig.host.blocks.clear();
        rig.seq.EvaluateCommandResult(COSLProtocol::OSL_ACK); // enquiry
        rig.seq.EvaluateCommandResult(COSLProtocol::OSL_ACK); // quiet line
        QCOMPARE(rig.seq.CurrentState(), std::uint32_t(CUpgradeSequence::kErasing));
        rig.seq.EvaluateCommandResult(COSLProtocol::OSL_ACK); // erase
        if (bad && how == "check")
        {
            rig.host.doubts = COSLProtocol::kDoubtTimeout;
            rig.seq.EvaluateCommandResult(COSLProtocol::OSL_TIMEOUT);
            continue;
        }
        rig.AckUntil(CUpgradeSequence::kUploading);
        QCOMPARE(rig.seq.CurrentState(), std::uint32_t(CUpgradeSequence::kUploading));
        rig.seq.EvaluateCommandResult(COSLProtocol::OSL_ACK);
        rig.seq.EvaluateCommandResult(COSLProtocol::OSL_ACK); // both blocks
        QCOMPARE(rig.host.blocks.size(), std::size_t(2));
        QCOMPARE(rig.seq.CurrentState(), std::uint32_t(CUpgradeSequence::kUploading)); // the quiet line
        if (bad && how == "doubt")
            rig.host.doubts = COSLProtocol::kDoubtExtra;
        rig.seq.EvaluateCommandResult(bad && how == "noise" ? COSLProtocol::OSL_NAK : COSLProtocol::OSL_ACK);
    }
    QCOMPARE(rig.seq.RedoneRuns(), std::uint32_t(redone));
    if (success)
    {
        QCOMPARE(rig.seq.CurrentState(), std::uint32_t(CUpgradeSequence::kResetting));
        QCOMPARE(rig.host.lastStatus, UpgradeStatus::kResetting);
    }
    else
    {
        QCOMPARE(rig.seq.CurrentState(), std::uint32_t(CUpgradeSequence::kIdle));
        QCOMPARE(rig.host.lastStatus, UpgradeStatus::kFlashMayBeIncomplete);
        QVERIFY(rig.seq.LastFailureCause() == FailureCause::kAmbiguous ||
                rig.seq.LastFailureCause() == FailureCause::kNoisyLine);
        QVERIFY(rig.seq.CanRetry());
    }
}

void TestUpgradeSequence::retryAfterBlockFailure()
{
    // After a failure in state 6, Retry sends the enquiry again, erases again and uploads from the first
    // block; the upgrade then completes.
    Rig rig;
    rig.host.recordProgress = false;
    QVERIFY(rig.LoadRaw({{0x1000, Run(96, 0)}}));
    QVERIFY(rig.ToUpload());
    rig.seq.EvaluateCommandResult(COSLProtocol::OSL_ACK);
    rig.seq.EvaluateCommandResult(COSLProtocol::OSL_TIMEOUT);
    QCOMPARE(rig.host.lastStatus, UpgradeStatus::kBlockFailed);
    rig.host.Take();
    rig.host.blocks.clear();

    QVERIFY(rig.seq.Retry());
    QVERIFY(rig.seq.IsBusy());
    QCOMPARE(Q(rig.host.TakeText()),
             QString("status Trying to reconnect ... | open /dev/ttyZEL 6 | enq 150"));
    QVERIFY(!rig.seq.Retry()); // only once per failure
    rig.seq.EvaluateCommandResult(COSLProtocol::OSL_ACK);
    QCOMPARE(Q(rig.host.TakeText()), QString("quiet 1000 5000"));
    rig.seq.EvaluateCommandResult(COSLProtocol::OSL_ACK);
    QCOMPARE(Q(rig.host.TakeText()), QString("status Erasing flash, do not disconnect ... | erase AA 3"));
    rig.AckUntil(CUpgradeSequence::kUploading);
    QCOMPARE(rig.AckAllBlocks(), 4); // three blocks and the quiet line after them
    QCOMPARE(rig.host.blocks.size(), std::size_t(3));
    QCOMPARE(rig.host.blocks.front().address, std::uint32_t(0x1000));
    QCOMPARE(rig.seq.CurrentState(), std::uint32_t(CUpgradeSequence::kResetting));
    rig.seq.EndUpgradeProcess();
    QCOMPARE(rig.host.lastStatus, UpgradeStatus::kDone);
}

void TestUpgradeSequence::startFromFlasherBeginsAtTheEnquiry()
{
    // A device in its flasher (no link): StartFromFlasher sends no switch request and releases no TLS port,
    // it opens the port at the upload rate and sends the enquiry, then erases, uploads and resets as
    // usual; it refuses while the link is up, without a loaded image, and while busy.
    Rig rig;
    rig.host.recordProgress = false;
    QVERIFY(!rig.seq.StartFromFlasher()); // nothing loaded
    QVERIFY(rig.LoadRaw({{0x1000, Run(64, 0)}}));
    rig.host.Take();
    QVERIFY(rig.seq.StartFromFlasher());
    QVERIFY(rig.seq.IsBusy());
    QCOMPARE(
        Q(rig.host.TakeText()),
        QString("status Resuming in the firmware flasher of the device ... | open /dev/ttyZEL 6 | enq 150"));
    QVERIFY(!rig.seq.StartFromFlasher());
    rig.seq.EvaluateCommandResult(COSLProtocol::OSL_ACK);
    QCOMPARE(Q(rig.host.TakeText()), QString("quiet 1000 5000"));
    rig.seq.EvaluateCommandResult(COSLProtocol::OSL_ACK);
    QCOMPARE(Q(rig.host.TakeText()), QString("status Erasing flash, do not disconnect ... | erase AA 3"));
    rig.AckUntil(CUpgradeSequence::kUploading);
    QCOMPARE(rig.AckAllBlocks(), 3); // two blocks and the quiet line after them
    QCOMPARE(rig.seq.CurrentState(), std::uint32_t(CUpgradeSequence::kResetting));
    rig.seq.EndUpgradeProcess();
    QCOMPARE(rig.host.lastStatus, UpgradeStatus::kDone);

    Rig connected;
    QVERIFY(connected.LoadRaw({{0x1000, Run(8, 0)}}));
    connected.Connect();
    connected.host.Take();
    QVERIFY(!connected.seq.StartFromFlasher());
    QVERIFY(!Q(connected.host.TakeText()).contains("open"));
    QCOMPARE(connected.seq.CurrentState(), std::uint32_t(CUpgradeSequence::kConnected));
}

void TestUpgradeSequence::lateResultsIgnored()
{
    // Results and timer expiries that no step waits for change nothing: before any upgrade, in states
    // 1 to 3, and a StartUpgradeProcess or EndUpgradeProcess out of turn.
    Rig rig;
    QVERIFY(rig.LoadRaw({{0x1000, Run(8, 0)}}));
    rig.Connect();
    rig.seq.Show();
    rig.host.Take();
    for (auto r : {COSLProtocol::OSL_ACK, COSLProtocol::OSL_NAK, COSLProtocol::OSL_TIMEOUT})
        rig.seq.EvaluateCommandResult(r);
    rig.seq.StartUpgradeProcess();
    rig.seq.EndUpgradeProcess();
    rig.seq.SwitchModeFailed();
    QVERIFY(!rig.seq.Retry());
    QCOMPARE(Q(rig.host.TakeText()), QString());
    QCOMPARE(rig.seq.CurrentState(), std::uint32_t(CUpgradeSequence::kConnected));
    rig.seq.BeginProgram();
    QVERIFY(rig.seq.StartProgramming());
    rig.host.Take();
    rig.seq.EvaluateCommandResult(COSLProtocol::OSL_ACK);
    rig.seq.StartUpgradeProcess();
    rig.seq.EndUpgradeProcess();
    QCOMPARE(Q(rig.host.TakeText()), QString());
    QCOMPARE(rig.seq.CurrentState(), std::uint32_t(CUpgradeSequence::kSwitching));
}

void TestUpgradeSequence::switchModeFailed()
{
    // A device that keeps the link for 3000 ms: red text, Load, Program and Close enabled, closable, and
    // the switch is given up (state 1): a link drop that still comes goes to state 0 and starts no
    // flasher; Program may start again.
    Rig rig;
    QVERIFY(rig.LoadRaw({{0x1000, Run(8, 0)}}));
    rig.Connect();
    rig.seq.Show();
    rig.seq.BeginProgram();
    QVERIFY(rig.seq.StartProgramming());
    QVERIFY(rig.seq.CheckProgram() == ProgramRefusal::kBusy); // not twice while the switch runs
    rig.host.Take();
    rig.seq.SwitchModeFailed();
    QCOMPARE(Q(rig.host.TakeText()),
             QString("stop switch | status Failed to switch device to programming mode!"));
    QCOMPARE(rig.seq.CurrentState(), std::uint32_t(CUpgradeSequence::kConnected));
    QVERIFY(!rig.seq.IsBusy());
    QVERIFY(!rig.seq.CanRetry());
    const UpgradeView& view = CUpgradeSequence::View(UpgradeStatus::kSwitchModeFailed);
    QCOMPARE(view.load, UpgradeControl::kEnable);
    QCOMPARE(view.program, UpgradeControl::kEnable);
    QCOMPARE(view.close, UpgradeControl::kEnable);
    QCOMPARE(view.closable, std::optional<bool>(true));

    // Program again: state 1, then 2 with a new switch request.
    QCOMPARE(rig.seq.CheckProgram(), ProgramRefusal::kNone);
    rig.seq.BeginProgram();
    QCOMPARE(rig.seq.CurrentState(), std::uint32_t(CUpgradeSequence::kConnected));
    QVERIFY(rig.seq.StartProgramming());
    QCOMPARE(Q(rig.host.TakeText()),
             QString("status Switching device to programming mode ... | timer switch 3000 | switch 0 3 31"));
    rig.seq.SwitchModeFailed();
    rig.host.Take();
    // The late drop: no hand-over of the port, no flasher.
    rig.seq.ConnectionChanged(false);
    QCOMPARE(rig.seq.CurrentState(), std::uint32_t(CUpgradeSequence::kIdle));
    QVERIFY(!rig.seq.IsBusy());
    const std::string after = rig.host.TakeText();
    QVERIFY2(after.find("release-tls") == std::string::npos &&
                 after.find("timer flasher") == std::string::npos,
             after.c_str());
    rig.seq.StartUpgradeProcess(); // a flasher-start expiry out of turn starts nothing either
    QCOMPARE(Q(rig.host.TakeText()), QString());
}

void TestUpgradeSequence::successOnlyWithEveryBlock_data()
{
    // path: how the sequence got into states 3 to 7, and what happened on the way.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("success"); // whether "Upgrade successful" may come

    QTest::newRow("link drop after the switch request") << "normal" << true;
    QTest::newRow("late link drop after SwitchModeFailed") << "late drop" << false;
    QTest::newRow("window closed after SwitchModeFailed, then the drop") << "closed then drop" << false;
    QTest::newRow("Retry after a failed block") << "retry" << true;
    QTest::newRow("window closed after a failure: no Retry") << "closed after failure" << false;
    QTest::newRow("a load that fails during the upload") << "bad load" << true;
    QTest::newRow("a good load of another image during the upload") << "other load" << true;
    QTest::newRow("the image emptied beneath the sequence") << "emptied" << false;
    QTest::newRow("the image replaced beneath the sequence by a longer one") << "longer" << false;
    // As many bytes as were left, in one block fewer: one block of the image is never acknowledged.
    QTest::newRow("the image replaced beneath the sequence by the same bytes in fewer blocks")
        << "fewer blocks" << false;
}

void TestUpgradeSequence::successOnlyWithEveryBlock()
{
    // Whichever way states 3 to 7 are reached, "Upgrade successful" and the reset come only after every
    // block of the image programming started with was sent and acknowledged; Load cannot change the
    // image meanwhile; a given-up or closed upgrade does not go on.
    QFETCH(QString, path);
    QFETCH(bool, success);
    Rig rig;
    const Segments image = {{0x1000, Run(100, 1)}, {0x2000, Run(40, 2)}}; // 4 + 2 blocks
    QVERIFY(rig.LoadRaw(image));
    rig.Connect();
    rig.seq.Show();
    rig.seq.BeginProgram();
    QVERIFY(rig.seq.StartProgramming());
    if (path == "late drop" || path == "closed then drop")
    {
        rig.seq.SwitchModeFailed();
        if (path == "closed then drop")
            rig.seq.WindowClosed();
    }
    rig.seq.ConnectionChanged(false);
    rig.seq.StartUpgradeProcess();
    if (rig.seq.CurrentState() == CUpgradeSequence::kWaitingForFlasher)
    {
        rig.AckUntil(CUpgradeSequence::kUploading); // enquiry, erase and the checks around it
    }
    if (rig.seq.CurrentState() == CUpgradeSequence::kUploading)
    {
        rig.seq.EvaluateCommandResult(COSLProtocol::OSL_ACK); // the first two blocks
        if (path == "retry" || path == "closed after failure")
        {
            rig.seq.EvaluateCommandResult(COSLProtocol::OSL_TIMEOUT);
            if (path == "closed after failure")
                rig.seq.WindowClosed();
            rig.host.blocks.clear();
            if (rig.seq.Retry())
                rig.AckUntil(CUpgradeSequence::kUploading);
            else
                rig.seq.ConnectionChanged(false); // a late drop starts nothing either
        }
        if (path == "bad load")
        {
            const QString bad = rig.dir.filePath("bad.hex");
            QVERIFY(WriteFile(bad, std::string("S2 not a record\r\n")));
            QVERIFY(!rig.LoadPath(bad, true));
        }
        if (path == "other load")
            QVERIFY(!rig.LoadRaw({{0x3000, Run(8, 3)}}));
        if (path == "emptied" || path == "longer" || path == "fewer blocks")
        {
            // As a driver that fills the image itself could (the sequence's own Load refuses while busy).
            const QString other = rig.dir.filePath("other.hex");
            // "fewer blocks": the 76 bytes after the two blocks sent, as 32 + 32 + 12 instead of
            // 32 + 4 + 32 + 8.
            const Segments replacement = path == "emptied" ? Segments{}
                                         : path == "fewer blocks"
                                             ? Segments{{0x1000, Run(76, 1)}}
                                             : Segments{{0x1000, Run(100, 1)}, {0x2000, Run(400, 2)}};
            QVERIFY(WriteFile(other, RecordsText(replacement, 0)));
            try
            {
                rig.image.Load(other.toStdString(), true, 0);
            }
            catch (const CFirmwareException&)
            {
                rig.image.Clear();
            }
        }
        rig.AckAllBlocks();
    }
    const std::string text = rig.host.TakeText();
    const bool succeeded = text.find("status Upgrade successful") != std::string::npos;
    QVERIFY2(succeeded == success, text.c_str());
    if (!succeeded)
    {
        QVERIFY2(text.find("timer reset") == std::string::npos, text.c_str());
        return;
    }
    // Every block of the original image, in order (after a Retry: of the second upload).
    ByteVector sent;
    std::uint32_t expectedAddress = 0x1000;
    for (const auto& [address, data] : rig.host.blocks)
    {
        if (address == 0x2000)
            expectedAddress = 0x2000;
        QCOMPARE(address, expectedAddress);
        expectedAddress += static_cast<std::uint32_t>(data.size());
        sent.insert(sent.end(), data.begin(), data.end());
    }
    ByteVector all = Run(100, 1);
    const ByteVector second = Run(40, 2);
    all.insert(all.end(), second.begin(), second.end());
    QCOMPARE(Q(ToHex(sent)), Q(ToHex(all)));
}

void TestUpgradeSequence::linkChanges_data()
{
    QTest::addColumn<int>("from"); // state reached before the link report
    QTest::addColumn<bool>("up");  // the report
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("lines");

    QTest::newRow("drop in state 0 stays 0") << 0 << false << 0 << "status unknown";
    QTest::newRow("up in state 0 goes to 1") << 0 << true << 1 << "status Connected to target device";
    QTest::newRow("drop in state 1 goes to 0") << 1 << false << 0 << "status unknown";
    QTest::newRow("up again in state 2 goes to 1") << 2 << true << 1 << "status Connected to target device";
    QTest::newRow("drop in state 3 is ignored") << 3 << false << 3 << "";
    QTest::newRow("stale drop in state 4 is ignored") << 4 << false << 4 << "";
    QTest::newRow("stale up in state 5 is ignored") << 5 << true << 5 << "";
    QTest::newRow("stale drop in state 6 is ignored") << 6 << false << 6 << "";
}

void TestUpgradeSequence::linkChanges()
{
    // What a link report does in each state; from state 4 on the flasher owns the port, so a report
    // can only be stale and must not abandon the upload.
    QFETCH(int, from);
    QFETCH(bool, up);
    QFETCH(int, to);
    QFETCH(QString, lines);
    Rig rig;
    rig.host.linkDownTo = nullptr; // state 3 is held to see the report in it
    QVERIFY(rig.LoadRaw({{0x1000, Run(64, 0)}}));
    if (from >= 1)
    {
        rig.Connect();
        rig.seq.Show();
    }
    if (from >= 2)
    {
        rig.seq.BeginProgram();
        QVERIFY(rig.seq.StartProgramming());
    }
    if (from >= 3)
        rig.seq.ConnectionChanged(false);
    if (from >= 4)
        rig.seq.StartUpgradeProcess();
    rig.AckUntil(std::uint32_t(from));
    QCOMPARE(rig.seq.CurrentState(), std::uint32_t(from));
    rig.host.Take();
    rig.seq.ConnectionChanged(up);
    QCOMPARE(rig.seq.CurrentState(), std::uint32_t(to));
    QCOMPARE(Q(rig.host.TakeText()), lines);
    if (to == 0)
        QCOMPARE(Q(rig.seq.DeviceSoftwareVersion()), QString("unknown"));
}

void TestUpgradeSequence::uploadRate_data()
{
    QTest::addColumn<int>("uploadBaud");
    QTest::addColumn<int>("deviceCode"); // in the switch request
    QTest::addColumn<int>("baudIndex");  // the flasher port's BAUD_ID

    QTest::newRow("9600") << 9600 << 3 << 6;
    QTest::newRow("2400") << 2400 << 1 << 4;
    QTest::newRow("4800") << 4800 << 2 << 5;
    QTest::newRow("19200") << 19200 << 4 << 7;
    QTest::newRow("115200") << 115200 << 7 << 10;
}

void TestUpgradeSequence::uploadRate()
{
    // The upload rate becomes the device's code in the switch request and the BAUD_ID of the flasher
    // port, read at the moment of each.
    QFETCH(int, uploadBaud);
    QFETCH(int, deviceCode);
    QFETCH(int, baudIndex);
    Rig rig;
    rig.host.uploadBaudRate = uploadBaud;
    rig.host.portName = "/dev/ttyS7";
    QVERIFY(rig.LoadRaw({{0x1000, Run(8, 0)}}));
    rig.Connect();
    rig.seq.Show();
    rig.seq.BeginProgram();
    rig.host.Take();
    QVERIFY(rig.seq.StartProgramming());
    const LineList sw = rig.host.Take();
    QCOMPARE(Q(sw.back()), QString("switch 0 %1 31").arg(deviceCode));
    rig.seq.ConnectionChanged(false);
    rig.host.Take();
    rig.seq.StartUpgradeProcess();
    QCOMPARE(Q(rig.host.TakeText()), QString("open /dev/ttyS7 %1 | enq 150").arg(baudIndex));
}

void TestUpgradeSequence::programRefusals_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<ProgramRefusal>("refusal");
    QTest::addColumn<UpgradeStatus>("status");

    QTest::newRow("link down") << "down" << ProgramRefusal::kNotConnected
                               << UpgradeStatus::kRefusedNotConnected;
    QTest::newRow("nothing loaded") << "unloaded" << ProgramRefusal::kNoFirmware
                                    << UpgradeStatus::kRefusedNoFirmware;
    QTest::newRow("last load failed")
        << "failed load" << ProgramRefusal::kNoFirmware << UpgradeStatus::kRefusedNoFirmware;
    QTest::newRow("product withdrawn after loading")
        << "withdrawn" << ProgramRefusal::kNoProduct << UpgradeStatus::kRefusedNoProduct;
    QTest::newRow("product of the other address mode after loading")
        << "other mode" << ProgramRefusal::kOtherAddressMode << UpgradeStatus::kRefusedOtherAddressMode;
    QTest::newRow("file without data, refused by the load")
        << "no data" << ProgramRefusal::kNoFirmware << UpgradeStatus::kRefusedNoFirmware;
    QTest::newRow("image without a segment")
        << "empty" << ProgramRefusal::kEmptyImage << UpgradeStatus::kRefusedEmptyImage;
    // The switch would name code 1 while the port opened at 115200: the device would be lost in its
    // flasher at a rate nobody listens at.
    QTest::newRow("upload rate the port does not know")
        << "unknown rate" << ProgramRefusal::kUnknownRate << UpgradeStatus::kRefusedUnknownRate;
}

void TestUpgradeSequence::programRefusals()
{
    // Program refuses before state 2 when it could not finish, shows why, disables Program and sends
    // nothing.
    QFETCH(QString, setup);
    QFETCH(ProgramRefusal, refusal);
    QFETCH(UpgradeStatus, status);
    Rig rig;
    if (setup == "empty")
    {
        // The loader refuses a file without data; a driver that reads the image itself may not.
        rig.image.SetAddressMode(0);
        rig.image.SetFirmwareBytes(Bytes(Lines({Record('0', 0, Bytes("HDR")), Record('8', 0, {})})));
        rig.image.ParseRecords();
        rig.seq.SetFirmwareLoaded(true);
    }
    else if (setup == "no data")
    {
        const QString path = rig.dir.filePath("empty.hex");
        QVERIFY(WriteFile(
            path, Lines({Record('0', 0, Bytes("HDR")), Record('2', 0x1000, {}), Record('8', 0, {})})));
        QVERIFY(!rig.LoadPath(path, true));
    }
    else if (setup == "failed load")
    {
        QVERIFY(rig.LoadRaw({{0x1000, Run(8, 0)}}));
        const QString path = rig.dir.filePath("bad.hex");
        QVERIFY(WriteFile(path, std::string("S2XX\r\n")));
        QVERIFY(!rig.LoadPath(path, true));
    }
    else if (setup != "unloaded")
    {
        QVERIFY(rig.LoadRaw({{0x1000, Run(8, 0)}}));
    }
    if (setup != "down")
        rig.Connect();
    if (setup == "withdrawn")
        rig.seq.SetProduct(std::nullopt);
    if (setup == "other mode")
        rig.seq.SetProduct(kProduct3);
    if (setup == "unknown rate")
        rig.host.uploadBaudRate = 12345;
    rig.seq.Show();
    rig.host.Take();
    QCOMPARE(rig.seq.CheckProgram(), refusal);
    rig.seq.BeginProgram();
    QVERIFY(!rig.seq.StartProgramming());
    QCOMPARE(rig.host.lastStatus, status);
    QCOMPARE(CUpgradeSequence::View(status).program, UpgradeControl::kDisable);
    const LineList lines = rig.host.Take();
    QCOMPARE(lines.size(), std::size_t(1));
    QVERIFY(!rig.seq.IsBusy());
    QVERIFY(rig.seq.CurrentState() <= CUpgradeSequence::kConnected);
}

void TestUpgradeSequence::abortKeepsStateOne()
{
    // Program's first step sets the state number to 1 and does nothing else: a warning answered with
    // Abort leaves the sequence there with nothing sent. Loading needs a product.
    Rig rig;
    QVERIFY(rig.LoadRaw({{0x1000, Run(8, 0)}}));
    rig.Connect();
    rig.seq.Show();
    rig.host.Take();
    rig.seq.BeginProgram();
    QCOMPARE(rig.seq.CurrentState(), std::uint32_t(CUpgradeSequence::kConnected));
    QCOMPARE(Q(rig.host.TakeText()), QString());

    rig.seq.SetProduct(std::nullopt);
    QVERIFY(!rig.seq.LoadImage(rig.dir.filePath("image.hex").toStdString(), true));
    QVERIFY(rig.seq.IsFirmwareLoaded()); // the earlier load stays
}

void TestUpgradeSequence::baudRateWarning_data()
{
    QTest::addColumn<int>("operating");
    QTest::addColumn<int>("upload");
    QTest::addColumn<bool>("due");

    QTest::newRow("9600 operating, 19200 upload") << 9600 << 19200 << true;
    QTest::newRow("19200 operating, 9600 upload") << 19200 << 9600 << false;
    QTest::newRow("equal rates") << 9600 << 9600 << false;
    QTest::newRow("2400 operating, 115200 upload") << 2400 << 115200 << true;
}

void TestUpgradeSequence::baudRateWarning()
{
    // The baud-rate warning is due exactly when the operating rate is below the upload rate.
    QFETCH(int, operating);
    QFETCH(int, upload);
    QFETCH(bool, due);
    QCOMPARE(CUpgradeSequence::BaudRateWarningDue(operating, upload), due);
}

void TestUpgradeSequence::outdated_data()
{
    QTest::addColumn<QString>("imageVersion"); // "" loads a raw file
    QTest::addColumn<bool>("deviceReported");  // the device has sent software version 1.2.3
    QTest::addColumn<bool>("inFlasher");       // the window resumes a device waiting in its flasher
    QTest::addColumn<bool>("outdated");        // sarvik-fw's "not newer" refusal
    QTest::addColumn<bool>("warned");          // the window's outdated-firmware warning
    QTest::addColumn<QString>("lines"); // its text: base B (or flasher mode M), then F file / D device line

    QTest::newRow("1.2.10 is newer than 1.2.3") << "1.2.10" << true << false << false << false << "B";
    QTest::newRow("1.3 is newer than 1.2.3") << "1.3" << true << false << false << false << "B";
    QTest::newRow("2 is newer than 1.2.3") << "2" << true << false << false << false << "B";
    QTest::newRow("1.2.3 is not newer") << "1.2.3" << true << false << true << true << "B";
    QTest::newRow("1.2 is older") << "1.2" << true << false << true << true << "B";
    QTest::newRow("1.2.3.9 compares as 1.2.3") << "1.2.3.9" << true << false << true << true << "B";
    QTest::newRow("unreadable image version") << "abc" << true << false << true << true << "B";
    QTest::newRow("raw file: unknown version warns, the tool does not refuse it")
        << "" << true << false << false << true << "BF";
    QTest::newRow("device not reported yet, no link") << "9.9.9" << false << false << true << true << "BD";
    QTest::newRow("raw file, no link") << "" << false << false << false << true << "BFD";
    QTest::newRow("device in its flasher: its version is unknown")
        << "9.9.9" << false << true << true << true << "M";
    QTest::newRow("raw file for a device in its flasher") << "" << false << true << false << true << "MF";
}

void TestUpgradeSequence::outdated()
{
    // The outdated warning's condition: the image's version is not newer than the device's, or either
    // cannot be read (a raw file: "unknown due to hex file"; a device that has not reported); its text
    // says which version is unknown. The tool's "not newer" refusal leaves raw files alone.
    QFETCH(QString, imageVersion);
    QFETCH(bool, deviceReported);
    QFETCH(bool, inFlasher);
    QFETCH(bool, outdated);
    QFETCH(bool, warned);
    QFETCH(QString, lines);
    Rig rig;
    QVERIFY(!rig.seq.IsOutdated()); // nothing loaded, nothing to warn about
    QVERIFY(!rig.seq.OutdatedWarningDue());
    const Segments image{{0x1000, Run(8, 0)}};
    QVERIFY(imageVersion.isEmpty() ? rig.LoadRaw(image)
                                   : rig.LoadPackage(image, imageVersion.toStdString(), "zel-002"));
    if (deviceReported)
    {
        rig.Connect();
        rig.seq.SetDeviceVersion(2, 1, 0, 1, 2, 3);
    }
    QCOMPARE(rig.seq.IsOutdated(), outdated);
    QCOMPARE(rig.seq.OutdatedWarningDue(), warned);
    std::string expected;
    for (QChar c : lines)
    {
        if (c == 'B')
            expected += CUpgradeSequence::kOutdatedWarningText;
        else if (c == 'M')
            expected += CUpgradeSequence::kOutdatedInFlasherWarningText;
        else
            expected += std::string("\n") + (c == 'F' ? CUpgradeSequence::kFileVersionUnknownText
                                                      : CUpgradeSequence::kDeviceVersionUnknownText);
    }
    QCOMPARE(Q(rig.seq.OutdatedWarningText(inFlasher)), Q(expected));
}

void TestUpgradeSequence::otherProduct_data()
{
    QTest::addColumn<QString>("manifestProduct"); // "-" loads a raw file
    QTest::addColumn<bool>("other");

    QTest::newRow("the connected product") << "zel-002" << false;
    QTest::newRow("another product") << "zel-003" << true;
    QTest::newRow("the connected product in capitals") << "ZEL-002" << false;
    QTest::newRow("the connected product between spaces") << " zel-002 " << false;
    QTest::newRow("a pretty-printed element") << "\n    zel-002\n  " << false;
    QTest::newRow("another product in capitals") << "ZEL-003" << true;
    QTest::newRow("another product, pretty-printed") << "\n    zel-003\n  " << true;
    QTest::newRow("empty product element") << "" << false;
    QTest::newRow("white space only") << " \n " << false;
    QTest::newRow("raw file after another product's package") << "-" << false;
}

void TestUpgradeSequence::otherProduct()
{
    // The wrong-product warning's condition: the manifest names a product that is not the connected
    // one's identifier, read without the white space around it and in any case; the warning names both.
    QFETCH(QString, manifestProduct);
    QFETCH(bool, other);
    Rig rig;
    const Segments image{{0x1000, Run(8, 0)}};
    if (manifestProduct == "-")
    {
        QVERIFY(rig.LoadPackage(image, "1.0.0", "zel-003"));
        QVERIFY(rig.LoadRaw(image));
    }
    else
    {
        QVERIFY(rig.LoadPackage(image, "1.0.0", manifestProduct.toStdString()));
    }
    QCOMPARE(rig.seq.IsOtherProduct(), other);
    if (other)
    {
        const QString text = Q(rig.seq.OtherProductWarningText());
        QVERIFY2(text.contains("'" + manifestProduct.trimmed() + "'") && text.contains("'zel-002'"),
                 qPrintable(text));
    }
}

void TestUpgradeSequence::viewTable()
{
    // The view table has the window's texts and rules: states 2 to 7 refuse to close, failures show
    // Retry, the end makes Close the default; the texts are the system's own.
    using S = UpgradeStatus;
    QCOMPARE(QString(CUpgradeSequence::View(S::kIdle).richText), QString("unknown"));
    QVERIFY(CUpgradeSequence::View(S::kIdle).resetDeviceLabels);
    QCOMPARE(CUpgradeSequence::View(S::kIdle).program, UpgradeControl::kDisable);
    QCOMPARE(QString(CUpgradeSequence::View(S::kConnected).richText),
             QString("<font color='#009933'>Connected to target device</font>"));
    QCOMPARE(CUpgradeSequence::View(S::kSwitching).closable, std::optional<bool>(false));
    QCOMPARE(CUpgradeSequence::View(S::kSwitching).close, UpgradeControl::kDisable);
    QCOMPARE(QString(CUpgradeSequence::View(S::kErasing).richText),
             QString("Erasing flash, do <b>not</b> disconnect ..."));
    QCOMPARE(CUpgradeSequence::View(S::kUploading).progress, UpgradeProgressEffect::kRange);
    QCOMPARE(CUpgradeSequence::View(S::kResetting).progress, UpgradeProgressEffect::kFull);
    QCOMPARE(CUpgradeSequence::View(S::kRetrying).closable, std::optional<bool>(false));
    QVERIFY(CUpgradeSequence::View(S::kRetrying).closeIsDefault);
    QCOMPARE(CUpgradeSequence::View(S::kRetrying).retry, UpgradeRetry::kHide);
    QCOMPARE(QString(CUpgradeSequence::View(S::kDone).richText),
             QString("<font color='#009933'>All done, please close this window now</font>"));
    QVERIFY(CUpgradeSequence::View(S::kDone).closeIsDefault);
    QCOMPARE(CUpgradeSequence::View(S::kDone).closable, std::optional<bool>(true));
    // From the switch request until the end or a failure, Load, Program and Close are locked in every
    // status the sequence shows on the way, however it got there.
    for (S locked :
         {S::kSwitching, S::kEnablingFlasher, S::kErasing, S::kUploading, S::kResetting, S::kRetrying})
    {
        const UpgradeView& v = CUpgradeSequence::View(locked);
        QCOMPARE(v.load, UpgradeControl::kDisable);
        QCOMPARE(v.program, UpgradeControl::kDisable);
        QCOMPARE(v.close, UpgradeControl::kDisable);
        QCOMPARE(v.closable, std::optional<bool>(false));
    }
    for (int s = 0; s <= int(S::kRefusedEmptyImage); ++s)
    {
        const UpgradeView& v = CUpgradeSequence::View(static_cast<S>(s));
        QCOMPARE(int(v.status), s);
        QVERIFY(!QString(v.plainText).contains('<'));
    }
}

void TestUpgradeSequence::estimate_data()
{
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("elapsedMs");
    QTest::addColumn<int>("remainingMs"); // -1: no estimate

    QTest::newRow("nothing acknowledged yet") << 0 << 1000 << 0 << -1;
    QTest::newRow("no time passed") << 100 << 1000 << 0 << -1;
    QTest::newRow("a tenth in 1 s leaves 9 s") << 100 << 1000 << 1000 << 9000;
    QTest::newRow("half in 3 s leaves 3 s") << 500 << 1000 << 3000 << 3000;
    QTest::newRow("all done") << 1000 << 1000 << 5000 << 0;
    QTest::newRow("256 KiB at 11 bytes per ms") << 11000 << 262144 << 1000 << 22831;
}

void TestUpgradeSequence::estimate()
{
    // The time left follows from the rate so far.
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(int, elapsedMs);
    QFETCH(int, remainingMs);
    const auto r = CUpgradeSequence::EstimateRemaining(done, total, std::chrono::milliseconds(elapsedMs));
    QCOMPARE(r ? int(r->count()) : -1, remainingMs);
}

void TestUpgradeSequence::progressText_data()
{
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("remainingMs"); // -1: no estimate
    QTest::addColumn<QString>("text");

    QTest::newRow("no estimate yet") << 32 << 65536 << -1 << "32 of 65,536 bytes";
    QTest::newRow("seconds, rounded up") << 12288 << 65536 << 6001 << "12,288 of 65,536 bytes, 0:07 left";
    QTest::newRow("minutes") << 1000 << 262144 << 125000 << "1,000 of 262,144 bytes, 2:05 left";
    QTest::newRow("hours") << 1 << 1048576 << 3723000 << "1 of 1,048,576 bytes, 1:02:03 left";
    QTest::newRow("done: no time part") << 50 << 50 << 0 << "50 of 50 bytes";
}

void TestUpgradeSequence::progressText()
{
    // Bytes written with digit groups, and the time left as m:ss (h:mm:ss from an hour on).
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(int, remainingMs);
    QFETCH(QString, text);
    UpgradeProgress p;
    p.done = done;
    p.total = total;
    if (remainingMs >= 0)
        p.remaining = std::chrono::milliseconds(remainingMs);
    QCOMPARE(Q(CUpgradeSequence::ProgressText(p)), text);
}

void TestUpgradeSequence::progressTextInGerman()
{
    // With the German translation the byte counts read "12.288 von 65.536 Bytes, noch 0:07".
    QTranslator german; // removes itself when it goes
    QVERIFY(german.load(QLocale(QLocale::German, QLocale::Germany), "sarvik", "_", ":/i18n"));
    QVERIFY(QCoreApplication::installTranslator(&german));
    const auto inGerman = [](const char* source)
    { return QCoreApplication::translate("CFirmwareUpgrade", source).toStdString(); };
    UpgradeProgress p;
    p.done = 12288;
    p.total = 65536;
    p.remaining = std::chrono::milliseconds(6001);
    QCOMPARE(Q(CUpgradeSequence::ProgressText(p, inGerman)), QString("12.288 von 65.536 Bytes, noch 0:07"));
    p.remaining.reset();
    QCOMPARE(Q(CUpgradeSequence::ProgressText(p, inGerman)), QString("12.288 von 65.536 Bytes"));
    // The English stays as it was.
    QCOMPARE(Q(CUpgradeSequence::ProgressText(p)), QString("12,288 of 65,536 bytes"));
}

QTEST_GUILESS_MAIN(TestUpgradeSequence)
#include "tst_upgradesequence.moc"
