// The pcapng writer and reader: the bytes written, a round trip of every packet, files cut at every
// byte, and crafted damaged files that the reader refuses with a message saying what is wrong.

#include "capture/pcapngreader.h"
#include "capture/pcapngwriter.h"
#include "pcapngblocks.h"
#include "tests/common/filesizelimit.h"
#include "tests/common/smalltmpfs.h"
#include "tests/common/testutil.h"

#include <QTemporaryDir>
#include <QtTest>

#include <vector>

using namespace PcapngBlocks;
using Packets = std::vector<CapturePacket>;
// Lets a whole list of packets travel through a QTest data column, as roundTrip_data needs.
Q_DECLARE_METATYPE(Packets)

namespace
{
// Overloads the block builder of the same name, which the using-directive also makes visible. The
// third argument decides: text makes a CapturePacket, a ByteVector makes the raw bytes of a block.
CapturePacket Packet(std::int64_t us, int direction, const std::string& hex, const std::string& problem = {})
{
    CapturePacket p;
    p.timestampUs = us;
    p.direction = direction;
    p.bytes = Hex(hex);
    p.problem = problem;
    return p;
}

CaptureInterface Line()
{
    CaptureInterface iface;
    iface.device = "/dev/ttyUSB0";
    iface.baudRate = 9600;
    iface.osi2Address = 1;
    iface.osi7Address = 3;
    return iface;
}

// A session's worth of packets: establishment, a request and its answer, noise and a broken frame.
Packets Session()
{
    // Time stamps rise and the order matters: cutAtEveryByte compares a shortened file with the
    // first packets of this list. The two packets with a reason do not form whole telegrams; in 10
    // 0B 01 0D the checksum would have to be 0B + 01 = 0C.
    return {
        Packet(1766125000000001, Capture::kSent, "10 49 01 4A 16"),
        Packet(1766125000012345, Capture::kReceived, "10 0B 01 0C 16"),
        Packet(1766125000020000, Capture::kSent, "10 40 01 41 16"),
        Packet(1766125000030000, Capture::kReceived, "E5"),
        Packet(1766125000040000, Capture::kSent, "68 0B 0B 68 73 01 00 07 04 15 01 01 02 03 37 D2 16"),
        Packet(1766125000050000, Capture::kReceived, "00 FF 3C", "Data stream out of sync"),
        Packet(1766125000060000, Capture::kReceived, "10 0B 01 0D", "Wrong checksum"),
        Packet(1766125000070000, Capture::kReceived,
               "68 0E 0E 68 08 01 00 0C 04 85 07 01 05 03 37 01 6C 02 DB 16"),
    };
}

// The offsets at which the blocks of a file begin, and its end.
std::vector<std::size_t> BlockStarts(const ByteVector& file)
{
    // Follows the leading lengths from block to block, so it suits little-endian files whose
    // lengths are right, such as the writer's own.
    std::vector<std::size_t> starts;
    std::size_t at = 0;
    while (at + 8 <= file.size())
    {
        starts.push_back(at);
        // The length follows the 4-byte type, low byte first. Its three low bytes suffice for
        // blocks below 16 MiB; 30 00 00 00 moves on by 48.
        at += std::size_t(file[at + 4]) | std::size_t(file[at + 5]) << 8 | std::size_t(file[at + 6]) << 16;
    }
    starts.push_back(file.size());
    return starts;
}
} // namespace

class TestPcapng : public QObject
{
    Q_OBJECT
private slots:
    void packetBlockLayout_data();
    void packetBlockLayout();
    void interfaceBlockLayout();
    void roundTrip_data();
    void roundTrip();
    void fileRoundTripKeepsTheInterface();
    void cutAtEveryByte();
    void badFiles_data();
    void badFiles();
    void bigEndianAndResolutions();
    void unknownBlocksAreSkipped();
    void writeToAFullDeviceFails();
    void createInAMissingFolderFails();
    void fullDiskLeavesWholeBlocks_data();
    void fullDiskLeavesWholeBlocks();
    void headerThatDoesNotFitLeavesNoFile();
};

