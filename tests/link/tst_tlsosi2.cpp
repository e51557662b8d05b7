// Deterministic tests of CTlsOsi2: telegram building, the receive assembler and the OSI 2 trace
// records, on a recorder whose Tx only captures the frame.

#include "link/tlsosi2.h"
#include "tests/common/ft12frames.h"
#include "tests/common/testutil.h"
#include "recordinglink.h"

#include <QtTest>

#include <string>
#include <vector>

using Events = std::vector<std::string>;
// Lets a test table hold a whole event list in one column: addColumn and QFETCH store values
// through Qt's meta-type system, which does not know this vector type by itself. The macro has to
// stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(Events)

namespace
{
// These are whole recorder lines, so they start with the "error " that OnError puts in front of
// the text. The comparison is exact, so the wording and spelling must stay as the link reports
// them.
const std::string kErr1 = "error CTlsOsi2::AssemblyError: The 2 length indicators do not match";
const std::string kErr2 = "error CTlsOsi2::AssemblyError: Second start byte of long telegram not found";
const std::string kErr3 =
    "error CTlsOsi2::AssemblyError: Effective numer of data bytes does not match header";
const std::string kErr4 = "error CTlsOsi2::AssemblyError: Wrong checksum";
const std::string kErr5 = "error CTlsOsi2::AssemblyError: Telegram end byte missing";

// The byte is passed as the two hex digits of the message: OutOfSync("16") ends in "byte
// processed: 0x16". The link reports one such line for each byte that cannot start a telegram
// while the assembler is idle.
std::string OutOfSync(const char* byte)
{
    return std::string("error CTlsOsi2::AssmblyError:Data stream out of sync / Assembler state: Idle / "
                       "byte processed: 0x") +
           byte;
}

// The single character E5 carries no control, address or checksum, so its trace record is kind 2
// with zeros and an empty function name. The "ack" line follows it in the log.
const std::string kAckTrace = "trace 12 rx kind 2 00 00 prm 0 fcb 0 fcv 0 \"\" a 00 cs 00 []";

// Feeds the stream to a fresh link in chunks that end at the given boundaries (ascending offsets).
Events Feed(const ByteVector& stream, const std::vector<std::size_t>& boundaries)
{
    // A new link for each call keeps a half-assembled telegram of one split from leaking into the
    // next.
    CRecordingLink link;
    std::size_t from = 0;
    // Runs once more than there are boundaries, and that last round takes the rest of the stream.
    // Five bytes with the boundary {2} give chunks of 2 and 3 bytes; no boundaries give the whole
    // stream as one chunk. Boundaries out of order or beyond the end would make the iterator range
    // below invalid.
    for (std::size_t i = 0; i <= boundaries.size(); ++i)
    {
        const std::size_t to = i < boundaries.size() ? boundaries[i] : stream.size();
        ByteVector chunk(stream.begin() + from, stream.begin() + to);
        link.OnRxData(chunk);
        from = to;
    }
    return link.Events();
}

// Puts each event on an indented line of its own for failure messages, so that two logs can be
// compared by eye.
std::string Join(const Events& events)
{
    std::string out;
    for (const auto& e : events)
        out += "\n  " + e;
    return out;
}

// A CTlsOsi2 that answers every received fixed-length telegram from inside the callback, as the
// link procedure does, and notes the assembler state the callbacks see.
class CAnsweringLink : public CRecordingLink
{
public:
    // Logs the callback first, then the state, then transmits, so the answer's trace and tx lines
    // land between this telegram and the next one in the log. Recording from inside a callback
    // cannot deadlock, because Record releases the lock before it returns.
    void OnShortFrame(unsigned control, unsigned address) override
    {
        CRecordingLink::OnShortFrame(control, address);
        Record(std::string("state ") + StateName(CurrentState()));
        // 0x7B has the PRM, FCB and FCV bits set and function 11, traced as RQD2 when sent. For
        // address 05 the checksum is 7B + 05 = 80.
        TxShort(0x7B, address);
    }
    void OnLongFrame(unsigned control, unsigned address, const ByteVector& userData) override
    {
        CRecordingLink::OnLongFrame(control, address, userData);
        Record(std::string("state ") + StateName(CurrentState()));
        // Sends the received user data back unchanged, so the answer shows that the data is still
        // intact while the callback runs. For the single byte 10 from address 01 the checksum is
        // 53 + 01 + 10 = 64.
        TxLong(0x53, address, userData);
    }
};
} // namespace

