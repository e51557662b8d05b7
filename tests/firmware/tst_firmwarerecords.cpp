// S-record parsing of CFirmwareImage: record checks and their codes, line splitting, lenient
// hexadecimal reading, merging, alignment and the block cursor.

#include "firmware/image/firmwareimage.h"
#include "fwtestutil.h"
#include "tests/common/testutil.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <map>
#include <random>

namespace
{

// Feeds S-record text to CFirmwareImage and compares what comes out with a literal string or with
// a second calculation. Parse carries most of it: it sets the address mode, hands over the bytes,
// calls ParseRecords and turns segments or exception into one string, so that tables can hold both
// outcomes in one column. Slots ending in _data fill the rows that Qt Test passes to the slot of
// the same name. Tests build their own images, so nothing carries over between rows. kOk stands
// for "nothing thrown"; it is negative because 0 is a real error code.
constexpr int kOk = -1;

// Parses text in an address mode; returns the segments as text, or "code N: message".
std::string Parse(const std::string& text, int mode)
{
    // The mode has to be set before parsing, because it decides which record types are accepted
    // and where the address space ends.
    CFirmwareImage image;
    image.SetAddressMode(static_cast<std::uint8_t>(mode));
    image.SetFirmwareBytes(Bytes(text));
    // The image's own exception becomes part of the result, which lets a row expect a failure as
    // plain text. Any other exception type escapes from here.
    try
    {
        image.ParseRecords();
    }
    catch (const CFirmwareException& e)
    {
        return "code " + std::to_string(e.ErrorCode()) + ": " + e.what();
    }
    // Addresses come out with eight digits in both modes, while error messages for S2 use six.
    return SegmentsText(image.Segments(), 8);
}

// The literal route: a segment per record, then merge, align, merge.
std::string ParseLiterally(const std::vector<std::string>& lines, int mode)
{
    // Exceptions are not caught here, so the lines must be valid records of the mode and come
    // without line ends.
    CFirmwareImage image;
    image.SetAddressMode(static_cast<std::uint8_t>(mode));
    for (const std::string& line : lines)
    {
        image.CheckRecord(line);
        image.AddDataRecord(line);
    }
    // The first merge has to come before the alignment, otherwise padding would land between
    // touching records. The second is needed because padding can close a gap: three bytes at
    // 0x1000 gain an FF at 0x1003 and then touch a run at 0x1004.
    image.MergeSegments();
    image.AlignSegments();
    image.MergeSegments();
    return SegmentsText(image.Segments(), 8);
}

// Counts upwards from first, so a byte that ends up at the wrong place shows in the dump:
// Run(0x10, 3) is 10 11 12. Values wrap after 0xFF.
ByteVector Run(std::uint8_t first, std::size_t count)
{
    ByteVector out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// Walks the block cursor from the start and lists "address:size" pairs joined by commas, such as
// "00002000:32,00002020:8". The image is not const because the walk moves its cursor, which is
// left at the end.
std::string Blocks(CFirmwareImage& image, std::size_t maxBytes)
{
    std::string out;
    std::uint32_t address = 0;
    ByteVector data;
    image.Rewind();
    // Large enough for the longest entry: comma, eight address digits, colon, twenty size digits
    // and the closing zero make 31 characters.
    char buf[32];
    // The guard ends the walk after 10000 blocks, so a cursor that stops advancing gives a failed
    // comparison and not a hang.
    for (int guard = 0; guard < 10000 && image.NextBlock(address, data, maxBytes); ++guard)
    {
        std::snprintf(buf, sizeof buf, "%s%08X:%zu", out.empty() ? "" : ",", address, data.size());
        out += buf;
    }
    return out;
}

} // namespace

// Qt Test finds the tests through the private slots, so a new test must be declared there to run.
// The class is declared in a source file, which is why the moc output is included at the end.
class TestFirmwareRecords : public QObject
{
    Q_OBJECT

private slots:
    void checkRecord_data();
    void checkRecord();
    void parseRecords_data();
    void parseRecords();
    void anyRecordOrderGivesTheSameImage();
    void orderedFastPathMatchesLiteralRoute();
    void alignment_data();
    void alignment();
    void blocks_data();
    void blocks();
    void unalignedSegmentOf65BytesGives32_32_1();
    void exceptionMessagesJoinTheirValues();
    void lineEnds_data();
    void lineEnds();
    void rawFileOfManyPiecesGivesTheImageOfItsText_data();
    void rawFileOfManyPiecesGivesTheImageOfItsText();
};

// Rows hold a mode, one line and the expected code and message. Where a row aims at a late check,
// the rest of the line is kept valid, so that an earlier check does not answer first.
void TestFirmwareRecords::checkRecord_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    // The checksum is the complement of the low byte of the sum over count, address and data:
    // 05+00+10+00+AB is C0, which gives 3F.
    QTest::newRow("S2 one data byte") << 0 << "S205001000AB3F" << kOk << "";
    QTest::newRow("S2 lower-case digits") << 0 << "S205001000ab3f" << kOk << "";
    QTest::newRow("S3 in mode 1") << 1 << "S30700010000AABB92" << kOk << "";
    // The mode picks a pair of types: S2 with S8 in mode 0, S3 with S7 in mode 1. S0 passes in
    // both, S1 and S9 in neither.
    QTest::newRow("S3 in mode 0") << 0 << "S30700010000AABB92" << 8
                                  << "Records of type 'S3' are not supported";
    QTest::newRow("S2 in mode 1") << 1 << "S205001000AB3F" << 8 << "Records of type 'S2' are not supported";
    QTest::newRow("S8 end in mode 0") << 0 << "S804001000EB" << kOk << "";
    QTest::newRow("S7 end in mode 1") << 1 << "S70500010000F9" << kOk << "";
    QTest::newRow("S8 end in mode 1") << 1 << "S804001000EB" << 8 << "Records of type 'S8' are not supported";
    QTest::newRow("S7 end in mode 0")
        << 0 << "S70500010000F9" << 8 << "Records of type 'S7' are not supported";
    QTest::newRow("S0 header mode 0") << 0 << "S0030000FC" << kOk << "";
    QTest::newRow("S0 header mode 1") << 1 << "S0030000FC" << kOk << "";
    QTest::newRow("S1 mode 0") << 0 << "S1051000AB3F" << 8 << "Records of type 'S1' are not supported";
    QTest::newRow("S1 mode 1") << 1 << "S1051000AB3F" << 8 << "Records of type 'S1' are not supported";
    QTest::newRow("S9 mode 0") << 0 << "S9030000FC" << 8 << "Records of type 'S9' are not supported";
    QTest::newRow("lower-case type") << 0 << "s205001000AB3F" << 8
                                     << "Records of type 's2' are not supported";
    // The type is the first two characters as they stand, with no trimming, so the message quotes
    // a blank and the S.
    QTest::newRow("leading blank") << 0 << " S205001000AB3F" << 8 << "Records of type ' S' are not supported";
    QTest::newRow("one character S") << 0 << "S" << 8 << "Records of type 'S' are not supported";
    QTest::newRow("other format") << 0 << ":10010000" << 8 << "Records of type ':1' are not supported";
    // Type and count take four characters. With the type accepted but fewer than four present, the
    // size is refused before the count is read.
    QTest::newRow("only S2") << 0 << "S2" << 9 << "Record has illegal size (2)";
    QTest::newRow("S2 and one digit") << 0 << "S20" << 9 << "Record has illegal size (3)";
    QTest::newRow("empty line") << 0 << "" << kOk << "";
    QTest::newRow("count unreadable") << 0 << "S2ZZ001000AB3F" << 10 << "Record has illegal byte counter";
    // The count " 5" reads as 5, since hexadecimal pairs may start with white space.
    QTest::newRow("count with leading blank") << 0 << "S2 5001000AB3F" << kOk << "";
    QTest::newRow("count too large")
        << 0 << "S206001000AB3F" << 11
        << "Records byte-count does not correspond to the number of bytes in the record";
    // A count of 5 needs 4 + 2 * 5 = 14 characters and this line has 13, so the length check fails
    // before any digit pair is read.
    QTest::newRow("odd number of digits")
        << 0 << "S205001000AB3" << 11
        << "Records byte-count does not correspond to the number of bytes in the record";
    QTest::newRow("trailing blank")
        << 0 << "S205001000AB3F " << 11
        << "Records byte-count does not correspond to the number of bytes in the record";
    // "-1" is readable as a number, so this is not the unreadable counter of code 10. It fails
    // because it cannot match the zero bytes that follow.
    QTest::newRow("negative count")
        << 0 << "S2-1" << 11 << "Records byte-count does not correspond to the number of bytes in the record";
    // CheckRecord takes its argument as one record and does not split it: 29 characters stand
    // against the 14 that the count asks for.
    QTest::newRow("line feed inside")
        << 0 << "S205001000AB3F\nS205001000AB3F" << 11
        << "Records byte-count does not correspond to the number of bytes in the record";
    QTest::newRow("data group unreadable")
        << 0 << "S205001000GG3F" << 12 << "Record has illegal binary data value";
    // A sign or a blank needs a digit within the same pair. The 3 that follows belongs to the next
    // pair and does not help.
    QTest::newRow("sign without digit")
        << 0 << "S205001000+ 3F" << 12 << "Record has illegal binary data value";
    QTest::newRow("x without digit") << 0 << "S205001000x13F" << 12 << "Record has illegal binary data value";
    QTest::newRow("last two changed") << 0 << "S205001000AB30" << 13 << "Record has wrong checksum";
    QTest::newRow("checksum off by one") << 0 << "S205001000AB3E" << 13 << "Record has wrong checksum";
    // "AG" reads as 0A because reading stops at the first character that is no digit. The sum is
    // then 1F and the checksum would have to be E0, so the error is 13 and not 12.
    QTest::newRow("digit then junk is read") << 0 << "S205001000AG3F" << 13 << "Record has wrong checksum";
    // The length fits a count of zero, but there is no checksum byte, and a sum of 00 is not the
    // FF that a valid record adds up to.
    QTest::newRow("S000 sums to zero") << 0 << "S000" << 13 << "Record has wrong checksum";
    QTest::newRow("blank then digit") << 0 << "S205001000 BDF" << kOk << "";
    QTest::newRow("tab then digit") << 0 << "S205001000\tBDF" << kOk << "";
    // "-1" is cut to the byte FF: 05+10+FF is 0x114, the low byte 14 has the complement EB.
    QTest::newRow("minus one") << 0 << "S205001000-1EB" << kOk << "";
    QTest::newRow("plus sign") << 0 << "S205001000+AE0" << kOk << "";
    // "0x" without a digit after it reads as zero, so the sum is 15 and the checksum EA.
    QTest::newRow("0x reads zero") << 0 << "S2050010000xEA" << kOk << "";
    // Count and checksum are right here (03+00+10 is 13, complement EC). What fails is the room
    // for a three-byte address, which takes at least 12 characters.
    QTest::newRow("S2 without address room") << 0 << "S2030010EC" << 9 << "Record has illegal size (10)";
    // A four-byte address needs at least 14 characters, so 12 are too few even though the same
    // length is enough for S2.
    QTest::newRow("S3 without address room") << 1 << "S304000100FA" << 9 << "Record has illegal size (12)";
    QTest::newRow("S2 address only") << 0 << "S204001000EB" << kOk << "";
    // The room for an address is demanded of data records; an end record with nothing but its
    // checksum passes.
    QTest::newRow("short S8 is no data record") << 0 << "S801FE" << kOk << "";
    // Data must end at or below the last address of the mode (0xFFFFFF for S2, 0xFFFFFFFF for S3).
    const auto beyond = [](int mode, std::uint32_t address, std::size_t size)
    { return QString::fromStdString(Record(mode ? '3' : '2', address, ByteVector(size, 0x5A))); };
    // 0xFFFFFFE0 + 32 is exactly 2^32, which does not fit 32 bits, yet the last byte sits at
    // 0xFFFFFFFF and is valid. An end address calculated in 32 bits would wrap to 0 here.
    QTest::newRow("S3 ends at the top") << 1 << beyond(1, 0xFFFFFFE0, 32) << kOk << "";
    QTest::newRow("S3 runs past the top") << 1 << beyond(1, 0xFFFFFFE0, 64) << 15
                                          << "Record data beyond the address space at address 0xFFFFFFE0";
    QTest::newRow("S3 last byte") << 1 << beyond(1, 0xFFFFFFFF, 1) << kOk << "";
    QTest::newRow("S3 one byte past") << 1 << beyond(1, 0xFFFFFFFF, 2) << 15
                                      << "Record data beyond the address space at address 0xFFFFFFFF";
    QTest::newRow("S2 ends at the top") << 0 << beyond(0, 0xFFFFF0, 16) << kOk << "";
    // The message gives the record's start address, not the first address beyond the top, and S2
    // addresses are printed with six digits.
    QTest::newRow("S2 runs past the top")
        << 0 << beyond(0, 0xFFFFF0, 48) << 15 << "Record data beyond the address space at address 0xFFFFF0";
    // Without data nothing is written, so even the highest address is in range.
    QTest::newRow("S2 address only at the top") << 0 << beyond(0, 0xFFFFFF, 0) << kOk << "";
}