void TestPcapng::packetBlockLayout_data()
{
    QTest::addColumn<CapturePacket>("packet");
    QTest::addColumn<QString>("block");
    // 06000000, length 48, interface 0, time stamp high/low, lengths, data padded, epb_flags, end, length.
    QTest::newRow("ack received, one byte padded to four")
        << Packet(0x100000002, Capture::kReceived, "E5")
        << "06 00 00 00 30 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 01 00 00 00 01 00 00 00"
           " E5 00 00 00 02 00 04 00 01 00 00 00 00 00 00 00 30 00 00 00";
    // The body is 20 bytes of fixed fields, 8 of padded data, 8 of flags option and 4 of end
    // marker; with the 12 around it that makes 52, or 0x34.
    QTest::newRow("short frame sent, outbound flag")
        << Packet(7, Capture::kSent, "10 49 01 4A 16")
        << "06 00 00 00 34 00 00 00 00 00 00 00 00 00 00 00 07 00 00 00 05 00 00 00 05 00 00 00"
           " 10 49 01 4A 16 00 00 00 02 00 04 00 02 00 00 00 00 00 00 00 34 00 00 00";
    // Four data bytes need no padding. The comment option is 4 bytes of header, 5 of text and 3 of
    // padding, so the block has 20 + 4 + 8 + 12 + 4 + 12 = 60 bytes, or 0x3C.
    QTest::newRow("unreadable bytes carry their reason as a comment, padded")
        << Packet(0, Capture::kReceived, "3C 3C 3C 3C", "Wrong")
        << "06 00 00 00 3C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04 00 00 00 04 00 00 00"
           " 3C 3C 3C 3C 02 00 04 00 01 00 00 00 01 00 05 00 57 72 6F 6E 67 00 00 00 00 00 00 00"
           " 3C 00 00 00";
}

void TestPcapng::packetBlockLayout()
{
    // An Enhanced Packet Block has both lengths, 32-bit padding, the direction flags and the end of options.
    QFETCH(CapturePacket, packet);
    QFETCH(QString, block);
    // Compared as hex text, so a failure shows the bytes themselves.
    QCOMPARE(ToHex(CPcapngWriter::EncodePacket(packet)), block.toStdString());
}

void TestPcapng::interfaceBlockLayout()
{
    // The interface block names the device, the rate, both addresses and microsecond resolution.
    CaptureInterface iface;
    iface.device = "tty";
    iface.baudRate = 9600;
    iface.osi2Address = 1;
    iface.osi7Address = 3;
    // The comparison is byte for byte, so the order of the options and the default snapshot length
    // of 4096 are fixed here too. The speed is 64 bits wide: 80 25 is 0x2580, or 9600. Resolution
    // 06 means 10^-6 s.
    const ByteVector expected =
        Interface(147, Cat({Option(2, Text("tty")), Option(3, Text("Sarvik TLS FT1.2, OSI 2 address 1")),
                            Option(8, Hex("80 25 00 00 00 00 00 00")), Option(9, Hex("06")),
                            Option(1, Text("OSI 7 address 3")), End()}));
    QCOMPARE(ToHex(CPcapngWriter::EncodeInterface(iface)), ToHex(expected));
}