// Qt Test runs a slot once for each row that the slot of the same name with the suffix _data has
// added. The test slots build their own links, so no row depends on an earlier one.
class TestTlsOsi2 : public QObject
{
    Q_OBJECT

private slots:
    void assembleOneChunk_data();
    void assembleOneChunk();
    // Shares the table of the one-chunk test, so a stream added there is also tried with its
    // chunks broken at other places.
    void assembleAnySplit_data() { assembleOneChunk_data(); }
    void assembleAnySplit();
    void stateAfterPrefix_data();
    void stateAfterPrefix();
    void transmit_data();
    void transmit();
    void namedFramesOfTheTests_data();
    void namedFramesOfTheTests();
    void txLongRefusesUnframeableLength_data();
    void txLongRefusesUnframeableLength();
    void txPassesOnTheResultOfTx();
    void txOnClosedPortFails();
    void callbacksMayTransmit();
    void functionNames_data();
    void functionNames();
    void stateNames_data();
    void stateNames();
};

// Each row pairs a stream in hex with the complete log it must produce. A good telegram gives its
// trace record first and then its callback. In the trace, prm, fcb and fcv are the bits 40, 20 and
// 10 of the control byte, and the name comes from its low four bits.
void TestTlsOsi2::assembleOneChunk_data()
{
    QTest::addColumn<QString>("stream");
    QTest::addColumn<Events>("expected");

    // The checksum is the sum of control and address, 0B + 05 = 10. Without user data the two data
    // bytes in the trace are 00.
    QTest::newRow("fixed length") << "10 0B 05 10 16"
                                  << Events{"trace 12 rx kind 1 00 00 prm 0 fcb 0 fcv 0 \"S1\" a 05 cs 10 []",
                                            "short 0B 05"};
    QTest::newRow("single character") << "E5" << Events{kAckTrace, "ack"};
    // The length counts control, address and user data, here 2 + 3 = 5. The checksum covers the
    // same bytes: 08 + 01 + 00 + 01 + AA = B4.
    QTest::newRow("variable length")
        << "68 05 05 68 08 01 00 01 AA B4 16"
        << Events{"trace 12 rx kind 0 00 01 prm 0 fcb 0 fcv 0 \"D\" a 01 cs B4 [00 01 AA]",
                  "long 08 01 [00 01 AA]"};
    QTest::newRow("two telegrams in one chunk")
        << "10 0B 05 10 16 68 05 05 68 08 01 00 01 AA B4 16"
        << Events{"trace 12 rx kind 1 00 00 prm 0 fcb 0 fcv 0 \"S1\" a 05 cs 10 []", "short 0B 05",
                  "trace 12 rx kind 0 00 01 prm 0 fcb 0 fcv 0 \"D\" a 01 cs B4 [00 01 AA]",
                  "long 08 01 [00 01 AA]"};
    QTest::newRow("ack between telegrams")
        << "E5 10 0B 05 10 16 E5"
        << Events{kAckTrace,     "ack",     "trace 12 rx kind 1 00 00 prm 0 fcb 0 fcv 0 \"S1\" a 05 cs 10 []",
                  "short 0B 05", kAckTrace, "ack"};
    QTest::newRow("E5 inside a telegram is data")
        << "68 04 04 68 08 01 E5 00 EE 16"
        << Events{"trace 12 rx kind 0 E5 00 prm 0 fcb 0 fcv 0 \"D\" a 01 cs EE [E5 00]",
                  "long 08 01 [E5 00]"};
    QTest::newRow("E5 as address") << "10 0B E5 F0 16"
                                   << Events{
                                          "trace 12 rx kind 1 00 00 prm 0 fcb 0 fcv 0 \"S1\" a E5 cs F0 []",
                                          "short 0B E5"};
    // A length-driven assembler must not look for start, end or ack characters inside the data.
    // The sum is 17C, of which the low byte 7C is sent.
    QTest::newRow("start and end characters inside user data")
        << "68 06 06 68 08 01 68 10 16 E5 7C 16"
        << Events{"trace 12 rx kind 0 68 10 prm 0 fcb 0 fcv 0 \"D\" a 01 cs 7C [68 10 16 E5]",
                  "long 08 01 [68 10 16 E5]"};
    QTest::newRow("start character as control")
        << "10 10 05 15 16"
        << Events{"trace 12 rx kind 1 00 00 prm 0 fcb 0 fcv 1 \"ANR1\" a 05 cs 15 []", "short 10 05"};
    // A length mismatch is reported but does not drop the telegram. The first length, 4, leaves
    // two data bytes, and 08 + 01 + 10 + 20 = 39 matches. Had the second length been used, 39
    // would have been taken as data.
    QTest::newRow("length mismatch delivered with the first length")
        << "68 04 05 68 08 01 10 20 39 16"
        << Events{kErr1, "trace 12 rx kind 0 10 20 prm 0 fcb 0 fcv 0 \"D\" a 01 cs 39 [10 20]",
                  "long 08 01 [10 20]"};
    QTest::newRow("shorter first length wins")
        << "68 03 04 68 08 01 10 19 16"
        << Events{kErr1, "trace 12 rx kind 0 10 00 prm 0 fcb 0 fcv 0 \"D\" a 01 cs 19 [10]",
                  "long 08 01 [10]"};
    QTest::newRow("wrong second start byte delivered")
        << "68 03 03 10 08 01 10 19 16"
        << Events{kErr2, "trace 12 rx kind 0 10 00 prm 0 fcb 0 fcv 0 \"D\" a 01 cs 19 [10]",
                  "long 08 01 [10]"};
    // The two header checks are independent: both errors are reported, in the order their bytes
    // arrive, and the telegram is still delivered.
    QTest::newRow("both header errors delivered")
        << "68 03 07 00 08 01 10 19 16"
        << Events{kErr1, kErr2, "trace 12 rx kind 0 10 00 prm 0 fcb 0 fcv 0 \"D\" a 01 cs 19 [10]",
                  "long 08 01 [10]"};
    // L = 2 leaves no room for user data, yet the assembler waits for a data byte after the
    // address. The 09, which would be the right checksum of 08 + 01, is taken as one byte too
    // many, ends the telegram, and leaves 16 to arrive in the idle state.
    QTest::newRow("L = 2") << "68 02 02 68 08 01 09 16" << Events{kErr3, OutOfSync("16")};
    QTest::newRow("L = 1") << "68 01 01 68 08 01 09 16" << Events{kErr3, OutOfSync("16")};
    QTest::newRow("L = 0") << "68 00 00 68 08 01 09 16" << Events{kErr3, OutOfSync("16")};
    // 0B + 05 is 10, not 11. Unlike a header error, a wrong checksum discards the telegram at
    // once, so its end byte is then reported as out of sync.
    QTest::newRow("wrong checksum, fixed") << "10 0B 05 11 16" << Events{kErr4, OutOfSync("16")};
    QTest::newRow("wrong checksum, variable")
        << "68 03 03 68 08 01 10 18 16" << Events{kErr4, OutOfSync("16")};
    QTest::newRow("end byte missing") << "10 0B 05 10 17 AA" << Events{kErr5, OutOfSync("AA")};
    // The first E5 stands where the end byte belongs and is swallowed with the failed telegram. It
    // is not looked at again as an acknowledgement; the second E5 is.
    QTest::newRow("bad end byte is consumed") << "10 0B 05 10 E5 E5" << Events{kErr5, kAckTrace, "ack"};
    QTest::newRow("noise before a telegram")
        << "00 FF 3F 16 0A 10 0B 05 10 16"
        << Events{OutOfSync("00"), OutOfSync("FF"),
                  OutOfSync("3F"), OutOfSync("16"),
                  OutOfSync("0A"), "trace 12 rx kind 1 00 00 prm 0 fcb 0 fcv 0 \"S1\" a 05 cs 10 []",
                  "short 0B 05"};
    QTest::newRow("resynchronised after a wrong checksum")
        << "10 0B 05 11 16 10 0B 05 10 16"
        << Events{kErr4, OutOfSync("16"), "trace 12 rx kind 1 00 00 prm 0 fcb 0 fcv 0 \"S1\" a 05 cs 10 []",
                  "short 0B 05"};
    // Control 49 has the PRM bit set and function 9. Received, it is named ANR2; the same byte is
    // named RQS when sent, as the transmit table shows.
    QTest::newRow("received names ignore PRM")
        << "10 49 01 4A 16"
        << Events{"trace 12 rx kind 1 00 00 prm 1 fcb 0 fcv 0 \"ANR2\" a 01 cs 4A []", "short 49 01"};
    // A function number without a name affects the trace text alone; the telegram still reaches
    // OnShortFrame.
    QTest::newRow("received function 3 is invalid")
        << "10 03 05 08 16"
        << Events{"trace 12 rx kind 1 00 00 prm 0 fcb 0 fcv 0 \"Invalid Function !\" a 05 cs 08 []",
                  "short 03 05"};
    // The top bit of the control byte shows in no trace flag and does not change the name, but the
    // callback gets the full 8B and the checksum includes it: 8B + 05 = 90.
    QTest::newRow("bit 7 passes through")
        << "10 8B 05 90 16"
        << Events{"trace 12 rx kind 1 00 00 prm 0 fcb 0 fcv 0 \"S1\" a 05 cs 90 []", "short 8B 05"};
    // Four times FF is 3FC, so the checksum is FC.
    QTest::newRow("checksum wraps, all bits set, broadcast")
        << "68 04 04 68 FF FF FF FF FC 16"
        << Events{"trace 12 rx kind 0 FF FF prm 1 fcb 1 fcv 1 \"TD1\" a FF cs FC [FF FF]",
                  "long FF FF [FF FF]"};
    QTest::newRow("ACD and DFC of a secondary")
        << "10 38 02 3A 16"
        << Events{"trace 12 rx kind 1 00 00 prm 0 fcb 1 fcv 1 \"D\" a 02 cs 3A []", "short 38 02"};
    // An incomplete telegram is neither delivered nor reported: the link waits for more bytes.
    QTest::newRow("cut-off telegram gives nothing") << "68 05 05 68 08 01 00" << Events{};

    // L = 255: 253 user-data bytes 00..FC.
    ByteVector data;
    // Starts with control 08 and address 01, which the checksum covers too. With 253 data bytes L
    // is 2 + 253 = 255, the largest value one length byte can hold. The sum comes to 31887, and
    // its low byte is 8F.
    unsigned sum = 0x08 + 0x01;
    for (unsigned i = 0; i < 253; ++i)
    {
        data.push_back(static_cast<std::uint8_t>(i));
        sum += i;
    }
    QTest::newRow("L = 255") << QString::fromStdString(Ft12::Answer(0x01, ToHex(data)))
                             << Events{CRecordingLink::TraceLine(12, kTraceReceived, 0, 0x00, 0x01, false,
                                                                 false, false, "D", 0x01, sum & 0xFF, data),
                                       "long 08 01 [" + ToHex(data) + "]"};
}