void TestFirmwareRecords::checkRecord()
{
    // CheckRecord accepts exactly the valid records of the mode and raises the first failing check's code.
    QFETCH(int, mode);
    QFETCH(QString, line);
    QFETCH(int, code);
    QFETCH(QString, message);

    CFirmwareImage image;
    image.SetAddressMode(static_cast<std::uint8_t>(mode));
    int raised = kOk;
    QString text;
    try
    {
        image.CheckRecord(line.toStdString());
    }
    catch (const CFirmwareException& e)
    {
        raised = static_cast<int>(e.ErrorCode());
        text = QString::fromStdString(e.Message());
    }
    QCOMPARE(raised, code);
    QCOMPARE(text, message);
}

// Expected texts list the segments in address order, joined by semicolons, or give the code and
// message of the refusal.
void TestFirmwareRecords::parseRecords_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // The record a covers 0x1000 to 0x1003 and b covers 0x1004 to 0x1007, so the two together must
    // come out as the single segment in eight.
    const std::string a = "S20800100001020304DD";
    const std::string b = "S20800100405060708C9";
    const std::string eight = "00001000:01 02 03 04 05 06 07 08";
    const std::string cr = "\r", crlf = "\r\n";

    // A single byte has an odd size, so an FF follows it at 0x1001.
    QTest::newRow("one byte padded") << 0 << "S205001000AB3F\r\n"
                                     << "00001000:AB FF";
    QTest::newRow("two contiguous CR LF")
        << 0 << QString::fromStdString(a + crlf + b + crlf) << QString::fromStdString(eight);
    QTest::newRow("two contiguous CR only")
        << 0 << QString::fromStdString(a + cr + b + cr) << QString::fromStdString(eight);
    QTest::newRow("last line without end")
        << 0 << QString::fromStdString(a + crlf + b) << QString::fromStdString(eight);
    QTest::newRow("mixed line ends") << 0 << QString::fromStdString(a + cr + b + crlf)
                                     << QString::fromStdString(eight);
    QTest::newRow("reversed order") << 0 << QString::fromStdString(b + crlf + a + crlf)
                                    << QString::fromStdString(eight);
    QTest::newRow("LF only") << 0 << QString::fromStdString(a + "\n" + b + "\n")
                             << QString::fromStdString(eight);
    QTest::newRow("single record LF only") << 0 << "S205001000AB3F\n"
                                           << "00001000:AB FF";
    // CR LF counts as one end in that order alone. Reversed, it leaves an empty line between the
    // two records, which is skipped.
    QTest::newRow("LF CR is two line ends")
        << 0 << QString::fromStdString(a + "\n\r" + b) << QString::fromStdString(eight);
    QTest::newRow("CR CR LF is two line ends")
        << 0 << QString::fromStdString(a + "\r\r\n" + b) << QString::fromStdString(eight);
    // The blank stays part of the line and makes it 21 characters long where the count asks for
    // 20.
    QTest::newRow("blank before LF is kept")
        << 0 << QString::fromStdString(a + " \n" + b)
        << "code 11: Records byte-count does not correspond to the number of bytes in the record";
    // A line holding just a tab is not empty, so it is checked as a record and fails on its type.
    QTest::newRow("tab line between LF ends")
        << 0 << QString::fromStdString(a + "\n\t\n" + b) << "code 8: Records of type '\t' are not supported";
    QTest::newRow("bad record after LF")
        << 0 << QString::fromStdString(a + "\n" + "S205001000AB30\n") << "code 13: Record has wrong checksum";
    QTest::newRow("empty lines between")
        << 0 << QString::fromStdString(a + "\r\n\r\n\r" + b) << QString::fromStdString(eight);
    QTest::newRow("lower-case type") << 0 << "s205001000ab3f"
                                     << "code 8: Records of type 's2' are not supported";
    QTest::newRow("lower-case data digits") << 0 << "S205001000ab3f\r\n"
                                            << "00001000:AB FF";
    QTest::newRow("leading blank line") << 0 << " S205001000AB3F\r\n"
                                        << "code 8: Records of type ' S' are not supported";
    // Header and end records pass the checks but add no segment, so nothing appears at the
    // header's address 0.
    QTest::newRow("header data end") << 0 << "S0030000FC\r\nS205001000AB3F\r\nS804001000EB\r\n"
                                     << "00001000:AB FF";
    QTest::newRow("S3 mode 1") << 1 << "S0030000FC\r\nS30700010000AABB92\r\nS70500010000F9\r\n"
                               << "00010000:AA BB";
    QTest::newRow("S3 mode 0") << 0 << "S30700010000AABB92\r\n"
                               << "code 8: Records of type 'S3' are not supported";
    QTest::newRow("nothing") << 0 << ""
                             << "";
    QTest::newRow("header only") << 0 << "S0030000FC\r\n"
                                 << "";
    // The exception ends the parse, and Parse then reports the error without the segments of the
    // good record before it.
    QTest::newRow("bad record after good") << 0 << QString::fromStdString(a + crlf + "S205001000AB30\r\n")
                                           << "code 13: Record has wrong checksum";
    QTest::newRow("blank then digit") << 0 << "S205001000 BDF"
                                      << "00001000:0B FF";
    // The first FF is the data byte read from "-1", the second is padding.
    QTest::newRow("minus one is FF") << 0 << "S205001000-1EB"
                                     << "00001000:FF FF";
    QTest::newRow("plus sign") << 0 << "S205001000+AE0"
                               << "00001000:0A FF";
    QTest::newRow("0x is zero") << 0 << "S2050010000xEA"
                                << "00001000:00 FF";
    QTest::newRow("digit then blank") << 0 << "S205001000A E0"
                                      << "00001000:0A FF";
    // The address field is read as one number of six characters, so "0x1000" is 0x1000. The
    // checksum goes by pairs, where "0x" is 0 and the sum stays C0.
    QTest::newRow("address with 0x") << 0 << "S2050x1000AB3F"
                                     << "00001000:AB FF";
    QTest::newRow("address with leading blank") << 0 << "S205 01000AB3F"
                                                << "00001000:AB FF";
    // The address "00 100" stops at the blank and gives 0, while the pairs for the checksum read
    // 00, 01 and 00: 05+01+AB is B1, complement 4E. Address and checksum thus see the same
    // characters differently.
    QTest::newRow("address stops at blank") << 0 << "S20500 100AB4E"
                                            << "00000000:AB FF";
    QTest::newRow("S3 full 32-bit address")
        << 1 << QString::fromStdString(Record('3', 0xFFFFFFFE, {1, 2})) << "FFFFFFFE:01 02";
    // The upper record ends at 2^32, which is 0 in 32 bits. Merging on a wrapped end address would
    // join it to the record at 0.
    QTest::newRow("no merge across 32-bit wrap")
        << 1 << QString::fromStdString(Lines({Record('3', 0xFFFFFFFE, {1, 2}), Record('3', 0, {3, 4})}))
        << "00000000:03 04;FFFFFFFE:01 02";
    QTest::newRow("S3 past the top after good records")
        << 1
        << QString::fromStdString(
               Lines({Record('3', 0x1000, {1, 2}), Record('3', 0xFFFFFFE0, ByteVector(64, 7))}))
        << "code 15: Record data beyond the address space at address 0xFFFFFFE0";
    // The bad record comes first and the addresses run backwards, so the refusal must not depend
    // on sorted input.
    QTest::newRow("S2 past the top, out of order")
        << 0
        << QString::fromStdString(
               Lines({Record('2', 0xFFFFF0, ByteVector(48, 7)), Record('2', 0x10, {1, 2})}))
        << "code 15: Record data beyond the address space at address 0xFFFFF0";
    // A lone record without data stays as a segment of size zero, unpadded.
    QTest::newRow("address only record") << 0 << "S204001000EB\r\n"
                                         << "00001000:";
    // With more than one segment, the merging drops those without data, even if that leaves none.
    QTest::newRow("two address only records leave nothing") << 0 << "S204001000EB\r\nS204001000EB\r\n"
                                                            << "";
    QTest::newRow("empty records dropped beside data")
        << 0
        << QString::fromStdString(
               Lines({Record('2', 0x3000, {}), Record('2', 0x1000, {1, 2}), Record('2', 0x2000, {})}))
        << "00001000:01 02";
    // Both runs are already even, so no padding reaches into the hole at 0x1002 and 0x1003.
    QTest::newRow("gap stays") << 0
                               << QString::fromStdString(
                                      Lines({Record('2', 0x1000, {1, 2}), Record('2', 0x1004, {3, 4})}))
                               << "00001000:01 02;00001004:03 04";
    QTest::newRow("overlapping records are refused at the first address written twice")
        << 0
        << QString::fromStdString(
               Lines({Record('2', 0x1000, ByteVector(32, 1)), Record('2', 0x1010, ByteVector(32, 2))}))
        << "code 16: Records overlap: address 0x001010 is written twice";
    QTest::newRow("one address twice")
        << 0 << QString::fromStdString(Lines({Record('2', 0x1000, {1}), Record('2', 0x1000, {2})}))
        << "code 16: Records overlap: address 0x001000 is written twice";
    // Records A 0..16 and B 16..32 in order, then E 8..16 inside A.
    QTest::newRow("late record inside an earlier one")
        << 0
        << QString::fromStdString(Lines(
               {Record('2', 0, Run(0x10, 16)), Record('2', 16, Run(0x20, 16)), Record('2', 8, Run(0x80, 8))}))
        << "code 16: Records overlap: address 0x000008 is written twice";
    // The second record has 17 bytes and so reaches 0x20000010, the first byte of the record
    // before it. One shared byte is enough.
    QTest::newRow("S3 overlap out of order")
        << 1
        << QString::fromStdString(Lines(
               {Record('3', 0x20000010, ByteVector(16, 1)), Record('3', 0x20000000, ByteVector(17, 2))}))
        << "code 16: Records overlap: address 0x20000010 is written twice";
    QTest::newRow("touching records are no overlap")
        << 0 << QString::fromStdString(Lines({Record('2', 0x1002, {3, 4}), Record('2', 0x1000, {1, 2})}))
        << "00001000:01 02 03 04";
    // The address lies within written data, but a record without bytes writes nothing twice.
    QTest::newRow("an empty record at a written address is no overlap")
        << 0 << QString::fromStdString(Lines({Record('2', 0x1000, {1, 2, 3, 4}), Record('2', 0x1002, {})}))
        << "00001000:01 02 03 04";
    // The empty record splits the first merge; the merge after alignment joins the run again.
    QTest::newRow("empty record inside a run is dropped")
        << 0
        << QString::fromStdString(
               Lines({Record('2', 0, Run(0, 16)), Record('2', 8, {}), Record('2', 16, Run(16, 2))}))
        << QString::fromStdString("00000000:" + ToHex(Run(0, 18)));
}