void TestPcapng::roundTrip_data()
{
    QTest::addColumn<Packets>("packets");
    QTest::newRow("no packets") << Packets{};
    QTest::newRow("one ack") << Packets{Packet(1, Capture::kReceived, "E5")};
    QTest::newRow("a session with noise and a broken frame") << Session();
    CapturePacket longest = Packet(1766125000000000, Capture::kSent, "68 FF FF 68 53 01");
    // The length byte FF announces 255 bytes; four start bytes, a checksum and an end byte make
    // 261. The filler puts no valid checksum or end there, which is fine because the round trip
    // concerns bytes, not telegrams.
    longest.bytes.resize(261, 0xAA);
    QTest::newRow("longest telegram") << Packets{longest};
    // Data of 1 to 8 bytes and comments of 0 to 7 characters: every padding of both.
    Packets sizes;
    // Packet n has n data bytes and n - 1 comment characters, so n = 1 has no comment and three
    // bytes of data padding, while n = 4 has no data padding and a comment padded by one. The
    // direction alternates with n.
    for (int n = 1; n <= 8; ++n)
    {
        CapturePacket p = Packet(n, n % 2, "");
        p.bytes.assign(std::size_t(n), 0x55);
        p.problem.assign(std::size_t(n - 1), 'x');
        sizes.push_back(p);
    }
    QTest::newRow("every padding of data and comment") << sizes;
}

void TestPcapng::roundTrip()
{
    // Every packet written is read back with its time stamp, direction, bytes and reason.
    QFETCH(Packets, packets);
    const ByteVector file = CPcapngWriter::EncodeFile(Line(), packets);
    CaptureFile read;
    std::string error;
    QVERIFY2(CPcapngReader::ReadMemory(file.data(), file.size(), read, error), error.c_str());
    // Has to come before the loop, which indexes both lists by the same i.
    QCOMPARE(read.packets.size(), packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i)
        QVERIFY2(read.packets[i] == packets[i], std::to_string(i).c_str());
    // The test passes no application name, so this one comes from what the writer puts into the
    // file by itself.
    QCOMPARE(read.application, std::string("Sarvik"));
}

void TestPcapng::fileRoundTripKeepsTheInterface()
{
    // A file written by the writer holds the interface and the packets, as the reader reads them.
    QTemporaryDir dir;
    const std::string path = dir.filePath("session.pcapng").toStdString();
    CPcapngWriter writer;
    QVERIFY2(writer.Open(path, Line()), writer.Error().c_str());
    for (const CapturePacket& p : Session())
        QVERIFY(writer.Write(p));
    // Closing comes before the size and the read, so both look at a finished file. The packet
    // count and file size are asked for afterwards and must survive the closing.
    QVERIFY(writer.Close());
    QCOMPARE(writer.PacketCount(), std::uint64_t(Session().size()));
    QCOMPARE(QFileInfo(QString::fromStdString(path)).size(), qint64(writer.FileSize()));
    CaptureFile read;
    std::string error;
    QVERIFY2(CPcapngReader::ReadFile(path, read, error), error.c_str());
    QCOMPARE(read.interfaces.size(), std::size_t(1));
    // The block carries the addresses as text (see interfaceBlockLayout), so equality here also
    // covers turning them back into values.
    QVERIFY(read.interfaces[0] == Line());
    QVERIFY(read.packets == Session());
}

