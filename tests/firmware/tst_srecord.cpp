// The S-record codec on its own, without the image: the line splitter gives the same lines however
// the text is cut into pieces, and a data record's address and bytes come out of one line.

#include "firmware/image/srecord.h"
#include "fwtestutil.h"

#include <QtTest>

#include <string>
#include <vector>

namespace
{

// The lines of text, each in brackets, as the splitter gives them when fed the pieces cut at cuts.
std::string Split(const std::string& text, const std::vector<std::size_t>& cuts)
{
    std::string out;
    const auto line = [&](std::string_view l) { out += "[" + std::string(l) + "]"; };
    SRecord::LineSplitter splitter;
    std::size_t from = 0;
    for (std::size_t cut : cuts)
    {
        splitter.Feed(text.data() + from, cut - from, line);
        from = cut;
    }
    splitter.Feed(text.data() + from, text.size() - from, line);
    splitter.Finish(line);
    return out;
}

} // namespace

class TestSRecord : public QObject
{
    Q_OBJECT

private slots:
    void linesOfAWholeText_data();
    void linesOfAWholeText();
    void piecesDoNotChangeTheLines_data();
    void piecesDoNotChangeTheLines();
    void decodeDataGivesAddressAndBytes_data();
    void decodeDataGivesAddressAndBytes();
};

void TestSRecord::linesOfAWholeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("lines");
    QTest::newRow("empty text is one empty line") << ""
                                                  << "[]";
    QTest::newRow("CR LF") << "a\r\nb\r\n"
                           << "[a][b][]";
    QTest::newRow("LF") << "a\nb"
                        << "[a][b]";
    QTest::newRow("lone CR") << "a\rb\r"
                             << "[a][b][]";
    QTest::newRow("LF CR is two ends") << "a\n\rb"
                                       << "[a][][b]";
    QTest::newRow("CR CR LF") << "a\r\r\nb"
                              << "[a][][b]";
    QTest::newRow("spaces kept") << " a \n"
                                 << "[ a ][]";
}

void TestSRecord::linesOfAWholeText()
{
    // CR LF, LF and a lone CR each end a line, nothing else is trimmed, and what follows the last end is a
    // line too.
    QFETCH(QString, text);
    QFETCH(QString, lines);
    std::string out;
    SRecord::ForEachLine(text.toStdString().data(), static_cast<std::size_t>(text.size()),
                         [&](std::string_view l) { out += "[" + std::string(l) + "]"; });
    QCOMPARE(QString::fromStdString(out), lines);
}

void TestSRecord::piecesDoNotChangeTheLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("CR LF lines") << "S0030000FC\r\nS2050010000AE0\r\nS804000000FB\r\n";
    QTest::newRow("LF lines, no last end") << "ab\ncd\nef";
    QTest::newRow("lone CRs") << "ab\rcd\r\ref\r";
    QTest::newRow("mixed ends and empty lines") << "\r\n\n\r\rab\n\r\ncd\r\r\n";
}

void TestSRecord::piecesDoNotChangeTheLines()
{
    // Cut at any one or two places (a CR LF split between pieces, empty pieces included), the splitter
    // gives the lines of the whole text.
    QFETCH(QString, text);
    const std::string whole = text.toStdString();
    const std::string expected = Split(whole, {});
    QVERIFY(expected.size() > whole.size()); // brackets around at least one line
    for (std::size_t a = 0; a <= whole.size(); ++a)
    {
        QCOMPARE(QString::fromStdString(Split(whole, {a})), QString::fromStdString(expected));
        for (std::size_t b = a; b <= whole.size(); ++b)
        {
            if (Split(whole, {a, b}) != expected)
                QFAIL(qPrintable(QString("cut at %1 and %2").arg(a).arg(b)));
        }
    }
}

void TestSRecord::decodeDataGivesAddressAndBytes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("data");
    QTest::addColumn<uint>("address");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("S2") << 0 << QString::fromStdString(Record('2', 0x123456, {1, 2, 3})) << true << 0x123456u
                        << QByteArray("\x01\x02\x03", 3);
    QTest::newRow("S3") << 1 << QString::fromStdString(Record('3', 0x80000000, {0xFF})) << true << 0x80000000u
                        << QByteArray("\xFF", 1);
    QTest::newRow("address only") << 0 << QString::fromStdString(Record('2', 0x10, {})) << true << 0x10u
                                  << QByteArray();
    QTest::newRow("header carries no data")
        << 0 << QString::fromStdString(Record('0', 0, {'H'})) << false << 0u << QByteArray();
    QTest::newRow("end record carries no data")
        << 1 << QString::fromStdString(Record('7', 0x1000, {})) << false << 0u << QByteArray();
    QTest::newRow("empty line") << 0 << "" << false << 0u << QByteArray();
}

void TestSRecord::decodeDataGivesAddressAndBytes()
{
    // DecodeData checks the line and gives where a data record of the mode writes; other records give none.
    QFETCH(int, mode);
    QFETCH(QString, line);
    QFETCH(bool, data);
    QFETCH(uint, address);
    QFETCH(QByteArray, bytes);
    SRecord::Record record;
    SRecord::Data decoded;
    QCOMPARE(SRecord::DecodeData(line.toStdString(), static_cast<std::uint8_t>(mode), record, decoded), data);
    if (!data)
        return;
    QCOMPARE(decoded.address, static_cast<std::uint32_t>(address));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(decoded.bytes), static_cast<qsizetype>(decoded.size)),
             bytes);
}

QTEST_GUILESS_MAIN(TestSRecord)
#include "tst_srecord.moc"