void TestFirmwareRecords::parseRecords()
{
    // ParseRecords ends lines at CR LF, LF or CR, reads hex leniently and yields the sorted, merged, padded
    // segments.
    QFETCH(int, mode);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(Parse(text.toStdString(), mode)), expected);
}

void TestFirmwareRecords::anyRecordOrderGivesTheSameImage()
{
    // Every permutation of a set of records (contiguous, gapped, odd) gives the image of the sorted file.
    std::vector<std::string> records = {
        Record('2', 0x1000, Run(0x00, 16)), Record('2', 0x1010, Run(0x10, 16)),
        Record('2', 0x1020, Run(0x20, 3)),  Record('2', 0x1024, Run(0x30, 2)),
        Record('2', 0x2001, Run(0x40, 5)),  Record('2', 0x2006, Run(0x50, 1)),
    };
    std::sort(records.begin(), records.end());
    const std::string expected = Parse(Lines(records), 0);
    // Parse reports errors as text, so two equal errors would compare as equal images. This rules
    // that out.
    QVERIFY(expected.find("code") == std::string::npos);
    // The expected image is itself pinned to a literal. The FF after 22 fills 0x1023 and joins the
    // record at 0x1024; the run at 0x2001 to 0x2006 is padded at both ends.
    QCOMPARE(QString::fromStdString(expected),
             QString::fromStdString("00001000:" + ToHex(Run(0x00, 32)) + " 20 21 22 FF 30 31;00002000:FF " +
                                    ToHex(Run(0x40, 5)) + " 50 FF"));
    // Indexes are permuted, not records. They must start in ascending order, since
    // next_permutation returns false after the last ordering and does not visit those before its
    // start.
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    int permutations = 0;
    do
    {
        std::vector<std::string> shuffled;
        for (std::size_t i : order)
            shuffled.push_back(records[i]);
        const std::string got = Parse(Lines(shuffled), 0);
        if (got != expected)
            QFAIL(qPrintable(QString("order %1 gave %2").arg(permutations).arg(QString::fromStdString(got))));
        ++permutations;
    } while (std::next_permutation(order.begin(), order.end()));
    // Six records have 6! = 720 orders; a smaller count would mean that some were skipped.
    QCOMPARE(permutations, 720);
}