void TestPcapng::cutAtEveryByte()
{
    // A file cut at any byte is refused as truncated, except at a block boundary, where it is the shorter
    // capture it then is; a cut inside a block's body says the block is cut off, a cut inside its
    // trailing length says that.
    const Packets packets = Session();
    const ByteVector file = CPcapngWriter::EncodeFile(Line(), packets);
    const std::vector<std::size_t> starts = BlockStarts(file);
    for (std::size_t cut = 0; cut < file.size(); ++cut)
    {
        CaptureFile read;
        std::string error;
        const bool ok = CPcapngReader::ReadMemory(file.data(), cut, read, error);
        const auto boundary = std::find(starts.begin(), starts.end(), cut);
        const std::string where = "cut at " + std::to_string(cut) + ": " + error;
        if (cut == 0)
        {
            QVERIFY2(!ok && error.find("empty") != std::string::npos, where.c_str());
        }
        else if (boundary != starts.end())
        {
            // Blocks 0 and 1 are the section header and the interface; packet i is block i + 2.
            const std::size_t blocks = std::size_t(boundary - starts.begin());
            QVERIFY2(ok, where.c_str());
            QCOMPARE(read.packets.size(), blocks >= 2 ? blocks - 2 : 0);
            QVERIFY(std::equal(read.packets.begin(), read.packets.end(), packets.begin()));
        }
        else
        {
            QVERIFY2(!ok && error.find("truncated") != std::string::npos, where.c_str());
            const auto next = std::upper_bound(starts.begin(), starts.end(), cut);
            const std::size_t start = *(next - 1);
            const std::size_t into = cut - start;
            // Type and length, and in a section header its byte-order magic, come before the body.
            const std::size_t head = start == 0 ? 12 : 8;
            const auto endsWith = [&](const std::string& tail) {
                return error.size() >= tail.size() &&
                       error.compare(error.size() - tail.size(), tail.size(), tail) == 0;
            };
            if (cut >= *next - 4)
                QVERIFY2(endsWith(" is cut off before its trailing length"), where.c_str());
            else if (into >= head)
                QVERIFY2(endsWith(" is cut off"), where.c_str());
        }
    }
}

