// Cross-check against the srecord package: random images written as S2 and S3 records by srec_cat must
// load into exactly the bytes srec_cat itself reads from those records, at the same addresses (plus
// only the 0xFF padding of the alignment).

#include "firmware/image/firmwareimage.h"
#include "fwtestutil.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <random>

#ifndef SARVIK_SREC_CAT
#define SARVIK_SREC_CAT ""
#endif

namespace
{

// The value isn't padded or cut to 32 bits, so an end address of 0x100000000 would keep its ninth
// digit. The 0x prefix makes srec_cat read the number as hexadecimal.
QString Hex32(std::uint64_t value)
{
    return QString("0x%1").arg(value, 0, 16);
}

// Runs srec_cat; empty text on success, else what went wrong.
QString RunSrecCat(const QStringList& arguments)
{
    QProcess process;
    process.start(QString::fromUtf8(SARVIK_SREC_CAT), arguments);
    // waitForFinished also returns false when the program could not be started, so this text
    // covers a bad path as well as a run of over two minutes.
    if (!process.waitForFinished(120000))
        return "srec_cat did not finish";
    // The exit code means something only after a normal exit, so a crash is tested first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return "srec_cat failed: " + QString::fromLocal8Bit(process.readAllStandardError());
    return QString();
}

// A file that can't be opened gives an empty vector. The caller compares the size with the
// expected range, so a failed read shows up there.
ByteVector ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return ByteVector(bytes.begin(), bytes.end());
}

} // namespace

class TestFirmwareSrec : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void matchesSrecCat_data();
    void matchesSrecCat();
};

void TestFirmwareSrec::initTestCase()
{
    // QSKIP in initTestCase skips all test functions of the class, so no row is run without the
    // tool.
    if (QString::fromUtf8(SARVIK_SREC_CAT).isEmpty())
        QSKIP("srec_cat (package srecord) is not installed");
}

void TestFirmwareSrec::matchesSrecCat_data()
{
    // Mode 0 writes S2 records with 3 address bytes, mode 1 writes S3 records with 4. The same
    // number is passed to Load as the address mode.
    QTest::addColumn<int>("mode");
    QTest::addColumn<quint64>("base");
    QTest::addColumn<int>("segments");
    QTest::addColumn<int>("minSize");
    QTest::addColumn<int>("maxSize");
    QTest::addColumn<int>("minGap");
    QTest::addColumn<int>("maxGap");
    QTest::addColumn<int>("recordBytes");
    QTest::addColumn<bool>("endRecord");
    // The seed fixes sizes, contents and gaps, so a failing row fails again with the same image.
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<bool>("crlf");

    // name                                  mode base       segs size      gap          obs  end   seed crlf
    QTest::newRow("S2 one byte") << 0 << quint64(0x1001) << 1 << 1 << 1 << 1 << 1 << 32 << false << 1u
                                 << true;
    QTest::newRow("S2 small odd pieces")
        << 0 << quint64(0x2000) << 8 << 1 << 9 << 1 << 3 << 16 << true << 2u << true;
    QTest::newRow("S2 several sizes")
        << 0 << quint64(0x10000) << 5 << 1 << 700 << 1 << 40 << 32 << false << 3u << true;
    QTest::newRow("S2 wide gaps") << 0 << quint64(0x400) << 4 << 100 << 3000 << 1000 << 70000 << 32 << true
                                  << 4u << true;
    // 250 data bytes, 3 address bytes and 1 checksum byte make a record count of 254, which still
    // fits the one-byte count field (at most 255).
    QTest::newRow("S2 long records") << 0 << quint64(0x7FF1) << 3 << 300 << 2000 << 1 << 9 << 250 << false
                                     << 5u << true;
    QTest::newRow("S2 one large") << 0 << quint64(0x20000) << 1 << 200000 << 200000 << 1 << 1 << 32 << true
                                  << 6u << true;
    // The largest image here takes 4 * 500 data bytes and 3 * 100 gap bytes, 2300 in all, so it
    // ends at 0xFF08FF at most, below the 24-bit limit of 0x1000000.
    QTest::newRow("S2 near 24-bit top")
        << 0 << quint64(0xFF0003) << 4 << 1 << 500 << 1 << 100 << 32 << false << 7u << true;
    QTest::newRow("S3 one byte") << 1 << quint64(0x10001) << 1 << 1 << 1 << 1 << 1 << 32 << true << 11u
                                 << true;
    QTest::newRow("S3 small odd pieces")
        << 1 << quint64(0x80000001) << 8 << 1 << 9 << 1 << 3 << 16 << false << 12u << true;
    QTest::newRow("S3 several sizes")
        << 1 << quint64(0x1000000) << 6 << 1 << 900 << 1 << 50 << 32 << true << 13u << true;
    QTest::newRow("S3 wide gaps") << 1 << quint64(0x40000000) << 4 << 100 << 3000 << 2000 << 90000 << 64
                                  << false << 14u << true;
    QTest::newRow("S3 one large") << 1 << quint64(0x8000000) << 1 << 150000 << 150000 << 1 << 1 << 32 << false
                                  << 15u << true;
    QTest::newRow("S3 near 32-bit top")
        << 1 << quint64(0xFFFF0001) << 5 << 1 << 600 << 1 << 200 << 32 << true << 16u << true;
    // srec_cat's own line ends on Linux: LF.
    QTest::newRow("S2 several sizes, LF")
        << 0 << quint64(0x10000) << 5 << 1 << 700 << 1 << 40 << 32 << true << 3u << false;
    // Same base, sizes and seed as the CR LF row, so the two rows differ in nothing but the line
    // ends.
    QTest::newRow("S3 near 32-bit top, LF")
        << 1 << quint64(0xFFFF0001) << 5 << 1 << 600 << 1 << 200 << 32 << true << 16u << false;
}

