// The FT1.2 parser on its own, fed directly with no port: what it hands its sink for each input, in
// order, and that the link's builders and the parser agree.

#include "link/ft12.h"
#include "link/ft12parser.h"
#include "tests/common/ft12frames.h"
#include "tests/common/testutil.h"

#include <QtTest>

#include <chrono>
#include <string>
#include <vector>

using Lines = std::vector<std::string>;
Q_DECLARE_METATYPE(Lines)

namespace
{
// A sink that writes each call as one line.
class CRecordingSink : public CFrameSink
{
public:
    Lines lines;
    void OnFrame(int kind, unsigned control, unsigned address, unsigned checksum, const ByteVector& userData,
                 const ByteVector& raw) override
    {
        char head[64];
        std::snprintf(head, sizeof head, "frame %d %02X %02X %02X", kind, control, address, checksum);
        lines.push_back(std::string(head) + " [" + ToHex(userData) + "] <" + ToHex(raw) + ">");
    }
    void OnFrameError(int error, const std::string&) override
    {
        lines.push_back("error " + std::to_string(error));
    }
    void OnUnreadable(const ByteVector& bytes, const char* reason) override
    {
        lines.push_back("unreadable <" + ToHex(bytes) + "> " + reason);
    }
};
} // namespace

class TestFt12Parser : public QObject
{
    Q_OBJECT
private slots:
    void feed_data();
    void feed();
    void pauseDiscardsPartialTelegram();
    void builtTelegramsParseBack();
    void resetForgetsPartialTelegram();
};

void TestFt12Parser::feed_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<Lines>("expected");
    QTest::newRow("fixed") << "10 0B 05 10 16" << Lines{"frame 1 0B 05 10 [] <10 0B 05 10 16>"};
    QTest::newRow("single character") << "E5" << Lines{"frame 2 00 00 00 [] <E5>"};
    QTest::newRow("variable") << "68 05 05 68 08 01 00 01 AA B4 16"
                              << Lines{"frame 0 08 01 B4 [00 01 AA] <68 05 05 68 08 01 00 01 AA B4 16>"};
    QTest::newRow("two telegrams in one chunk")
        << "E5 10 0B 05 10 16" << Lines{"frame 2 00 00 00 [] <E5>", "frame 1 0B 05 10 [] <10 0B 05 10 16>"};
    QTest::newRow("noise then telegram")
        << "00 11 E5"
        << Lines{"error 6", "error 6", "unreadable <00 11> Data stream out of sync",
                 "frame 2 00 00 00 [] <E5>"};
    QTest::newRow("wrong checksum, then the end byte is noise")
        << "10 0B 05 11 16"
        << Lines{"unreadable <10 0B 05 11> Wrong checksum", "error 4", "error 6",
                 "unreadable <16> Data stream out of sync"};
    QTest::newRow("length mismatch still delivered")
        << "68 04 05 68 08 01 00 01 0A 16"
        << Lines{"error 1", "frame 0 08 01 0A [00 01] <68 04 05 68 08 01 00 01 0A 16>"};
    QTest::newRow("L of 2 has too much data")
        << "68 02 02 68 08 01 09"
        << Lines{"unreadable <68 02 02 68 08 01 09> Effective numer of data bytes does not match header",
                 "error 3"};
}

void TestFt12Parser::feed()
{
    // Each input yields exactly these sink calls, in order, whether fed whole or byte by byte.
    QFETCH(QString, input);
    QFETCH(Lines, expected);
    const ByteVector bytes = Hex(input.toStdString());
    CRecordingSink whole;
    CFt12Parser wholeParser(whole);
    wholeParser.Feed(bytes);
    QCOMPARE(whole.lines, expected);
    QCOMPARE(int(wholeParser.CurrentState()), int(CFt12Parser::kStateIdle));

    // Byte by byte the unreadable runs are handed over per chunk, so compare only the rest.
    CRecordingSink single;
    CFt12Parser singleParser(single);
    for (std::uint8_t b : bytes)
        singleParser.Feed(ByteVector{b});
    Lines a, b;
    for (const auto& l : whole.lines)
        if (l.rfind("unreadable", 0) != 0)
            a.push_back(l);
    for (const auto& l : single.lines)
        if (l.rfind("unreadable", 0) != 0)
            b.push_back(l);
    QCOMPARE(b, a);
}

void TestFt12Parser::pauseDiscardsPartialTelegram()
{
    // A chunk after more than the character time-out drops the partial telegram (error 0) and is read afresh.
    CRecordingSink sink;
    CFt12Parser parser(sink);
    const auto t0 = CFt12Parser::Clock::now();
    parser.Feed(Hex("68 05 05"), t0);
    parser.Feed(Hex("E5"), t0 + CFt12Parser::kCharacterTimeout + std::chrono::milliseconds(5));
    QCOMPARE(sink.lines, (Lines{"unreadable <68 05 05> Character time-out inside a telegram", "error 0",
                                "frame 2 00 00 00 [] <E5>"}));
    // Within the time-out the telegram goes on.
    sink.lines.clear();
    parser.Feed(Hex("10 0B"), t0 + std::chrono::seconds(1));
    parser.Feed(Hex("05 10 16"), t0 + std::chrono::seconds(1) + std::chrono::milliseconds(10));
    QCOMPARE(sink.lines, (Lines{"frame 1 0B 05 10 [] <10 0B 05 10 16>"}));
}

void TestFt12Parser::builtTelegramsParseBack()
{
    // The builders' telegrams are the tests' own reading of the formats, and parse back to their fields.
    QCOMPARE(ToHex(Ft12FixedTelegram(0x49, 1)), Ft12::Fixed(0x49, 1));
    QCOMPARE(ToHex(Ft12VariableTelegram(0x53, 1, Hex("00 01 AA"))),
             std::string("68 05 05 68 53 01 00 01 AA FF 16"));
    QVERIFY(Ft12VariableTelegram(0x53, 1, ByteVector()).empty());
    QVERIFY(Ft12VariableTelegram(0x53, 1, ByteVector(254, 0xFF)).empty());
    const ByteVector longest(253, 0xFF);
    CRecordingSink sink;
    CFt12Parser parser(sink);
    parser.Feed(Ft12VariableTelegram(0x08, 7, longest));
    QCOMPARE(sink.lines.size(), std::size_t(1));
    QVERIFY(sink.lines[0].rfind("frame 0 08 07", 0) == 0);
}

void TestFt12Parser::resetForgetsPartialTelegram()
{
    // After Reset the parser waits for a start character again, and a telegram cut off is not reported.
    CRecordingSink sink;
    CFt12Parser parser(sink);
    parser.Feed(Hex("68 05 05 68 08"));
    QCOMPARE(int(parser.CurrentState()), int(CFt12Parser::kStateWaitAddress));
    parser.Reset();
    QCOMPARE(int(parser.CurrentState()), int(CFt12Parser::kStateIdle));
    parser.Feed(Hex("E5"));
    QCOMPARE(sink.lines, (Lines{"frame 2 00 00 00 [] <E5>"}));
}

QTEST_APPLESS_MAIN(TestFt12Parser)
#include "tst_ft12parser.moc"