void TestPcapng::badFiles_data()
{
    QTest::addColumn<ByteVector>("file");
    QTest::addColumn<QString>("message");
    // These three sound blocks are the base of the rows below. Most rows change one thing, so that
    // the message can be tied to that fault. The section header is 28 bytes long, which is where
    // the next block's offset in the messages comes from.
    const ByteVector shb = SectionHeader();
    const ByteVector idb = Interface();
    const ByteVector ack = Packet(0, 1, Hex("E5"));
    ByteVector badMagic = Cat({shb, idb, ack});
    // Byte 0 is the low byte of the little-endian block type, so the type now reads 0x0A0D0D0B.
    badMagic[0] = 0x0B;
    ByteVector badOrder = Cat({shb, idb});
    // Offset 8, after type and length, is the low byte of the byte-order magic: 4D becomes 4E.
    badOrder[8] = 0x4E;
    QTest::newRow("empty") << ByteVector() << "The file is empty";
    // The first four letters, 68 65 6C 6C, read as a little-endian number.
    QTest::newRow("text file") << Text("hello, this is not a capture\n") << "wrong magic 0x6C6C6568";
    QTest::newRow("wrong magic") << badMagic << "wrong magic 0x0A0D0D0B";
    QTest::newRow("wrong byte-order magic") << badOrder << "wrong byte-order magic 0x1A2B3C4E";
    QTest::newRow("version 2") << Cat({SectionHeader(false, 2), idb, ack})
                               << "Unsupported pcapng version 2.0";
    // The magic is right and the block is complete, but its 8-byte body ends before the section
    // length.
    QTest::newRow("section header too short")
        << Block(0x0A0D0D0A, Hex("4D 3C 2B 1A 01 00 00 00")) << "Section header at offset 0 is too short";
    // Both lengths say 33, so they agree and the odd size is what remains to complain about.
    QTest::newRow("block length not a multiple of 4")
        << Cat({shb, idb, Block(6, ByteVector(20, 0), false, 33, 33)}) << "not a multiple of 4";
    QTest::newRow("block length below its header")
        << Cat({shb, idb, Block(6, ByteVector(), false, 8, 8)}) << "less than a block's header and trailer";
    // A 20-byte body makes the true length 32, kept in front; the trailing one alone is changed.
    QTest::newRow("trailing length differs") << Cat({shb, idb, Block(6, ByteVector(20, 0), false, -1, 36)})
                                             << "the trailing length 36 differs from the leading length 32";
    QTest::newRow("block longer than the file")
        << Cat({shb, idb, Block(6, ByteVector(20, 0), false, 1000)}) << "truncated";
    // A multiple of 4 and far past the end of the file, yet the message has to name the size
    // limit, not a truncation.
    QTest::newRow("huge block length") << Cat({shb, idb, Block(6, ByteVector(20, 0), false, 0x7FFFFFF0)})
                                       << "more than a capture's block can hold";
    QTest::newRow("packet before any interface") << Cat({shb, ack}) << "no interface is described before it";
    QTest::newRow("packet on an unknown interface")
        << Cat({shb, idb, Packet(1, 0, Hex("E5"))}) << "names interface 1, but only 1 interface(s)";
    // The claim of 200 bytes stays below the snapshot length of 4096, so the end of the block is
    // the limit it breaks.
    QTest::newRow("packet bytes past the block")
        << Cat({shb, idb, Packet(0, 0, Hex("E5"), 1, false, 200)}) << "run past the end of the block";
    QTest::newRow("packet without bytes") << Cat({shb, idb, Packet(0, 0, ByteVector())}) << "holds no bytes";
    QTest::newRow("packet longer than the snapshot length")
        << Cat({shb, Interface(147, End(), false, 4), Packet(0, 0, Hex("10 49 01 4A 16"))})
        << "more than the interface's snapshot length 4";
    // A negative value leaves the flags option out altogether.
    QTest::newRow("packet without direction")
        << Cat({shb, idb, Packet(0, 0, Hex("E5"), -1)}) << "does not say whether it was received or sent";
    // Value 1 marks a received packet and 2 a sent one, so 3 sets both bits.
    QTest::newRow("packet with both directions")
        << Cat({shb, idb, Packet(0, 0, Hex("E5"), 3)}) << "does not say whether it was received or sent";
    // The extra bytes are an option header, code 1 and length 64, followed by nothing but the
    // 4-byte end marker.
    QTest::newRow("packet option overruns its block")
        << Cat({shb, idb, Packet(0, 0, Hex("E5"), 1, false, -1, Hex("01 00 40 00"))})
        << "option 1 of 64 bytes runs past the end of its block";
    // Built by hand because the packet builder writes four flag bytes whenever it writes the
    // option. The hex holds interface, time stamp high and low, both lengths and the padded data
    // byte.
    QTest::newRow("epb_flags of the wrong size")
        << Cat({shb, idb,
                Block(6, Cat({Hex("00000000 00000000 00000000 01000000 01000000 E5000000"),
                              Option(2, Hex("01 00")), End()}))})
        << "epb_flags has 2 bytes instead of 4";
    QTest::newRow("interface option overruns its block")
        << Cat({shb, Interface(147, Hex("02 00 FF 00")), ack}) << "option 2 of 255 bytes runs past";
    // Hex 93 is link type 147, so the type is acceptable; the snapshot length is what the body
    // lacks.
    QTest::newRow("interface too short")
        << Cat({shb, Block(1, Hex("93 00 00 00")), ack}) << "Interface description at offset 28 is too short";
    QTest::newRow("not our link type: Ethernet")
        << Cat({shb, Interface(1), ack}) << "has link type 1, not a user link type";
    QTest::newRow("if_tsresol of the wrong size")
        << Cat({shb, Interface(147, Cat({Option(9, Hex("06 00")), End()})), ack})
        << "if_tsresol has 2 bytes instead of 1";
    // Resolution 0C means 10^-12 s.
    QTest::newRow("if_tsresol finer than a nanosecond")
        << Cat({shb, Interface(147, Cat({Option(9, Hex("0C")), End()})), ack}) << "finer than a nanosecond";
    // A Simple Packet Block has an original length and data but no options, so it has no place for
    // a direction.
    QTest::newRow("simple packet block")
        << Cat({shb, idb, Block(3, Hex("01 00 00 00 E5 00 00 00"))}) << "a packet block without direction";
    // Interfaces are numbered within their section, so the second section header leaves packet
    // interface 0 undefined again.
    QTest::newRow("second section's packet on an interface of the first")
        << Cat({shb, idb, ack, shb, ack}) << "no interface is described before it";
}