void TestFirmwareRecords::orderedFastPathMatchesLiteralRoute()
{
    // On random record sets (ordered, shuffled, overlapping, empty, odd) ParseRecords equals the literal
    // route, or refuses the set where two records' data share an address (at the lowest such address).
    std::mt19937 random(20240501);
    for (int round = 0; round < 400; ++round)
    {
        // Modes alternate and every third round is shuffled, so both modes meet ordered and
        // shuffled sets.
        const int mode = round % 2;
        const char type = mode ? '3' : '2';
        std::vector<std::string> lines;
        // Small addresses make collisions frequent and keep the data far below the top of either
        // address space, so code 15 cannot interfere.
        std::uint32_t address = static_cast<std::uint32_t>(random() % 64);
        const int count = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i)
        {
            // Sizes from 0 to 5 bring in empty records and odd ends.
            const std::size_t size = random() % 6;
            ByteVector data(size);
            for (auto& byte : data)
                byte = static_cast<std::uint8_t>(random());
            lines.push_back(Record(type, address, data));
            // Moves the start address for the next record; the record just added is not affected.
            switch (random() % 4)
            {
            case 0:
                address += static_cast<std::uint32_t>(size);
                break; // contiguous
            case 1:
                address += static_cast<std::uint32_t>(size + random() % 3);
                break; // small gap
            case 2:
                // The step back is at most 3 and is capped at the address itself, so it cannot
                // wrap below zero: from 2, a step of 3 goes to 0.
                address -= std::min<std::uint32_t>(address, random() % 4);
                break; // overlap
            default:
                address = static_cast<std::uint32_t>(random() % 64);
                break; // anywhere
            }
        }
        if (round % 3 == 0)
            std::shuffle(lines.begin(), lines.end(), random);
        const std::string fast = Parse(Lines(lines), mode);
        // Calculated for overlapping sets too, and replaced further down when an address turns out
        // to be written twice.
        std::string literal = ParseLiterally(lines, mode);
        // Every byte each record writes, counted: the lowest address written twice refuses the set.
        std::map<std::uint32_t, int> written;
        for (const std::string& line : lines)
        {
            // A separate image per record keeps its segment unmerged and unpadded, so padding is
            // not counted as a write.
            CFirmwareImage one;
            one.SetAddressMode(static_cast<std::uint8_t>(mode));
            one.AddDataRecord(line);
            for (const auto& segment : one.Segments())
                for (std::size_t i = 0; i < segment->data.size(); ++i)
                    ++written[segment->address + static_cast<std::uint32_t>(i)];
        }
        // The map runs in ascending order, so the first count above one belongs to the lowest
        // shared address and the search can stop there.
        for (const auto& [address, count] : written)
        {
            if (count > 1)
            {
                char digits[16];
                // Six digits for S2 and eight for S3, as in the message being compared.
                std::snprintf(digits, sizeof digits, mode ? "%08X" : "%06X", address);
                literal = std::string("code 16: Records overlap: address 0x") + digits + " is written twice";
                break;
            }
        }
        // The message carries the round, the records and both results, so that a failing set can
        // be copied into a table row.
        if (fast != literal)
            QFAIL(qPrintable(QString::fromStdString("round " + std::to_string(round) + "\n" +
                                                    Lines(lines, "\n") + "fast:    " + fast +
                                                    "\nliteral: " + literal)));
    }
}