void TestTlsOsi2::assembleOneChunk()
{
    // The stream in one chunk gives exactly these callbacks, error texts and trace records, in order.
    QFETCH(QString, stream);
    QFETCH(Events, expected);
    const Events got = Feed(Hex(stream.toStdString()), {});
    // On failure both logs are printed in full, since a mismatch in a long list is hard to place
    // from a bare true or false.
    QVERIFY2(got == expected, ("got:" + Join(got) + "\nexpected:" + Join(expected)).c_str());
}

void TestTlsOsi2::assembleAnySplit()
{
    // Where the chunks break does not change the result (all partitions, or a wide sample if long).
    QFETCH(QString, stream);
    QFETCH(Events, expected);
    const ByteVector bytes = Hex(stream.toStdString());
    const std::size_t n = bytes.size();
    QVERIFY(n > 0);

    // Returns a bool instead of using QVERIFY itself, because that macro returns from the function
    // it stands in and would leave just the lambda, not the test. Callers wrap the result in
    // QVERIFY.
    auto check = [&](const std::vector<std::size_t>& boundaries)
    {
        const Events got = Feed(bytes, boundaries);
        if (got == expected)
            return true;
        std::string where;
        for (auto b : boundaries)
            where += " " + std::to_string(b);
        // QVERIFY prints no more than the failed expression, so the offsets that broke the
        // assembler are written out here.
        qWarning("breaks at:%s\ngot:%s", where.c_str(), Join(got).c_str());
        return false;
    };

    std::vector<std::size_t> all;
    // A break after every byte but the last: five bytes give 1, 2, 3, 4 and so five chunks of one
    // byte.
    for (std::size_t i = 1; i < n; ++i)
        all.push_back(i);
    QVERIFY(check(all)); // byte by byte

    // Up to 16 bytes there are at most 2^15 = 32768 ways to split the stream, few enough to try
    // them all. In this table the L = 255 row, with 261 bytes, is the one that goes on to the
    // sampling below.
    if (n <= 16)
    {
        // Bit i - 1 of the mask means a break before offset i. With five bytes, mask 0101 breaks
        // at 1 and 3 and gives chunks of 1, 2 and 2 bytes. Collecting the bits from low to high
        // yields the ascending order Feed needs.
        for (unsigned long mask = 0; mask < (1ul << (n - 1)); ++mask)
        {
            std::vector<std::size_t> boundaries;
            for (std::size_t i = 1; i < n; ++i)
                if (mask & (1ul << (i - 1)))
                    boundaries.push_back(i);
            QVERIFY(check(boundaries));
        }
        return;
    }
    // One break at each possible place, which covers every hand-over of assembler state between
    // two chunks.
    for (std::size_t i = 1; i < n; ++i)
        QVERIFY(check({i}));
    // Pairs of breaks, with the first kept within offsets 1 to 23. That range holds the whole
    // six-byte head and the start of the user data, while the second break moves through the rest
    // of the stream.
    for (std::size_t i = 1; i < n && i < 24; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            QVERIFY(check({i, j}));
    // Equal chunks, with a shorter last one where the size does not divide the length. For 261
    // bytes and size 17 the breaks run up to 255 and leave 6 bytes. Stopping at b < n avoids an
    // empty last chunk.
    for (std::size_t size = 2; size <= 17; ++size)
    {
        std::vector<std::size_t> boundaries;
        for (std::size_t b = size; b < n; b += size)
            boundaries.push_back(b);
        QVERIFY(check(boundaries));
    }
}

// The rows walk through a variable-length and then a fixed-length telegram byte by byte, followed
// by the error paths. The state is held as int, so the column needs no meta-type for the
// enumeration.
void TestTlsOsi2::stateAfterPrefix_data()
{
    QTest::addColumn<QString>("stream");
    QTest::addColumn<int>("state");

    QTest::newRow("nothing") << "" << int(CTlsOsi2::kStateIdle);
    QTest::newRow("68") << "68" << int(CTlsOsi2::kStateWaitFirstLength);
    QTest::newRow("68 L") << "68 05" << int(CTlsOsi2::kStateWaitSecondLength);
    QTest::newRow("68 L L") << "68 05 05" << int(CTlsOsi2::kStateWaitSecondStart);
    QTest::newRow("68 L L 68") << "68 05 05 68" << int(CTlsOsi2::kStateWaitControl);
    QTest::newRow("68 L L 68 C") << "68 05 05 68 08" << int(CTlsOsi2::kStateWaitAddress);
    // The assembler stays in this state until L - 2 data bytes have arrived. With L = 5 that is
    // three bytes, so it moves on to the checksum after AA.
    QTest::newRow("68 L L 68 C A") << "68 05 05 68 08 01" << int(CTlsOsi2::kStateWaitUserData);
    QTest::newRow("68 .. 2 of 3 data") << "68 05 05 68 08 01 00 01" << int(CTlsOsi2::kStateWaitUserData);
    QTest::newRow("68 .. all data") << "68 05 05 68 08 01 00 01 AA" << int(CTlsOsi2::kStateWaitChecksum);
    QTest::newRow("68 .. CS") << "68 05 05 68 08 01 00 01 AA B4" << int(CTlsOsi2::kStateWaitEnd);
    QTest::newRow("68 .. end") << "68 05 05 68 08 01 00 01 AA B4 16" << int(CTlsOsi2::kStateIdle);
    QTest::newRow("10") << "10" << int(CTlsOsi2::kStateWaitControl);
    QTest::newRow("10 C") << "10 0B" << int(CTlsOsi2::kStateWaitAddress);
    // Both telegram forms share the control and address states. They part here: a fixed-length
    // telegram has no user data and goes straight to its checksum.
    QTest::newRow("10 C A skips user data") << "10 0B 05" << int(CTlsOsi2::kStateWaitChecksum);
    QTest::newRow("10 C A CS") << "10 0B 05 10" << int(CTlsOsi2::kStateWaitEnd);
    QTest::newRow("E5") << "E5" << int(CTlsOsi2::kStateIdle);
    QTest::newRow("length mismatch goes on") << "68 05 04" << int(CTlsOsi2::kStateWaitSecondStart);
    QTest::newRow("bad second start goes on") << "68 05 05 00" << int(CTlsOsi2::kStateWaitControl);
    // L = 2 allows no user data, so the first byte after the address already ends the telegram.
    QTest::newRow("too much data back to idle") << "68 02 02 68 08 01 00" << int(CTlsOsi2::kStateIdle);
    QTest::newRow("bad checksum back to idle") << "10 0B 05 11" << int(CTlsOsi2::kStateIdle);
}

void TestTlsOsi2::stateAfterPrefix()
{
    // After each prefix of a telegram the assembler waits for the byte that comes next.
    QFETCH(QString, stream);
    QFETCH(int, state);
    CRecordingLink link;
    // The starting state is checked first, so a failure below can be put down to the bytes fed in.
    QCOMPARE(int(link.CurrentState()), int(CTlsOsi2::kStateIdle));
    ByteVector bytes = Hex(stream.toStdString());
    link.OnRxData(bytes);
    QCOMPARE(int(link.CurrentState()), state);
}

// Numeric cells carry the u suffix because Qt Test requires the type of a value to match its
// column exactly; a plain int in a uint column is rejected.
void TestTlsOsi2::transmit_data()
{
    QTest::addColumn<bool>("isLong");
    QTest::addColumn<uint>("control");
    QTest::addColumn<uint>("address");
    QTest::addColumn<QString>("userData");
    QTest::addColumn<QString>("trace");
    QTest::addColumn<QString>("frame");

    QTest::newRow("TxLong(0x53, 1, [00 01 AA])")
        << true << 0x53u << 0x01u << "00 01 AA"
        << "trace 12 tx kind 0 00 01 prm 1 fcb 0 fcv 1 \"D\" a 01 cs FF [00 01 AA]"
        << "68 05 05 68 53 01 00 01 AA FF 16";
    QTest::newRow("poll RQD3") << false << 0x78u << 0x05u << ""
                               << "trace 12 tx kind 1 00 00 prm 1 fcb 1 fcv 1 \"RQD3\" a 05 cs 7D []"
                               << "10 78 05 7D 16";
    QTest::newRow("status request RQS") << false << 0x49u << 0x01u << ""
                                        << "trace 12 tx kind 1 00 00 prm 1 fcb 0 fcv 0 \"RQS\" a 01 cs 4A []"
                                        << "10 49 01 4A 16";
    QTest::newRow("reset RES0") << false << 0x40u << 0x01u << ""
                                << "trace 12 tx kind 1 00 00 prm 1 fcb 0 fcv 0 \"RES0\" a 01 cs 41 []"
                                << "10 40 01 41 16";
    // The same number, 11, is named S1 in a received telegram. Control 5B has FCV set and FCB
    // clear.
    QTest::newRow("transmitted function 11 is RQD2")
        << false << 0x5Bu << 0x01u << ""
        << "trace 12 tx kind 1 00 00 prm 1 fcb 0 fcv 1 \"RQD2\" a 01 cs 5C []"
        << "10 5B 01 5C 16";
    // 49 + FF = 148, and the low byte 48 goes into both the trace and the frame.
    QTest::newRow("checksum wraps, broadcast")
        << false << 0x49u << 0xFFu << ""
        << "trace 12 tx kind 1 00 00 prm 1 fcb 0 fcv 0 \"RQS\" a FF cs 48 []"
        << "10 49 FF 48 16";
    // Sending does not filter by function: the trace says the name is invalid, and the frame goes
    // out all the same.
    QTest::newRow("transmitted function 5 is invalid")
        << false << 0x45u << 0x01u << ""
        << "trace 12 tx kind 1 00 00 prm 1 fcb 0 fcv 0 \"Invalid Function !\" a 01 cs 46 []"
        << "10 45 01 46 16";
    QTest::newRow("one user-data byte") << true << 0x73u << 0x02u << "3C"
                                        << "trace 12 tx kind 0 3C 00 prm 1 fcb 1 fcv 1 \"D\" a 02 cs B1 [3C]"
                                        << "68 03 03 68 73 02 3C B1 16";
    // 149 becomes 49 and 101 becomes 01 before the checksum is formed, so trace, frame and
    // checksum equal those of the RQS row.
    QTest::newRow("values wider than a byte keep their low byte")
        << false << 0x149u << 0x101u << ""
        << "trace 12 tx kind 1 00 00 prm 1 fcb 0 fcv 0 \"RQS\" a 01 cs 4A []"
        << "10 49 01 4A 16";

    ByteVector data(253, 0x11);
    // The longest user data TxLong accepts: 84 + 253 * 17 = 4385 in decimal, whose low byte is 21
    // hex.
    const unsigned cs = (0x53 + 0x01 + 253 * 0x11) & 0xFF;
    QTest::newRow("253 user-data bytes")
        << true << 0x53u << 0x01u << QString::fromStdString(ToHex(data))
        << QString::fromStdString(CRecordingLink::TraceLine(12, kTraceSent, 0, 0x11, 0x11, true, false, true,
                                                            "D", 0x01, cs, data))
        << QString::fromStdString(Ft12::UserData(false, 0x01, ToHex(data)));
}

void TestTlsOsi2::transmit()
{
    // TxShort/TxLong trace the telegram first and then hand exactly these bytes to Tx, once.
    QFETCH(bool, isLong);
    QFETCH(uint, control);
    QFETCH(uint, address);
    QFETCH(QString, userData);
    QFETCH(QString, trace);
    QFETCH(QString, frame);
    CRecordingLink link;
    const bool ok =
        isLong ? link.TxLong(control, address, Hex(userData.toStdString())) : link.TxShort(control, address);
    QVERIFY(ok);
    // Converting the frame text to bytes and back gives it the same formatting the recorder uses.
    // A second Tx call or a missing trace would change the number of lines and fail the
    // comparison.
    const Events expected{trace.toStdString(), "tx " + ToHex(Hex(frame.toStdString()))};
    const Events got = link.Events();
    QVERIFY2(got == expected, ("got:" + Join(got) + "\nexpected:" + Join(expected)).c_str());
}

void TestTlsOsi2::namedFramesOfTheTests_data()
{
    QTest::addColumn<QString>("named");
    QTest::addColumn<QString>("literal");
    QTest::addColumn<uint>("control");
    QTest::addColumn<uint>("address");
    QTest::addColumn<QString>("userData"); // empty: a fixed-length frame

    // The parameter types do the work of matching the columns: literals such as 0x49 become
    // unsigned here, and the std::string is turned into the QString its column needs.
    auto row = [](const char* name, const std::string& named, const char* literal, unsigned control,
                  unsigned address, const char* userData)
    { QTest::newRow(name) << QString::fromStdString(named) << literal << control << address << userData; };
    row("RQS", Ft12::RequestStatus(), "10 49 01 4A 16", 0x49, 1, "");
    row("RES0", Ft12::ResetLink(), "10 40 01 41 16", 0x40, 1, "");
    row("RQD3, FCB 0", Ft12::Poll(false), "10 58 01 59 16", 0x58, 1, "");
    row("RQD3, FCB 1", Ft12::Poll(true), "10 78 01 79 16", 0x78, 1, "");
    // 199 is C7, and 58 + C7 = 11F gives the checksum 1F.
    row("RQD3 to 199", Ft12::Poll(false, 199), "10 58 C7 1F 16", 0x58, 199, "");
    row("S1", Ft12::StatusOfLink(5), "10 0B 05 10 16", 0x0B, 5, "");
    row("D, FCB 0", Ft12::UserData(false, 1, "00 01 AA"), "68 05 05 68 53 01 00 01 AA FF 16", 0x53, 1,
        "00 01 AA");
    row("D, FCB 1", Ft12::UserData(true, 2, "3C"), "68 03 03 68 73 02 3C B1 16", 0x73, 2, "3C");
    // 74 + FF + FF + FF = 371, so the checksum is 71.
    row("DNR broadcast", Ft12::Broadcast(true, "FF FF"), "68 04 04 68 74 FF FF FF 71 16", 0x74, 0xFF,
        "FF FF");
    row("answer of the device", Ft12::Answer(1, "00 01 AA"), "68 05 05 68 08 01 00 01 AA B4 16", 0x08, 1,
        "00 01 AA");
}

void TestTlsOsi2::namedFramesOfTheTests()
{
    // The tests' named frames are these bytes, and the link sends the same for their control and address.
    QFETCH(QString, named);
    QFETCH(QString, literal);
    QFETCH(uint, control);
    QFETCH(uint, address);
    QFETCH(QString, userData);
    // Ties the frame helpers to literal bytes, so other tests can build on them without a shared
    // mistake in helper and link going unnoticed.
    QCOMPARE(named, literal);
    CRecordingLink link;
    QVERIFY(userData.isEmpty() ? link.TxShort(control, address)
                               : link.TxLong(control, address, Hex(userData.toStdString())));
    const Events got = link.Events();
    // One trace and one tx line are expected. A different count ends the test here, before the
    // index below could run past the end.
    QCOMPARE(got.size(), std::size_t(2));
    QCOMPARE(got[1], "tx " + literal.toStdString());
}

// The length byte counts two more than the user data. 253 bytes give 255, the limit; 254 would
// give 256, which does not fit in a byte. No data would give L = 2, which the receive side rejects
// as well.
void TestTlsOsi2::txLongRefusesUnframeableLength_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("no user data") << 0;
    QTest::newRow("254 bytes") << 254;
    QTest::newRow("300 bytes") << 300;
}