void TestPcapng::badFiles()
{
    // A damaged or foreign file is refused with a message naming the fault, and the reader stops there.
    QFETCH(ByteVector, file);
    QFETCH(QString, message);
    CaptureFile read;
    std::string error;
    QVERIFY(!CPcapngReader::ReadMemory(file.data(), file.size(), read, error));
    // Rows give a telling part of the message, so the text around it may change without touching
    // them.
    QVERIFY2(error.find(message.toStdString()) != std::string::npos, error.c_str());
}

void TestPcapng::bigEndianAndResolutions()
{
    // A big-endian section and interfaces in nanoseconds or with an offset give the same microseconds.
    const ByteVector file = Cat({
        SectionHeader(true),
        Interface(147, Cat({Option(9, Hex("09"), true), End()}), true),
        Packet(0, 1500000123456ull, Hex("10 49 01 4A 16"), 2, true),
        SectionHeader(),
        Interface(150, Cat({Option(9, Hex("83")), Option(14, Hex("0A 00 00 00 00 00 00 00")), End()})),
        Packet(0, 20, Hex("E5"), 1),
    });
    // The first section is big-endian and the second little-endian, so the reader has to settle
    // the byte order anew at each section header. Both packets name interface 0, each meaning its
    // own section's. In resolution 0x83 the top bit selects powers of two; option 14 adds whole
    // seconds.
    CaptureFile read;
    std::string error;
    QVERIFY2(CPcapngReader::ReadMemory(file.data(), file.size(), read, error), error.c_str());
    QCOMPARE(read.packets.size(), std::size_t(2));
    // 1500000123456 ns are 1500000123.456 us, and the fraction is dropped. The value exceeds 32
    // bits, so both halves of the time stamp count.
    QCOMPARE(read.packets[0].timestampUs, std::int64_t(1500000123));
    QCOMPARE(read.packets[0].direction, Capture::kSent);
    QCOMPARE(ToHex(read.packets[0].bytes), std::string("10 49 01 4A 16"));
    // 2^-3 s ticks: 20 ticks are 2.5 s, plus the offset of 10 s.
    QCOMPARE(read.packets[1].timestampUs, std::int64_t(12500000));
    QCOMPARE(read.packets[1].direction, Capture::kReceived);
}

void TestPcapng::unknownBlocksAreSkipped()
{
    // Blocks of other types (statistics, custom) are passed over, as the format asks of a reader.
    const ByteVector file = Cat({SectionHeader(), Interface(), Block(5, ByteVector(16, 0)),
                                 Packet(0, 1, Hex("E5")), Block(0x40000BAD, Hex("01 02 03 04"))});
    CaptureFile read;
    std::string error;
    QVERIFY2(CPcapngReader::ReadMemory(file.data(), file.size(), read, error), error.c_str());
    // One foreign block stands before the packet and one after it, so the reader has to go on past
    // both.
    QCOMPARE(read.packets.size(), std::size_t(1));
}

void TestPcapng::writeToAFullDeviceFails()
{
    // Writing to a full file system fails with the system's reason (/dev/full answers every write with
    // ENOSPC).
    CPcapngWriter writer;
    // The device itself can be opened, so this failure comes from writing the header blocks:
    // opening already includes getting them out to the file.
    QVERIFY(!writer.Open("/dev/full", Line()));
    QCOMPARE(writer.Errno(), ENOSPC);
    QVERIFY2(writer.Error().find("/dev/full") != std::string::npos, writer.Error().c_str());
    // After a failed opening the writer refuses packets too.
    QVERIFY(!writer.Write(Session().front()));
}

void TestPcapng::createInAMissingFolderFails()
{
    // A file in a folder that does not exist is not created, and the message names it.
    CPcapngWriter writer;
    QVERIFY(!writer.Open("/nonexistent-folder/x.pcapng", Line()));
    // The system's error number is kept beside the message, so a caller can tell the cause without
    // reading text.
    QCOMPARE(writer.Errno(), ENOENT);
    QVERIFY2(writer.Error().find("cannot create /nonexistent-folder/x.pcapng") != std::string::npos,
             writer.Error().c_str());
}