void TestFirmwareRecords::alignment_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Takes the records as a list and joins them into a file text; the rows use S2 records because
    // the test parses in mode 0.
    auto row = [](const char* name, std::vector<std::string> records, const char* expected)
    { QTest::newRow(name) << QString::fromStdString(Lines(records)) << expected; };
    row("even start even size", {Record('2', 0x1000, {1, 2})}, "00001000:01 02");
    row("even start odd size", {Record('2', 0x1000, {1, 2, 3})}, "00001000:01 02 03 FF");
    // An odd start moves down by one with an FF in front. 0x1001 to 0x1003 thus becomes four bytes
    // from 0x1000, and no padding is needed at the end.
    row("odd start odd size widens down", {Record('2', 0x1001, {1, 2, 3})}, "00001000:FF 01 02 03");
    row("odd start even size pads both ends", {Record('2', 0x1001, {1, 2})}, "00001000:FF 01 02 FF");
    row("odd start one byte", {Record('2', 0x1001, {7})}, "00001000:FF 07");
    row("padding joins the next run", {Record('2', 0x1000, {1, 2, 3}), Record('2', 0x1004, {4, 5})},
        "00001000:01 02 03 FF 04 05");
    // The first run is padded at 0x1003 and the second at 0x1004, so a gap of two bytes closes
    // completely.
    row("both paddings join", {Record('2', 0x1000, {1, 2, 3}), Record('2', 0x1005, {6})},
        "00001000:01 02 03 FF FF 06");
    // Padding each record before merging would put an FF at 0x1003 behind the second record, where
    // the third has its data.
    row("padding only at run ends",
        {Record('2', 0x1001, {1}), Record('2', 0x1002, {2}), Record('2', 0x1003, {3})},
        "00001000:FF 01 02 03");
    // Padding fills 0x1003, but 0x1004 is even and the next run starts at 0x1006, so two addresses
    // stay unwritten.
    row("two byte gap stays", {Record('2', 0x1000, {1, 2, 3}), Record('2', 0x1006, {6, 7})},
        "00001000:01 02 03 FF;00001006:06 07");
    row("empty segment alone is not padded", {Record('2', 0x1001, {})}, "00001001:");
}