void TestTlsOsi2::txLongRefusesUnframeableLength()
{
    // User data the length indicator cannot describe is refused: false, no trace, nothing sent.
    QFETCH(int, length);
    CRecordingLink link;
    QVERIFY(!link.TxLong(0x53, 1, ByteVector(length, 0x22)));
    // An empty log shows that the length is checked before the telegram is traced.
    QVERIFY(link.Events().empty());
}

void TestTlsOsi2::txPassesOnTheResultOfTx()
{
    // A Tx that fails makes TxShort and TxLong fail, after the telegram was traced and handed over.
    CRecordingLink link;
    link.txResult = false;
    QVERIFY(!link.TxShort(0x49, 1));
    QVERIFY(!link.TxLong(0x53, 1, Hex("00 01 AA")));
    const Events got = link.Events();
    // Two calls leave a trace and a tx line each, so the frames stand at positions 1 and 3.
    QCOMPARE(got.size(), std::size_t(4));
    QCOMPARE(got[1], std::string("tx 10 49 01 4A 16"));
    QCOMPARE(got[3], std::string("tx 68 05 05 68 53 01 00 01 AA FF 16"));
}

void TestTlsOsi2::txOnClosedPortFails()
{
    // Through the real port, a link that was never opened sends nothing and says so.
    CRecordingLink link(false);
    // With capturing off, Tx goes on to CTlsOsi2::Tx and txResult plays no part; the false must
    // come from the port.
    QVERIFY(!link.TxShort(0x49, 1));
    QVERIFY(!link.TxLong(0x53, 1, Hex("00 01 AA")));
}