void TestPcapng::fullDiskLeavesWholeBlocks_data()
{
    QTest::addColumn<QString>("limit");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("flushEvery");
    // Sizes that end inside a packet block, flushed now and then or only when the buffer is full.
    QTest::newRow("tmpfs of 8 KiB, flushed each packet") << "tmpfs" << 8 << 1;
    QTest::newRow("tmpfs of 8 KiB, flushed every 50") << "tmpfs" << 8 << 50;
    QTest::newRow("size limit of 1001 bytes, flushed each packet") << "fsize" << 1001 << 1;
    QTest::newRow("size limit of 5003 bytes, flushed every 30") << "fsize" << 5003 << 30;
}

void TestPcapng::fullDiskLeavesWholeBlocks()
{
    // A write that runs out of room part-way through a block fails with the reason, and the file
    // left behind ends at a block's end: it reads back to exactly the packets written before, with
    // no damage at its end.
    QFETCH(QString, limit);
    QFETCH(int, bytes);
    QFETCH(int, flushEvery);
    std::unique_ptr<SmallTmpfs> disk;
    QTemporaryDir dir;
    std::string path = dir.filePath("cap.pcapng").toStdString();
    if (limit == "tmpfs")
    {
        disk = std::make_unique<SmallTmpfs>(unsigned(bytes));
        if (!disk->ok())
            QSKIP(disk->SkipReason());
        path = disk->filePath("cap.pcapng").toStdString();
    }
    std::unique_ptr<FileSizeLimit> cap;
    if (limit == "fsize")
    {
        cap = std::make_unique<FileSizeLimit>(rlim_t(bytes));
        QVERIFY(cap->ok());
    }
    CPcapngWriter writer;
    QVERIFY2(writer.Open(path, Line()), writer.Error().c_str());
    Packets written;
    bool ok = true;
    for (int i = 0; ok && i < 100000; ++i)
    {
        // Odd lengths, so block ends fall anywhere.
        const CapturePacket p =
            Packet(1766125000000000 + i, i % 2, ToHex(ByteVector(std::size_t(5 + i % 37), std::uint8_t(i))));
        ok = writer.Write(p);
        if (ok && (i + 1) % flushEvery == 0)
            ok = writer.Flush();
        if (ok)
            written.push_back(p);
    }
    QVERIFY(!ok);
    QVERIFY2(writer.Errno() == ENOSPC || writer.Errno() == EFBIG, writer.Error().c_str());
    cap.reset();
    CaptureFile file;
    std::string error;
    QVERIFY2(CPcapngReader::ReadFile(path, file, error), error.c_str());
    // Every packet in the file is one that was written, in order; the ones still in the buffer at the
    // failure are lost, never half of one.
    QVERIFY(file.packets.size() <= written.size());
    QVERIFY(file.packets.size() > 0);
    for (std::size_t i = 0; i < file.packets.size(); ++i)
        QVERIFY(file.packets[i] == written[i]);
}

void TestPcapng::headerThatDoesNotFitLeavesNoFile()
{
    // A file system with no room for even the header refuses the capture and leaves no empty file.
    SmallTmpfs disk(16);
    if (!disk.ok())
        QSKIP(disk.SkipReason());
    QVERIFY(disk.Fill());
    CPcapngWriter writer;
    const std::string path = disk.filePath("cap.pcapng").toStdString();
    QVERIFY(!writer.Open(path, Line()));
    QCOMPARE(writer.Errno(), ENOSPC);
    QVERIFY(!QFile::exists(QString::fromStdString(path)));
}

// Runs without a GUI application, so no display is needed. The moc output is included below
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestPcapng)
#include "tst_pcapng.moc"