void TestFirmwareRecords::alignment()
{
    // Every segment ends up on an even start with an even size; each data byte keeps its own address.
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(Parse(text.toStdString(), 0)), expected);
}

void TestFirmwareRecords::blocks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("totalSize");

    // Four records of 16 bytes and one of a single byte make a run of 65 bytes from 0x1000.
    std::vector<std::string> sixtyFive;
    for (int i = 0; i < 4; ++i)
        sixtyFive.push_back(Record('2', 0x1000 + 16 * i, Run(static_cast<std::uint8_t>(16 * i), 16)));
    sixtyFive.push_back(Record('2', 0x1040, {0x40}));
    // Alignment adds one FF, so the last block has 2 bytes and the total is 66.
    QTest::newRow("65 bytes padded to 66")
        << QString::fromStdString(Lines(sixtyFive)) << 32 << "00001000:32,00001020:32,00001040:2" << 66;
    // The 8 bytes left of the first segment are not filled up from the second one, which starts a
    // block of its own.
    QTest::newRow("40 and 10 bytes") << QString::fromStdString(Lines({Record('2', 0x2000, Run(0, 40)),
                                                                      Record('2', 0x3000, Run(0, 10))}))
                                     << 32 << "00002000:32,00002020:8,00003000:10" << 50;
    // A segment that divides evenly must not be followed by an empty block.
    QTest::newRow("exactly 32") << QString::fromStdString(Lines({Record('2', 0x2000, Run(0, 32))})) << 32
                                << "00002000:32" << 32;
    QTest::newRow("64 in two") << QString::fromStdString(Lines(
                                      {Record('2', 0x2000, Run(0, 32)), Record('2', 0x2020, Run(0, 32))}))
                               << 32 << "00002000:32,00002020:32" << 64;
    QTest::newRow("small maximum") << QString::fromStdString(Lines({Record('2', 0x10, Run(0, 6))})) << 4
                                   << "00000010:4,00000014:2" << 6;
    // A maximum of zero cannot make progress, so the cursor must report the end at once although
    // the image holds 6 bytes.
    QTest::newRow("zero maximum gives nothing")
        << QString::fromStdString(Lines({Record('2', 0x10, Run(0, 6))})) << 0 << "" << 6;
    QTest::newRow("empty image") << "" << 32 << "" << 0;
}