void TestTlsOsi2::callbacksMayTransmit()
{
    // A callback may transmit: it finds the assembler idle and the rest of the chunk still assembles.
    CAnsweringLink link;
    // Two telegrams and a stray 00 in one chunk. The 00 must still be reported as out of sync
    // after both callbacks have transmitted, which shows that sending did not disturb the position
    // in the chunk or the assembler state.
    ByteVector chunk = Hex("10 0B 05 10 16 68 03 03 68 08 01 10 19 16 00");
    link.OnRxData(chunk);
    const Events expected{
        "trace 12 rx kind 1 00 00 prm 0 fcb 0 fcv 0 \"S1\" a 05 cs 10 []",
        "short 0B 05",
        "state Idle",
        "trace 12 tx kind 1 00 00 prm 1 fcb 1 fcv 1 \"RQD2\" a 05 cs 80 []",
        "tx 10 7B 05 80 16",
        "trace 12 rx kind 0 10 00 prm 0 fcb 0 fcv 0 \"D\" a 01 cs 19 [10]",
        "long 08 01 [10]",
        "state Idle",
        "trace 12 tx kind 0 10 00 prm 1 fcb 0 fcv 1 \"D\" a 01 cs 64 [10]",
        "tx 68 03 03 68 53 01 10 64 16",
        OutOfSync("00"),
    };
    const Events got = link.Events();
    QVERIFY2(got == expected, ("got:" + Join(got) + "\nexpected:" + Join(expected)).c_str());
}