void TestFirmwareSrec::matchesSrecCat()
{
    // Load of srec_cat's S2/S3 output (CR LF or LF line ends) holds srec_cat's bytes at srec_cat's
    // addresses, and 0xFF only as padding.
    QFETCH(int, mode);
    QFETCH(quint64, base);
    QFETCH(int, segments);
    QFETCH(int, minSize);
    QFETCH(int, maxSize);
    QFETCH(int, minGap);
    QFETCH(int, maxGap);
    QFETCH(int, recordBytes);
    QFETCH(bool, endRecord);
    QFETCH(unsigned, seed);
    QFETCH(bool, crlf);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Size, contents and gap are drawn from this one generator in turn. Changing the order or
    // number of draws gives every row with a seed another image.
    std::mt19937 random(seed);
    QStringList arguments;
    // 64 bits wide, so that an end just past the 32-bit space would not wrap to 0.
    std::uint64_t address = base;
    std::uint64_t low = base;
    for (int i = 0; i < segments; ++i)
    {
        // Both limits are included: with 1 and 9, random() % 9 gives 0 to 8 and the size is 1 to
        // 9. maxSize must not be below minSize.
        const int size = minSize + static_cast<int>(random() % static_cast<unsigned>(maxSize - minSize + 1));
        ByteVector data(static_cast<std::size_t>(size));
        for (auto& byte : data)
            byte = static_cast<std::uint8_t>(random());
        const QString chunk = dir.filePath(QString("chunk%1.bin").arg(i));
        QVERIFY(WriteFile(chunk, data));
        arguments << chunk << "-binary"
                  << "-offset" << Hex32(address);
        address += static_cast<std::uint64_t>(size);
        // No gap follows the last chunk, so address ends up one past the last data byte. The rows
        // use gaps of at least 1, which keeps a hole between neighbouring chunks.
        if (i + 1 < segments)
            address += static_cast<std::uint64_t>(
                minGap + static_cast<int>(random() % static_cast<unsigned>(maxGap - minGap + 1)));
    }
    const std::uint64_t high = address;
    // high is exclusive, so it may equal the size of the address space: a last byte at 0xFFFFFF
    // gives 0x1000000.
    QVERIFY(high <= (mode ? 0x100000000ull : 0x1000000ull));

    const QString records = dir.filePath(mode ? "image.s3" : "image.s2");
    // -obs sets the data bytes per record, and -disable=data-count leaves out the record that
    // counts the data records.
    arguments << "-o" << records << "-motorola" << QString("-address-length=%1").arg(mode ? 4 : 3)
              << QString("-obs=%1").arg(recordBytes) << "-disable=data-count";
    if (crlf)
        arguments << "-crlf";
    if (endRecord)
        arguments << QString("-execution-start-address=%1").arg(Hex32(base));
    // RunSrecCat returns its error text, so comparing with an empty string prints that text when
    // the command fails.
    QCOMPARE(RunSrecCat(arguments), QString());

    // srec_cat's own reading of the records, over the padded range, once with holes 0xFF and once 0x00.
    const std::uint64_t from = low & ~std::uint64_t(1);
    // Rounds the exclusive end up to even. One byte at 0x1001 has low 0x1001 and high 0x1002,
    // giving the range 0x1000 to 0x1002: the data byte plus one padding byte before it.
    const std::uint64_t to = (high + 1) & ~std::uint64_t(1);
    // A single fill could not tell a hole from a data byte of the same value. Data reads the same
    // in both files, while a hole reads 0xFF in one and 0x00 in the other.
    ByteVector filled[2];
    const char* fills[2] = {"0xFF", "0x00"};
    for (int f = 0; f < 2; ++f)
    {
        const QString out = dir.filePath(QString("fill%1.bin").arg(f));
        // The negative offset moves the range down to 0, so index 0 of the binary file is address
        // from. Without it the file would start with filler for all lower addresses.
        QCOMPARE(RunSrecCat({records, "-motorola", "-fill", fills[f], Hex32(from), Hex32(to), "-offset",
                             "-" + Hex32(from), "-o", out, "-binary"}),
                 QString());
        filled[f] = ReadAll(out);
        // The checks below index both vectors by address minus from, so each must span the whole
        // range.
        QCOMPARE(filled[f].size(), static_cast<std::size_t>(to - from));
    }

    CFirmwareImage image;
    try
    {
        // true loads a bare record file instead of a package.
        image.Load(QFile::encodeName(records).toStdString(), true, static_cast<std::uint8_t>(mode));
    }
    catch (const CFirmwareException& e)
    {
        QFAIL(e.what());
    }

    // Segments: sorted, disjoint, even starts and sizes, inside the range.
    std::map<std::uint64_t, std::uint8_t> bytes;
    std::uint64_t previousEnd = 0;
    for (const auto& segment : image.Segments())
    {
        QVERIFY(segment->address % 2 == 0);
        QVERIFY(segment->data.size() % 2 == 0);
        // Segments may touch but not overlap or go backwards.
        QVERIFY(segment->address >= previousEnd);
        previousEnd = segment->address + segment->data.size();
        QVERIFY(segment->address >= from && previousEnd <= to);
        for (std::size_t i = 0; i < segment->data.size(); ++i)
            bytes[segment->address + i] = segment->data[i];
    }
    // The segments are disjoint, so no map entry was overwritten and the map size is the sum of
    // their sizes, padding included.
    QCOMPARE(image.TotalSize(), static_cast<std::uint32_t>(bytes.size()));

    std::size_t padding = 0;
    for (std::uint64_t a = from; a < to; ++a)
    {
        const std::size_t at = static_cast<std::size_t>(a - from);
        // True for a data byte, false for a hole, as the two fills differ only in holes.
        const bool covered = filled[0][at] == filled[1][at];
        const auto it = bytes.find(a);
        if (covered)
        {
            if (it == bytes.end())
                QFAIL(qPrintable(QString("address %1 missing from the image").arg(Hex32(a))));
            if (it->second != filled[0][at])
                QFAIL(qPrintable(QString("address %1: image %2, srec_cat %3")
                                     .arg(Hex32(a))
                                     .arg(it->second)
                                     .arg(filled[0][at])));
        }
        else if (it != bytes.end())
        {
            // Only padding may cover a hole: 0xFF, right next to a data byte.
            QCOMPARE(int(it->second), 0xFF);
            // The index checks come first, since the first and last address have a neighbour on
            // one side only.
            const bool besideData = (at > 0 && filled[0][at - 1] == filled[1][at - 1]) ||
                                    (at + 1 < filled[0].size() && filled[0][at + 1] == filled[1][at + 1]);
            QVERIFY(besideData);
            ++padding;
        }
    }
    // A chunk needs at most one padding byte at each end: two bytes at 0x2001 are padded at 0x2000
    // and 0x2003.
    QVERIFY(padding <= 2 * static_cast<std::size_t>(segments));
}

// The class is declared in a .cpp file, so its moc output has to be included below.
QTEST_GUILESS_MAIN(TestFirmwareSrec)
#include "tst_firmwaresrec.moc"