void TestFirmwareRecords::blocks()
{
    // NextBlock cuts each segment into blocks of at most maxBytes, never across segments, and Rewind
    // restarts.
    QFETCH(QString, text);
    QFETCH(int, maxBytes);
    QFETCH(QString, expected);
    QFETCH(int, totalSize);

    CFirmwareImage image;
    image.SetAddressMode(0);
    image.SetFirmwareBytes(Bytes(text.toStdString()));
    image.ParseRecords();
    // The total counts padding as well, since it is taken after ParseRecords has aligned the
    // segments.
    QCOMPARE(static_cast<int>(image.TotalSize()), totalSize);
    QCOMPARE(QString::fromStdString(Blocks(image, static_cast<std::size_t>(maxBytes))), expected);
    // Walking again after Rewind gives the same blocks, and the bytes match the segments.
    QCOMPARE(QString::fromStdString(Blocks(image, static_cast<std::size_t>(maxBytes))), expected);
    // Blocks has left the cursor at the end, so the walk over the bytes needs its own restart.
    image.Rewind();
    std::uint32_t address = 0;
    ByteVector data;
    ByteVector joined;
    while (maxBytes > 0 && image.NextBlock(address, data, static_cast<std::size_t>(maxBytes)))
        joined.insert(joined.end(), data.begin(), data.end());
    ByteVector all;
    for (const auto& segment : image.Segments())
        all.insert(all.end(), segment->data.begin(), segment->data.end());
    // The row with maximum zero yields no blocks while the segments do hold bytes, so comparing
    // the two would fail there.
    if (maxBytes > 0)
    {
        QCOMPARE(joined, all);
        // Asking again after the end must keep giving false and not start over.
        QVERIFY(!image.NextBlock(address, data, static_cast<std::size_t>(maxBytes)));
    }
}

void TestFirmwareRecords::unalignedSegmentOf65BytesGives32_32_1()
{
    // A segment of 65 bytes (merged, not aligned) is sent as 32, 32 and 1 bytes at start, +32 and +64.
    CFirmwareImage image;
    image.SetAddressMode(0);
    // Thirteen records of 5 bytes follow each other without a gap, 65 bytes in all. They go in
    // through AddDataRecord because ParseRecords would align them to 66.
    for (int i = 0; i < 13; ++i)
        image.AddDataRecord(Record('2', 0x4000 + 5 * i, Run(static_cast<std::uint8_t>(5 * i), 5)));
    image.MergeSegments();
    // The block sizes below depend on this merge: left as separate segments, the records would
    // give thirteen blocks of 5 bytes.
    QCOMPARE(image.Segments().size(), std::size_t(1));
    QCOMPARE(image.TotalSize(), 65u);
    QCOMPARE(QString::fromStdString(Blocks(image, 32)), QString("00004000:32,00004020:32,00004040:1"));
}