// Most numbers appear in both directions, because the two name tables differ: 3 is D when sent but
// invalid when received, and 8 is RQD3 when sent but D when received.
void TestTlsOsi2::functionNames_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<uint>("function");
    QTest::addColumn<QString>("name");

    QTest::newRow("received 11") << kTraceReceived << 11u << "S1";
    QTest::newRow("sent 11") << kTraceSent << 11u << "RQD2";
    QTest::newRow("received 3") << kTraceReceived << 3u << "Invalid Function !";
    QTest::newRow("sent 3") << kTraceSent << 3u << "D";
    QTest::newRow("received 8") << kTraceReceived << 8u << "D";
    QTest::newRow("sent 8") << kTraceSent << 8u << "RQD3";
    QTest::newRow("received 15") << kTraceReceived << 15u << "TD1";
    QTest::newRow("sent 15") << kTraceSent << 15u << "RQT";
    QTest::newRow("sent 2") << kTraceSent << 2u << "Invalid Function !";
    // 7B keeps its low four bits, 0B, which is function 11.
    QTest::newRow("control bits above the function are ignored") << kTraceSent << 0x7Bu << "RQD2";
}

void TestTlsOsi2::functionNames()
{
    // The function names depend on the direction, not on the PRM bit.
    QFETCH(int, direction);
    QFETCH(uint, function);
    QFETCH(QString, name);
    QCOMPARE(QString::fromLatin1(CTlsOsi2::FunctionName(direction, function)), name);
}

// The states are given as plain numbers, not enumerators, so the rows pin the numeric values
// together with the texts.
void TestTlsOsi2::stateNames_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "Idle";
    QTest::newRow("1") << 1 << "Wait first LEN byte";
    QTest::newRow("2") << 2 << "Wait repeated LEN byte";
    QTest::newRow("3") << 3 << "Wait reapeaded START byte";
    QTest::newRow("4") << 4 << "Wait COMMAND byte";
    QTest::newRow("5") << 5 << "Wait ADDRESS byte";
    QTest::newRow("6") << 6 << "More date expected";
    QTest::newRow("7") << 7 << "Wait CHECKSUM byte";
    QTest::newRow("8") << 8 << "Wait END byte";
    QTest::newRow("below range") << -1 << "";
    QTest::newRow("above range") << 9 << "";
}

void TestTlsOsi2::stateNames()
{
    // The state texts are the system's own, spelling included; values outside the machine have none.
    QFETCH(int, state);
    QFETCH(QString, name);
    QCOMPARE(QString::fromLatin1(CTlsOsi2::StateName(state)), name);
}

// Supplies main with a QCoreApplication, so the tests run without a display. The .moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTlsOsi2)
#include "tst_tlsosi2.moc"