void TestFirmwareRecords::exceptionMessagesJoinTheirValues()
{
    // Make fills each "{}" once, in order, and never expands braces that come with a value.
    const CFirmwareException read =
        CFirmwareException::Make(CFirmwareException::kReadFailed, {"/tmp/{}x.fwp"});
    QCOMPARE(read.ErrorCode(), 0u);
    // The braces inside the path come out unchanged, just as they were passed in.
    QCOMPARE(QString(read.what()), QString("Failed to read firmware file '/tmp/{}x.fwp'"));
    // Two different values show that the first goes to the manifest's place and the second to the
    // firmware's.
    const CFirmwareException fp =
        CFirmwareException::Make(CFirmwareException::kFingerprintMismatch, {"AB", "CD"});
    QCOMPARE(fp.ErrorCode(), 7u);
    QCOMPARE(QString(fp.what()),
             QString("Fingerprint of manifest ('AB') does not match fingerprint of firmware ('CD')"));
    // The constructor takes a code and a finished text directly, without filling anything in.
    const CFirmwareException plain(42, "text");
    QCOMPARE(plain.ErrorCode(), 42u);
    QCOMPARE(QString(plain.what()), QString("text"));
}

void TestFirmwareRecords::lineEnds_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("CR LF") << "\r\n";
    QTest::newRow("LF") << "\n";
    QTest::newRow("CR") << "\r";
}

void TestFirmwareRecords::lineEnds()
{
    // CR LF, LF and a lone CR each end a line: a file with any of them gives the image of the CR LF file,
    // through ParseRecords and through Load of a raw file.
    QFETCH(QString, end);
    // The first two data records touch at 0x1029 and start odd, the third has an odd size, so the
    // image depends on merging and on padding at both ends.
    const std::vector<std::string> lines = {Record('0', 0, {}), Record('2', 0x1001, Run(1, 40)),
                                            Record('2', 0x1029, Run(41, 3)), Record('2', 0x4000, Run(9, 33)),
                                            Record('8', 0x1001, {})};
    // The reference comes from the default line end of Lines.
    const std::string expected = Parse(Lines(lines), 0);
    QVERIFY(expected.find("code") == std::string::npos);
    QCOMPARE(Parse(Lines(lines, end.toStdString()), 0), expected);
    // Without a line end after the last line too.
    std::string text = Lines(lines, end.toStdString());
    // Removes exactly one line end, two characters for CR LF and one otherwise, so the last record
    // is closed by the end of the text.
    text.resize(text.size() - static_cast<std::size_t>(end.size()));
    QCOMPARE(Parse(text, 0), expected);

    // The directory and its file are removed when this object goes out of scope, so it has to
    // outlive the call to Load.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("image.s2");
    QVERIFY(WriteFile(path, Lines(lines, end.toStdString())));
    CFirmwareImage image;
    // Load gets the mode as its last argument and leaves the segments ready, so neither
    // SetAddressMode nor ParseRecords is called here. The path is encoded the way the file system
    // expects it.
    image.Load(QFile::encodeName(path).toStdString(), true, 0);
    QCOMPARE(SegmentsText(image.Segments(), 8), expected);
}

void TestFirmwareRecords::rawFileOfManyPiecesGivesTheImageOfItsText_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("shuffled");
    QTest::newRow("CR LF in order") << "\r\n" << false;
    QTest::newRow("CR in order") << "\r" << false;
    QTest::newRow("LF shuffled") << "\n" << true;
    QTest::newRow("CR LF shuffled") << "\r\n" << true;
}

void TestFirmwareRecords::rawFileOfManyPiecesGivesTheImageOfItsText()
{
    // A raw file read in many pieces (lines cut between them, records in any order) loads to the image
    // ParseRecords makes of its text in memory, and FirmwareBytes gives that text.
    QFETCH(QString, end);
    QFETCH(bool, shuffled);
    std::mt19937 random(7);
    std::vector<std::string> lines = {Record('0', 0, Bytes("HDR"))};
    // 640 KiB in steps of 32 gives 20480 data records, all well within the S2 address space.
    for (std::uint32_t address = 0x10000; address < 0x10000 + 640 * 1024; address += 32)
    {
        // Every third record is one byte short. Its missing last byte is at an odd address, so
        // alignment fills it with FF and the neighbours join again.
        ByteVector data(address % 96 == 0 ? 31 : 32); // now and then a gap
        for (auto& byte : data)
            byte = static_cast<std::uint8_t>(random());
        lines.push_back(Record('2', address, data));
    }
    // The header record is shuffled too, so it can turn up anywhere between the data records.
    if (shuffled)
        std::shuffle(lines.begin(), lines.end(), random);
    const std::string text = Lines(lines, end.toStdString());
    // Makes sure the text stays above 1 MiB. With fewer records the file might no longer be read
    // in many pieces, and the test would pass without testing that.
    QVERIFY(text.size() > 4 * 256 * 1024);
    const std::string expected = Parse(text, 0);
    QVERIFY(expected.find("code") == std::string::npos);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("image.s2");
    QVERIFY(WriteFile(path, text));
    CFirmwareImage image;
    image.Load(QFile::encodeName(path).toStdString(), true, 0);
    // A plain comparison, because these texts run to about two million characters and would be of
    // no use in a failure message.
    QVERIFY(SegmentsText(image.Segments(), 8) == expected);
    // The loaded bytes must still be the file's text with its own record order and line ends, not
    // a text rebuilt from the segments.
    QVERIFY(image.FirmwareBytes() == Bytes(text));
}

// Supplies main with a core application and no GUI, so the test runs without a display.
QTEST_GUILESS_MAIN(TestFirmwareRecords)
#include "tst_firmwarerecords.moc"
