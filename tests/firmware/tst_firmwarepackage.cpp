// Loading firmware upgrade packages with CFirmwareImage::Load: packages written here with libarchive in
// several formats, the codes 0 to 8 and the one for an image without data, duplicates, raw S-record
// files, that nothing of a failed load stays loaded, and the package signature (keys and signatures
// made with the openssl program): its four states over hostile packages and the trusted keys.

#include "firmware/image/firmwareimage.h"
#include "firmware/image/packagesignature.h"
#include "fwtestutil.h"
#include "tests/common/testutil.h"

#include <archive.h>
#include <archive_entry.h>
#include <libxml/xmlmemory.h>
#include <libxml/xpath.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <unistd.h>

// Each test writes a small archive or record file into a temporary directory, loads it through
// TryLoad, and compares the resulting code, message and image contents with fixed expectations.
// The fixtures at the top build one valid firmware and its fingerprint, and the refusal table
// changes a valid package one step at a time so that a single rule decides each row. TryLoad turns
// the loader's exception into values, and VerifyEmpty checks the image after a refusal. Table rows
// carry an ArchiveFormat, which Qt can store in a column because the type is registered here,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(ArchiveFormat)

namespace
{

// Success needs a value outside the error codes, because 0 is itself a code: the one for a file
// that cannot be read.
constexpr int kOk = -1;

// Counts upwards from first, wrapping after 255 because the sum is cut to eight bits. Run(1, 20)
// gives 01 to 14 in hex, so a lost, repeated or swapped byte shows in a comparison.
ByteVector Run(std::uint8_t first, std::size_t count)
{
    ByteVector out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// The firmware of most fixtures: header, 20 bytes at 1000 (hex), end record.
const std::string kFirmwareText =
    Lines({Record('0', 0, {}), Record('2', 0x1000, Run(1, 20)), Record('8', 0x1000, {})});
// These constants are built from one another at start-up, in the order they are written, so each
// must stay below the ones it uses.
const ByteVector kFirmware = Bytes(kFirmwareText);
// The expected SegmentsText output when addresses are printed with eight hex digits: the start
// address, a colon, then the data bytes.
const std::string kFirmwareSegments = "00001000:" + ToHex(Run(1, 20));
// The fingerprint covers the record text as stored in the archive, line ends included, not the 20
// bytes decoded from it.
const std::string kMd5 = Md5Upper(kFirmware);

// The cast to unsigned char is needed because std::tolower is undefined for negative char values
// other than EOF.
std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Pairs a manifest with a firmware under the exact member names the loader looks for. The caller
// must give the manifest a fingerprint that fits the firmware passed, unless a mismatch is what
// the test wants.
std::vector<Member> Package(const std::string& manifest, const ByteVector& firmware = kFirmware)
{
    return {{"firmware.mhx", firmware}, {"manifest.xml", Bytes(manifest)}};
}

// The search resumes behind the inserted text, so a replacement may contain the text it replaces,
// as in manifestIsCapped; resuming at the match would loop for ever there. The text searched for
// must not be empty. Without a match the text comes back unchanged.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A refused package: its members, whether raw files are allowed, the code and the message ("%1": path).
struct RefusedCase
{
    // Combined with the format name to form the row name, so it should be unique within the table.
    const char* name;
    // A function rather than a finished list, so an archive's contents are built when its row runs
    // and not for the whole table at once.
    std::function<std::vector<Member>()> members;
    // The number expected from CFirmwareException::ErrorCode.
    int code;
    std::string message;
};

// Each level from b to f refers to the one below it 16 times, so &f; stands for 16^5 = 1,048,576
// copies of a. The text stops inside the md5 element; the table row appends the right fingerprint
// and the closing tags, which leaves the expansion as the reason for refusal.
const std::string kBillionLaughs =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE package [\n <!ENTITY a "
    "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
    " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
    " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
    " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
    " <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
    " <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n"
    "]>\n<package version=\"1.0\"><product>&f;</product><releasenotes/><version>1</version><date/><md5>";

// The table is built on the first call and shared afterwards, so the index a data function puts
// into a row still means the same case when the test function looks it up.
const std::vector<RefusedCase>& RefusedCases()
{
    // Each row fills {m} with the fingerprint its manifest states, in the form the message shows
    // it. The firmware side is fixed to kMd5, so the template fits only rows that pack kFirmware.
    const std::string mismatch =
        "Fingerprint of manifest ('{m}') does not match fingerprint of firmware ('" + kMd5 + "')";
    static const std::vector<RefusedCase> cases = {
        {"firmware without manifest",
         [] {
             return std::vector<Member>{{"firmware.mhx", kFirmware}};
         },
         2, "Manifest missing in archive '%1'"},
        {"manifest without firmware",
         [] {
             // The manifest is valid and carries the right fingerprint, so the missing firmware is
             // what decides the code.
             return std::vector<Member>{{"manifest.xml", Bytes(Manifest(kMd5))}};
         },
         1, "Firmware missing in archive '%1'"},
        {"firmware in a folder",
         [] {
             // The whole member path is compared, so a matching file name inside a folder does not
             // count as the firmware.
             return std::vector<Member>{{"pkg/firmware.mhx", kFirmware},
                                        {"manifest.xml", Bytes(Manifest(kMd5))}};
         },
         1, "Firmware missing in archive '%1'"},
        {"manifest in a folder",
         [] {
             return std::vector<Member>{{"firmware.mhx", kFirmware},
                                        {"pkg/manifest.xml", Bytes(Manifest(kMd5))}};
         },
         2, "Manifest missing in archive '%1'"},
        {"member name in capitals",
         [] {
             // Member names are matched with regard to case, even though the content is a valid
             // firmware.
             return std::vector<Member>{{"Firmware.mhx", kFirmware}, {"manifest.xml", Bytes(Manifest(kMd5))}};
         },
         1, "Firmware missing in archive '%1'"},
        {"empty firmware member", [] { return Package(Manifest(Md5Upper({})), {}); }, 1,
         "Firmware missing in archive '%1'"},
        {"empty manifest member", [] { return Package(""); }, 2, "Manifest missing in archive '%1'"},
        {"manifest not well-formed", [] { return Package("<package version=\"1.0\"><product>"); }, 3,
         "Failed to parse XML manifest"},
        {"manifest not XML", [] { return Package("version=1.0"); }, 3, "Failed to parse XML manifest"},
        {"entity expansion", [] { return Package(kBillionLaughs + kMd5 + "</md5></package>"); }, 3,
         "Failed to parse XML manifest"},
        {"external entity",
         []
         {
             // The entity points at a local file. The load must end in the parser with code 3
             // rather than put the file's text into the product name.
             return Package(
                 "<?xml version=\"1.0\"?><!DOCTYPE package [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
                 "<package version=\"1.0\"><product>&x;</product><releasenotes/><version>1</version>"
                 "<date/><md5>" +
                 kMd5 + "</md5></package>");
         },
         3, "Failed to parse XML manifest"},
        {"external DTD",
         []
         {
             // A DOCTYPE has to stand before the root element, so everything ahead of <package in
             // the generated manifest is cut off and replaced. The DTD address is on the local
             // machine, so the row involves no outside host.
             return Package("<?xml version=\"1.0\"?><!DOCTYPE package SYSTEM \"http://127.0.0.1:9/p.dtd\">" +
                            Manifest(kMd5).substr(Manifest(kMd5).find("<package")));
         },
         3, "Failed to parse XML manifest"},
        {"md5 missing", [] { return Package(ReplaceAll(Manifest(kMd5), "<md5>" + kMd5 + "</md5>", "")); }, 5,
         "Tag 'md5' missing in XML manifest"},
        {"two version elements",
         []
         {
             // A tag must occur exactly once: two version elements give the same message as none
             // at all.
             return Package(ReplaceAll(Manifest(kMd5), "<version>1.2.3</version>",
                                       "<version>1</version><version>2</version>"));
         },
         5, "Tag 'version' missing in XML manifest"},
        {"first missing tag named",
         []
         {
             // Both product and md5 are absent, and the message names product, which fixes the
             // order in which the tags are checked.
             return Package(ReplaceAll(ReplaceAll(Manifest(kMd5), "<product>ZEL 2</product>", ""),
                                       "<md5>" + kMd5 + "</md5>", ""));
         },
         5, "Tag 'product' missing in XML manifest"},
        {"release notes one level too deep",
         []
         {
             // The element exists, but below x instead of directly below package, and so counts as
             // missing.
             return Package(
                 ReplaceAll(Manifest(kMd5), "<releasenotes>Fixes</releasenotes>", "<x><releasenotes/></x>"));
         },
         5, "Tag 'releasenotes' missing in XML manifest"},
        {"package version 1.1",
         [] { return Package(ReplaceAll(Manifest(kMd5), "version=\"1.0\">", "version=\"1.1\">")); }, 6,
         "The package version '1.1' is unknown"},
        {"no version attribute", [] { return Package(ReplaceAll(Manifest(kMd5), " version=\"1.0\">", ">")); },
         6, "The package version '' is unknown"},
        {"empty version attribute",
         [] { return Package(ReplaceAll(Manifest(kMd5), "version=\"1.0\">", "version=\"\">")); }, 6,
         "The package version '' is unknown"},
        {"version with a blank",
         [] { return Package(ReplaceAll(Manifest(kMd5), "version=\"1.0\">", "version=\" 1.0\">")); }, 6,
         "The package version ' 1.0' is unknown"},
        {"root element not package",
         [] {
             // The renamed root still has version 1.0, yet the message shows an empty version: the
             // attribute is read from a root named package. The blank in the first pattern keeps
             // it to the opening tag.
             return Package(
                 ReplaceAll(ReplaceAll(Manifest(kMd5), "<package ", "<pkg "), "</package>", "</pkg>"));
         },
         6, "The package version '' is unknown"},
        {"wrong md5", [] { return Package(Manifest(std::string(32, '0'))); }, 7,
         ReplaceAll(mismatch, "{m}", std::string(32, '0'))},
        {"md5 of other bytes", [] { return Package(Manifest(Md5Upper(Bytes("other")))); }, 7,
         ReplaceAll(mismatch, "{m}", Md5Upper(Bytes("other")))},
        {"blanks around md5", [] { return Package(Manifest(" " + Lower(kMd5) + " ")); }, 7,
         ReplaceAll(mismatch, "{m}", " " + kMd5 + " ")},
        {"line break after md5", [] { return Package(Manifest(kMd5 + "\n")); }, 7,
         ReplaceAll(mismatch, "{m}", kMd5 + "\n")},
        {"bad record checksum",
         []
         {
             // The count, address and data bytes add up to 05 + 00 + 10 + 00 + AB = C0, whose
             // complement is 3F, so the checksum 30 is wrong. The manifest's fingerprint is taken
             // from these same bytes, so the load gets past that comparison and fails in the
             // records.
             const ByteVector bad = Bytes("S205001000AB30\r\n");
             return Package(Manifest(Md5Upper(bad)), bad);
         },
         13, "Record has wrong checksum"},
        {"S3 records in mode 0",
         []
         {
             // The record is well formed and its fingerprint matches; it is refused because
             // TryLoad uses address mode 0 by default.
             const ByteVector s3 = Bytes(Lines({Record('3', 0x1000, {1, 2})}));
             return Package(Manifest(Md5Upper(s3)), s3);
         },
         8, "Records of type 'S3' are not supported"},
        {"no data records",
         []
         {
             // A header and an end record are both valid records but carry no firmware data, so
             // the failure comes after reading them.
             const ByteVector header = Bytes(Lines({Record('0', 0, {}), Record('8', 0, {})}));
             return Package(Manifest(Md5Upper(header)), header);
         },
         14, "Firmware data missing in file '%1'"},
    };
    return cases;
}

// The outcome of one load as plain values. The defaults mean success and stay in place unless the
// loader throws.
struct LoadResult
{
    int code = kOk;
    std::string message;
};

// Loads a file and turns a CFirmwareException into a result, so that a test can go on to inspect
// the image after a failure. Other exception types are not caught. The defaults are a package, no
// raw files allowed, and address mode 0.
LoadResult TryLoad(CFirmwareImage& image, const QString& path, bool raw = false, int mode = 0)
{
    LoadResult result;
    try
    {
        // The path is passed as the bytes the file system uses. Expected messages that contain a
        // path with special characters need the same conversion, as refusesPackage does.
        image.Load(QFile::encodeName(path).toStdString(), raw, static_cast<std::uint8_t>(mode));
    }
    catch (const CFirmwareException& e)
    {
        result.code = static_cast<int>(e.ErrorCode());
        result.message = e.what();
    }
    return result;
}

// The image holds nothing and does not count as loaded.
void VerifyEmpty(CFirmwareImage& image)
{
    // A failing check here leaves this helper, not the test that called it; Qt still records the
    // failure for the running row.
    QVERIFY(!image.IsLoaded());
    QVERIFY(image.Segments().empty());
    QCOMPARE(image.TotalSize(), 0u);
    QVERIFY(image.FirmwareBytes().empty());
    QVERIFY(image.ManifestBytes().empty());
    QVERIFY(image.Version().empty());
    QVERIFY(image.Date().empty());
    QVERIFY(image.Fingerprint().empty());
    QVERIFY(image.PackageVersion().empty());
    // Rewinding first makes sure that NextBlock finds nothing because there is no data, not
    // because the cursor already stands at the end.
    image.Rewind();
    std::uint32_t address = 0;
    ByteVector data;
    QVERIFY(!image.NextBlock(address, data, 32));
}

const char* FormatName(ArchiveFormat format)
{
    switch (format)
    {
    case ArchiveFormat::Zip:
        return "zip";
    case ArchiveFormat::Tar:
        return "tar";
    case ArchiveFormat::TarGz:
        return "tar.gz";
    case ArchiveFormat::TarXz:
        return "tar.xz";
    case ArchiveFormat::TarGzGz:
        return "tar.gz.gz";
    case ArchiveFormat::SevenZip:
        return "7z";
    case ArchiveFormat::Cpio:
        return "cpio";
    case ArchiveFormat::ZipStreamed:
        return "streamed.zip";
    }
    return "?";
}

// The members libarchive reads from the file and, for each, whether it knew the size before the data.
std::vector<std::pair<std::string, bool>> MemberSizesKnown(const QString& path)
{
    std::vector<std::pair<std::string, bool>> members;
    std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), 10000) != ARCHIVE_OK)
        return members;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK)
    {
        members.emplace_back(archive_entry_pathname(entry), archive_entry_size_is_set(entry) != 0);
        archive_read_data_skip(reader.get());
    }
    return members;
}

// The formats that the refusal, duplicate and failed-load tables are repeated for; loadsPackage
// covers further ones.
const ArchiveFormat kMainFormats[] = {ArchiveFormat::Zip, ArchiveFormat::Tar, ArchiveFormat::TarGz};

// Fault injection for libxml2: the next allocation of an XPath context fails.
bool g_failXPathContext = false;
// The context is recognised by its size alone, so the first request for exactly that many bytes
// fails while the flag is set. Other requests go to malloc.
void* MallocFailingXPathContext(size_t size)
{
    if (g_failXPathContext && size == sizeof(xmlXPathContext))
    {
        // Clearing the flag limits the failure to one allocation and tells the test that the
        // failure really took place.
        g_failXPathContext = false;
        return nullptr;
    }
    return std::malloc(size);
}
// xmlMemSetup replaces all four memory functions together, so the three that inject nothing are
// still needed. They use the same C heap as the malloc replacement, which lets libxml2 resize and
// free what that one returned.
void* PlainRealloc(void* p, size_t size)
{
    return std::realloc(p, size);
}
char* PlainStrdup(const char* text)
{
    return ::strdup(text);
}
void PlainFree(void* p)
{
    std::free(p);
}

} // namespace

class TestFirmwarePackage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void loadsPackage_data();
    void loadsPackage();
    void refusesPackage_data();
    void refusesPackage();
    void unreadableFileIsCode0_data();
    void unreadableFileIsCode0();
    void oversizedMemberIsRefused_data();
    void oversizedMemberIsRefused();
    void oversizedRawFileIsRefused();
    void manifestIsCapped_data();
    void manifestIsCapped();
    void everyMemberCountsTowardsTheArchiveCap_data();
    void everyMemberCountsTowardsTheArchiveCap();
    void xpathContextFailureIsCode4();
    void laterDuplicateWins_data();
    void laterDuplicateWins();
    void rawHexFile();
    void archiveWithoutFirmwareReadRawFailsInRecords();
    void failedLoadAfterValidLoadLeavesNothing_data();
    void failedLoadAfterValidLoadLeavesNothing();
    void rawLoadAfterPackageReplacesTexts();
    void addressModeComesWithTheLoad();
    void isNewerThan_data();
    void isNewerThan();
    void signatureState_data();
    void signatureState();
    void signedPackageLoadsAsTheUnsignedOne_data();
    void signedPackageLoadsAsTheUnsignedOne();
    void trustedKeysSkipWhatIsNoEd25519PublicKey();
    void signatureOfTheLibraryVerifiesWithOpenssl();
    void signRefusesWhatIsNoEd25519PrivateKey_data();
    void signRefusesWhatIsNoEd25519PrivateKey();
    void generatedKeySignsAndIsTrusted();

private:
    QString Write(const char* name, ArchiveFormat format, const std::vector<Member>& members);
    std::unique_ptr<QTemporaryDir> m_dir;
    QTemporaryDir m_keys; // key pairs made once: a, b (Ed25519), rsa, p256
};

void TestFirmwarePackage::init()
{
    if (!QFile::exists(m_keys.filePath("a.pem")))
    {
        QVERIFY(MakeKeyPair(m_keys.filePath("a"), "ed25519"));
        QVERIFY(MakeKeyPair(m_keys.filePath("b"), "ed25519"));
        QVERIFY(MakeKeyPair(m_keys.filePath("rsa"), "rsa"));
        QVERIFY(MakeKeyPair(m_keys.filePath("p256"), "p-256"));
    }
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString TestFirmwarePackage::Write(const char* name, ArchiveFormat format, const std::vector<Member>& members)
{
    // For example, "good" in the Zip format becomes good.zip inside the temporary directory.
    const QString path = m_dir->filePath(QString("%1.%2").arg(name).arg(FormatName(format)));
    if (!WriteArchive(path, format, members))
        return QString();
    return path;
}

void TestFirmwarePackage::loadsPackage_data()
{
    QTest::addColumn<ArchiveFormat>("format");
    QTest::addColumn<QString>("md5");
    for (ArchiveFormat format : {ArchiveFormat::Zip, ArchiveFormat::Tar, ArchiveFormat::TarGz,
                                 ArchiveFormat::TarXz, ArchiveFormat::SevenZip, ArchiveFormat::Cpio})
    {
        QTest::newRow(qPrintable(QString("%1 upper-case md5").arg(FormatName(format))))
            << format << QString::fromStdString(kMd5);
        // The same package with the fingerprint in small letters must load too and report it in
        // capitals.
        QTest::newRow(qPrintable(QString("%1 lower-case md5").arg(FormatName(format))))
            << format << QString::fromStdString(Lower(kMd5));
    }
}

void TestFirmwarePackage::loadsPackage()
{
    // A valid package in any archive format loads: texts from the manifest, md5 upper-cased, segments,
    // cursor.
    QFETCH(ArchiveFormat, format);
    QFETCH(QString, md5);
    // The product mixes escaped characters with a nested element. The loader must decode the
    // escapes and join the text inside b, giving "ZEL <2> & co".
    const std::string manifest =
        Manifest(md5.toStdString(), "2.10.3", "ZEL &lt;2&gt; &amp; <b>co</b>", "1 May 2024", "notes\nmore");
    // The extra readme.txt comes first, so the loader has to pass over a member it does not use.
    const QString path =
        Write("good", format,
              {{"readme.txt", Bytes("x")}, {"firmware.mhx", kFirmware}, {"manifest.xml", Bytes(manifest)}});
    QVERIFY(!path.isEmpty());

    CFirmwareImage image;
    const LoadResult result = TryLoad(image, path);
    // The message is compared before anything else, so a failed load shows its reason in the test
    // output rather than just a false IsLoaded.
    QCOMPARE(QString::fromStdString(result.message), QString());
    QVERIFY(image.IsLoaded());
    QCOMPARE(image.PackageVersion(), std::string("1.0"));
    QCOMPARE(image.Product(), std::string("ZEL <2> & co"));
    QCOMPARE(image.ReleaseNotes(), std::string("notes\nmore"));
    QCOMPARE(image.Version(), std::string("2.10.3"));
    QCOMPARE(image.Date(), std::string("1 May 2024"));
    // Holds for both md5 rows, since the loader keeps the fingerprint in capitals however the
    // manifest wrote it.
    QCOMPARE(image.Fingerprint(), kMd5);
    QCOMPARE(image.FirmwareBytes(), kFirmware);
    QCOMPARE(image.ManifestBytes(), Bytes(manifest));
    QCOMPARE(SegmentsText(image.Segments(), 8), kFirmwareSegments);
    QCOMPARE(image.TotalSize(), 20u);
    std::uint32_t address = 0;
    ByteVector data;
    // No Rewind comes before this: a fresh load must leave the cursor at the first block. 32 bytes
    // are asked for, and the 20 that exist are returned.
    QVERIFY(image.NextBlock(address, data, 32));
    QCOMPARE(address, 0x1000u);
    QCOMPARE(data, Run(1, 20));
}

void TestFirmwarePackage::refusesPackage_data()
{
    QTest::addColumn<ArchiveFormat>("format");
    // The row carries the position in the table, since a RefusedCase is not registered as a type
    // Qt can store in a column.
    QTest::addColumn<int>("index");
    const auto& cases = RefusedCases();
    for (ArchiveFormat format : kMainFormats)
    {
        for (std::size_t i = 0; i < cases.size(); ++i)
            QTest::newRow(qPrintable(QString("%1 %2").arg(FormatName(format)).arg(cases[i].name)))
                << format << static_cast<int>(i);
    }
}

void TestFirmwarePackage::refusesPackage()
{
    // Each faulty package is refused with its code and exact message, and leaves the image empty.
    QFETCH(ArchiveFormat, format);
    QFETCH(int, index);
    const RefusedCase& refused = RefusedCases()[static_cast<std::size_t>(index)];
    const QString path = Write("bad", format, refused.members());
    QVERIFY(!path.isEmpty());

    CFirmwareImage image;
    const LoadResult result = TryLoad(image, path);
    // The path replaces %1 only now, because the temporary directory differs between runs. The
    // message is compared before the code, as it says more when a row fails.
    QCOMPARE(
        QString::fromStdString(result.message),
        QString::fromStdString(ReplaceAll(refused.message, "%1", QFile::encodeName(path).toStdString())));
    QCOMPARE(result.code, refused.code);
    VerifyEmpty(image);
}

void TestFirmwarePackage::unreadableFileIsCode0_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing file") << "missing";
    QTest::newRow("tar cut inside the firmware") << "tar";
    QTest::newRow("tar.gz cut inside the firmware") << "tar.gz";
}

void TestFirmwarePackage::unreadableFileIsCode0()
{
    // A file that cannot be opened, or whose member data cannot be read to the end, is code 0.
    QFETCH(QString, kind);
    QString path = m_dir->filePath("does-not-exist.fwp");
    if (kind != "missing")
    {
        // The fixed seed gives the same bytes in each run. Random bytes hardly compress, so even
        // the tar.gz stays near 200,000 bytes and the cut at 100,000 really shortens it.
        std::mt19937 random(7);
        ByteVector noise(200000);
        for (auto& byte : noise)
            byte = static_cast<std::uint8_t>(random());
        // The firmware is the first member, so half of the file ends within its data and the
        // manifest behind it is lost. The fingerprint is right for the full data, leaving the cut
        // as the only fault.
        path = Write("cut", kind == "tar" ? ArchiveFormat::Tar : ArchiveFormat::TarGz,
                     {{"firmware.mhx", noise}, {"manifest.xml", Bytes(Manifest(Md5Upper(noise)))}});
        QVERIFY(!path.isEmpty());
        QVERIFY(::truncate(QFile::encodeName(path).constData(), 100000) == 0);
    }
    CFirmwareImage image;
    const LoadResult result = TryLoad(image, path);
    QCOMPARE(result.code, 0);
    QCOMPARE(QString::fromStdString(result.message), QString("Failed to read firmware file '%1'").arg(path));
    VerifyEmpty(image);
}

void TestFirmwarePackage::oversizedMemberIsRefused_data()
{
    QTest::addColumn<ArchiveFormat>("format");
    QTest::addColumn<QString>("member");
    QTest::newRow("tar.gz firmware") << ArchiveFormat::TarGz << "firmware.mhx";
    QTest::newRow("zip firmware") << ArchiveFormat::Zip << "firmware.mhx";
    QTest::newRow("tar.gz manifest") << ArchiveFormat::TarGz << "manifest.xml";
    // No size in a header to refuse it by: the cap holds while the member is read.
    QTest::newRow("streamed zip firmware") << ArchiveFormat::ZipStreamed << "firmware.mhx";
}

void TestFirmwarePackage::oversizedMemberIsRefused()
{
    // A member of more than 64 MiB (an archive bomb: it packs to a few kB) is refused with code 0.
    QFETCH(ArchiveFormat, format);
    QFETCH(QString, member);
    // One byte above the limit, all of the same value so that it packs to almost nothing.
    ByteVector big(CFirmwareImage::kMaxFileBytes + 1, '0');
    std::vector<Member> members = Package(Manifest(kMd5));
    for (Member& m : members)
    {
        // Moving is possible because the two member names differ, so one member at most takes the
        // buffer.
        if (m.first == member.toStdString())
            m.second = std::move(big);
    }
    const QString path = Write("bomb", format, members);
    QVERIFY(!path.isEmpty());
    // Shows that the archive itself is small, so the refusal must come from the unpacked size and
    // not from the size of the file.
    QVERIFY(QFileInfo(path).size() < 1024 * 1024);
    CFirmwareImage image;
    const LoadResult result = TryLoad(image, path);
    QCOMPARE(QString::fromStdString(result.message), QString("Failed to read firmware file '%1'").arg(path));
    QCOMPARE(result.code, 0);
    VerifyEmpty(image);
}

void TestFirmwarePackage::oversizedRawFileIsRefused()
{
    // A raw file of more than 64 MiB is refused with code 0 before it is read (a sparse file costs no disk).
    const QString path = m_dir->filePath("huge.hex");
    {
        // The inner block closes the file before the loader opens it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Growing an empty file sets its length without writing data.
        QVERIFY(file.resize(static_cast<qint64>(CFirmwareImage::kMaxFileBytes) + 1));
    }
    CFirmwareImage image;
    const LoadResult result = TryLoad(image, path, true);
    QCOMPARE(QString::fromStdString(result.message), QString("Failed to read firmware file '%1'").arg(path));
    QCOMPARE(result.code, 0);
    VerifyEmpty(image);
}

void TestFirmwarePackage::manifestIsCapped_data()
{
    QTest::addColumn<ArchiveFormat>("format");
    QTest::addColumn<int>("extra");
    QTest::addColumn<int>("code");
    // A streamed zip declares no size, so only the bytes read show the manifest too large.
    for (const ArchiveFormat format : {ArchiveFormat::Zip, ArchiveFormat::TarGz, ArchiveFormat::ZipStreamed})
    {
        QTest::addRow("%s, at the cap", FormatName(format)) << format << 0 << kOk;
        QTest::addRow("%s, one byte over", FormatName(format)) << format << 1 << 0;
    }
}

void TestFirmwarePackage::manifestIsCapped()
{
    // A manifest larger than kMaxManifestBytes is refused with code 0 before libxml2 sees it (its parse
    // time grows faster than its size), also when its archive declares no size; one of exactly that
    // size still loads.
    QFETCH(ArchiveFormat, format);
    QFETCH(int, extra);
    QFETCH(int, code);
    const std::string plain = Manifest(kMd5);
    const std::size_t fill =
        CFirmwareImage::kMaxManifestBytes - plain.size() + static_cast<std::size_t>(extra);
    const std::string manifest =
        ReplaceAll(plain, "<releasenotes>Fixes", "<releasenotes>Fixes" + std::string(fill, 'n'));
    QCOMPARE(manifest.size(), CFirmwareImage::kMaxManifestBytes + static_cast<std::size_t>(extra));
    const QString path = Write("big-manifest", format, Package(manifest));
    QVERIFY(!path.isEmpty());
    if (format == ArchiveFormat::ZipStreamed)
    {
        const auto members = MemberSizesKnown(path);
        QCOMPARE(members.size(), std::size_t(2));
        for (const auto& [name, sizeKnown] : members)
            QVERIFY2(!sizeKnown, name.c_str());
    }
    CFirmwareImage image;
    const LoadResult result = TryLoad(image, path);
    QCOMPARE(result.code, code);
    if (code == kOk)
        QVERIFY(image.IsLoaded());
    else
        VerifyEmpty(image);
}

void TestFirmwarePackage::everyMemberCountsTowardsTheArchiveCap_data()
{
    QTest::addColumn<ArchiveFormat>("format");
    QTest::addColumn<bool>("first");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("code");
    // The unused member alone fills the whole allowance, so the firmware and manifest next to it
    // push the total over.
    const qint64 over = static_cast<qint64>(CFirmwareImage::kMaxArchiveBytes);
    QTest::newRow("tar.gz, unused member past the cap, last") << ArchiveFormat::TarGz << false << over << 0;
    QTest::newRow("tar.gz.gz, unused member past the cap, first")
        << ArchiveFormat::TarGzGz << true << over << 0;
    QTest::newRow("zip, unused member past the cap, first") << ArchiveFormat::Zip << true << over << 0;
    // 8 << 20 is 8,388,608 bytes: an unused member is no reason for refusal while the total stays
    // within the cap.
    QTest::newRow("tar.gz, unused member of 8 MiB loads")
        << ArchiveFormat::TarGz << true << qint64(8 << 20) << kOk;
}

void TestFirmwarePackage::everyMemberCountsTowardsTheArchiveCap()
{
    // Loading unpacks at most kMaxArchiveBytes in all, members it does not use included: an archive that
    // unpacks to more is refused with code 0 instead of being skipped at the cost of decompressing it.
    QFETCH(ArchiveFormat, format);
    QFETCH(bool, first);
    QFETCH(qint64, size);
    QFETCH(int, code);
    std::vector<Member> members = Package(Manifest(kMd5));
    // Zero bytes compress very well, so the archive stays under the 1 MiB checked below despite
    // its unpacked size.
    Member unused{"padding.bin", ByteVector(static_cast<std::size_t>(size), 0)};
    // Placed first, the padding is met before the needed members; placed last, it shows that bytes
    // after both of them are still counted.
    if (first)
        members.insert(members.begin(), std::move(unused));
    else
        members.push_back(std::move(unused));
    const QString path = Write("unused", format, members);
    QVERIFY(!path.isEmpty());
    QVERIFY(QFileInfo(path).size() < 1024 * 1024);
    CFirmwareImage image;
    const LoadResult result = TryLoad(image, path);
    QCOMPARE(result.code, code);
    if (code == kOk)
    {
        QVERIFY(image.IsLoaded());
        return;
    }
    QCOMPARE(QString::fromStdString(result.message), QString("Failed to read firmware file '%1'").arg(path));
    VerifyEmpty(image);
}

void TestFirmwarePackage::xpathContextFailureIsCode4()
{
    // When libxml2 cannot allocate the XPath context, the load ends with code 4 and frees the document.
    const QString path = Write("xpath", ArchiveFormat::Zip, Package(Manifest(kMd5)));
    QVERIFY(!path.isEmpty());
    xmlFreeFunc oldFree = nullptr;
    xmlMallocFunc oldMalloc = nullptr;
    xmlReallocFunc oldRealloc = nullptr;
    xmlStrdupFunc oldStrdup = nullptr;
    // The current functions are saved so they can be put back. Memory that libxml2 obtained
    // earlier may be released through PlainFree, which requires the saved functions to use the C
    // heap as well.
    QCOMPARE(xmlMemGet(&oldFree, &oldMalloc, &oldRealloc, &oldStrdup), 0);
    // From here until the old functions are restored there is no QVERIFY or QCOMPARE around the
    // load: a failing one would return at once and leave the replacements installed for later
    // tests.
    QCOMPARE(xmlMemSetup(PlainFree, MallocFailingXPathContext, PlainRealloc, PlainStrdup), 0);
    g_failXPathContext = true;
    CFirmwareImage image;
    const LoadResult result = TryLoad(image, path);
    // Read before the flag is cleared: false means that no allocation of the context's size was
    // requested, so the test would have proved nothing.
    const bool injected = !g_failXPathContext;
    // Cleared in any case, so that an unused request to fail cannot reach a later load.
    g_failXPathContext = false;
    xmlMemSetup(oldFree, oldMalloc, oldRealloc, oldStrdup);
    QVERIFY(injected);
    QCOMPARE(QString::fromStdString(result.message), QString("Failed to create a XML path context"));
    QCOMPARE(result.code, 4);
    VerifyEmpty(image);
    // With the allocator back, the same package loads.
    QCOMPARE(TryLoad(image, path).code, kOk);
}

void TestFirmwarePackage::laterDuplicateWins_data()
{
    QTest::addColumn<ArchiveFormat>("format");
    for (ArchiveFormat format : kMainFormats)
        QTest::newRow(FormatName(format)) << format;
}

void TestFirmwarePackage::laterDuplicateWins()
{
    // When a member name occurs twice, the later entry replaces the earlier one (firmware and manifest).
    QFETCH(ArchiveFormat, format);
    // Each manifest carries the fingerprint of its own firmware. Picking the earlier entry for one
    // member and the later for the other would therefore end in a fingerprint mismatch.
    const ByteVector second = Bytes(Lines({Record('2', 0x2000, {9, 8, 7, 6})}));
    const QString path = Write("dup", format,
                               {{"firmware.mhx", kFirmware},
                                {"manifest.xml", Bytes(Manifest(kMd5, "1.0.0"))},
                                {"firmware.mhx", second},
                                {"manifest.xml", Bytes(Manifest(Md5Upper(second), "2.0.0"))}});
    QVERIFY(!path.isEmpty());
    CFirmwareImage image;
    const LoadResult result = TryLoad(image, path);
    QCOMPARE(QString::fromStdString(result.message), QString());
    QCOMPARE(image.Version(), std::string("2.0.0"));
    QCOMPARE(SegmentsText(image.Segments(), 8), std::string("00002000:09 08 07 06"));
}

void TestFirmwarePackage::rawHexFile()
{
    // A plain S-record file is code 1 without the raw-hex option, its message saying that the file is no
    // package, and loads with it, texts "unknown due to hex file".
    const QString path = m_dir->filePath("plain.mhx");
    QVERIFY(WriteFile(path, kFirmware));
    CFirmwareImage image;
    LoadResult result = TryLoad(image, path, false);
    QCOMPARE(result.code, 1);
    QCOMPARE(QString::fromStdString(result.message),
             QString("Firmware missing in archive '%1'\nThe file is not a firmware upgrade package; a raw "
                     "S-record file loads only where raw hex files are allowed.")
                 .arg(path));
    VerifyEmpty(image);

    // The same image is used again on purpose: a refused load must not stop the next one from
    // succeeding.
    result = TryLoad(image, path, true);
    QCOMPARE(QString::fromStdString(result.message), QString());
    QVERIFY(image.IsLoaded());
    QCOMPARE(image.Version(), std::string("unknown due to hex file"));
    QCOMPARE(image.Date(), std::string("unknown due to hex file"));
    QCOMPARE(image.Fingerprint(), std::string("unknown due to hex file"));
    QCOMPARE(image.FirmwareBytes(), kFirmware);
    QCOMPARE(SegmentsText(image.Segments(), 8), kFirmwareSegments);

    // A raw file without a data record is refused with the code of an empty image.
    const QString empty = m_dir->filePath("empty.mhx");
    // A valid header record: count 03 and address 0000 add up to 03, and its complement is FC.
    // Nothing is wrong with the record, so the missing data is what gets reported.
    QVERIFY(WriteFile(empty, std::string("S0030000FC\r\n")));
    result = TryLoad(image, empty, true);
    QCOMPARE(result.code, 14);
    QCOMPARE(QString::fromStdString(result.message),
             QString("Firmware data missing in file '%1'").arg(empty));
    // The image held the firmware of the raw load before this, so the check also covers the
    // clearing of earlier contents.
    VerifyEmpty(image);
}

void TestFirmwarePackage::archiveWithoutFirmwareReadRawFailsInRecords()
{
    // With raw files allowed, a zip without firmware is read as records and fails on its "PK" signature.
    const QString path = Write("nofw", ArchiveFormat::Zip, {{"manifest.xml", Bytes(Manifest(kMd5))}});
    QVERIFY(!path.isEmpty());
    CFirmwareImage image;
    // A zip file starts with the letters P and K, which land where a record has its type, hence
    // the type named in the message.
    const LoadResult result = TryLoad(image, path, true);
    QCOMPARE(result.code, 8);
    QCOMPARE(QString::fromStdString(result.message), QString("Records of type 'PK' are not supported"));
    VerifyEmpty(image);
}

void TestFirmwarePackage::failedLoadAfterValidLoadLeavesNothing_data()
{
    QTest::addColumn<ArchiveFormat>("format");
    QTest::addColumn<QString>("manifest");
    QTest::addColumn<QString>("message");
    for (ArchiveFormat format : kMainFormats)
    {
        // Fails at the package version, before the fingerprints are compared; the second kind of
        // row gets as far as that comparison.
        QTest::newRow(qPrintable(QString("%1 manifest without version").arg(FormatName(format))))
            << format << QString::fromStdString(ReplaceAll(Manifest(kMd5), " version=\"1.0\">", ">"))
            << "The package version '' is unknown";
        QTest::newRow(qPrintable(QString("%1 wrong fingerprint").arg(FormatName(format))))
            << format << QString::fromStdString(Manifest(std::string(32, 'F')))
            << QString::fromStdString("Fingerprint of manifest ('" + std::string(32, 'F') +
                                      "') does not match fingerprint of firmware ('" + kMd5 + "')");
    }
}

void TestFirmwarePackage::failedLoadAfterValidLoadLeavesNothing()
{
    // After a valid load, a failing load reports its own values and nothing of either load stays loaded.
    QFETCH(ArchiveFormat, format);
    QFETCH(QString, manifest);
    QFETCH(QString, message);
    const QString good = Write("good", format, Package(Manifest(kMd5)));
    const QString bad = Write("bad", format, Package(manifest.toStdString()));
    QVERIFY(!good.isEmpty() && !bad.isEmpty());
    CFirmwareImage image;
    // The first load has to succeed, otherwise the image would have nothing for the failing load
    // to leave behind.
    QCOMPARE(TryLoad(image, good).code, kOk);
    QVERIFY(image.IsLoaded());
    const LoadResult result = TryLoad(image, bad);
    QCOMPARE(QString::fromStdString(result.message), message);
    VerifyEmpty(image);
}

void TestFirmwarePackage::rawLoadAfterPackageReplacesTexts()
{
    // A raw load after a package replaces version, date, fingerprint and segments, and keeps the rest.
    const QString package = Write("good", ArchiveFormat::Zip, Package(Manifest(kMd5)));
    const QString raw = m_dir->filePath("raw.hex");
    // A single data record is enough for a raw file here; header and end record are left out.
    QVERIFY(WriteFile(raw, Lines({Record('2', 0x8000, {5, 6})})));
    CFirmwareImage image;
    QCOMPARE(TryLoad(image, package).code, kOk);
    QCOMPARE(image.Version(), std::string("1.2.3"));
    QCOMPARE(TryLoad(image, raw, true).code, kOk);
    QCOMPARE(image.Version(), std::string("unknown due to hex file"));
    QCOMPARE(image.Date(), std::string("unknown due to hex file"));
    QCOMPARE(image.Fingerprint(), std::string("unknown due to hex file"));
    // The package's manifest must not remain beside firmware that did not come with it.
    QVERIFY(image.ManifestBytes().empty());
    QCOMPARE(SegmentsText(image.Segments(), 8), std::string("00008000:05 06"));
    // Product, release notes and package version are not part of a raw file and keep the package's.
    QCOMPARE(image.Product(), std::string("ZEL 2"));
    QCOMPARE(image.PackageVersion(), std::string("1.0"));
}

void TestFirmwarePackage::addressModeComesWithTheLoad()
{
    // The address mode handed to Load decides the records: S3 loads in mode 1 and is refused in mode 0.
    const ByteVector s3 =
        Bytes(Lines({Record('0', 0, {}), Record('3', 0x12345678, {1, 2, 3}), Record('7', 0, {})}));
    const QString path = Write("s3", ArchiveFormat::TarGz, Package(Manifest(Md5Upper(s3)), s3));
    QVERIFY(!path.isEmpty());
    CFirmwareImage image;
    QCOMPARE(TryLoad(image, path, false, 1).code, kOk);
    QCOMPARE(image.AddressMode(), std::uint8_t(1));
    // The record holds three bytes; the closing FF is not in the file but is filled in by the
    // load.
    QCOMPARE(SegmentsText(image.Segments(), 8), std::string("12345678:01 02 03 FF"));
    // Same image and same file, with just the mode changed, so the refusal cannot come from the
    // package.
    const LoadResult result = TryLoad(image, path, false, 0);
    QCOMPARE(result.code, 8);
    QCOMPARE(result.message, std::string("Records of type 'S3' are not supported"));
}

void TestFirmwarePackage::isNewerThan_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("newer");
    QTest::newRow("release higher") << "1.2.3"
                                    << "1.2.2" << true;
    // Equal versions do not count as newer.
    QTest::newRow("equal") << "1.2.3"
                           << "1.2.3" << false;
    // The minor part decides, 2 against 3, before the device's missing release part matters.
    QTest::newRow("minor lower") << "1.2.3"
                                 << "1.3" << false;
    // "2" is read as 2.0.0, and the higher major part outweighs the two nines.
    QTest::newRow("missing parts are 0") << "2"
                                         << "1.9.9" << true;
    QTest::newRow("missing release equals 0") << "1.2"
                                              << "1.2.0" << false;
    QTest::newRow("fourth part ignored") << "1.2.3.9"
                                         << "1.2.3" << false;
    // As text "1.10" would sort before "1.9"; as numbers 10 is greater than 9.
    QTest::newRow("numbers, not text") << "1.10"
                                       << "1.9" << true;
    QTest::newRow("blank and sign") << " +1.2"
                                    << "1.1" << true;
    // Reading ends at the letter and keeps the 2 before it, so the comparison is 1.2 against 1.1.
    QTest::newRow("stops at a letter") << "1.2a"
                                       << "1.1" << true;
    // The image's missing minor part is 0, which is greater than the device's -1.
    QTest::newRow("negative part") << "1.0"
                                   << "1.-1" << true;
    // An empty part makes the whole version unreadable; the leading 1 is not compared on its own,
    // though it would beat 0.
    QTest::newRow("empty part unreadable") << "1..2"
                                           << "0" << false;
    QTest::newRow("trailing dot unreadable") << "1."
                                             << "0" << false;
    QTest::newRow("device unknown") << "1.2"
                                    << "unknown" << false;
    QTest::newRow("image text unreadable") << "x"
                                           << "0" << false;
    QTest::newRow("largest 32-bit part") << "2147483647"
                                         << "0" << true;
    // One above the largest 32-bit value is unreadable rather than cut down to the limit, which
    // would have made it newer.
    QTest::newRow("part beyond 32 bits") << "2147483648"
                                         << "0" << false;
    QTest::newRow("smallest 32-bit part") << "0"
                                          << "-2147483648" << true;
    // The device's version falls just below the 32-bit range, so the answer is false although 0 is
    // the greater number.
    QTest::newRow("device part below 32 bits") << "0"
                                               << "-2147483649" << false;
}

void TestFirmwarePackage::isNewerThan()
{
    // The loaded version is compared with the device's as up to three 32-bit numbers; unreadable is not
    // newer.
    QFETCH(QString, image);
    QFETCH(QString, device);
    QFETCH(bool, newer);
    const QString path = Write("version", ArchiveFormat::Zip, Package(Manifest(kMd5, image.toStdString())));
    QVERIFY(!path.isEmpty());
    CFirmwareImage firmware;
    QCOMPARE(TryLoad(firmware, path).code, kOk);
    // The text is kept as written in the manifest, including the leading blank of " +1.2"; the
    // reading as numbers belongs to the comparison.
    QCOMPARE(QString::fromStdString(firmware.Version()), image);
    QCOMPARE(firmware.IsNewerThan(device.toStdString()), newer);
}

namespace
{
using PackageSignature::State;

// A package whose members the row builds from the keys' folder.
struct SignatureCase
{
    const char* name;
    std::function<std::vector<Member>(const QString& keys)> members;
    State state;
    const char* keyId; // "a", "b" or "" (the id of that key)
};

const ByteVector kOtherFirmware = Bytes(Lines({Record('2', 0x1000, Run(2, 20)), Record('8', 0x1000, {})}));

ByteVector Signed(const QString& keys, const char* key, const ByteVector& manifest,
                  const ByteVector& firmware)
{
    return SignatureMember(keys + "/" + key + ".pem", manifest, firmware);
}

const std::vector<SignatureCase>& SignatureCases()
{
    const ByteVector manifest = Bytes(Manifest(kMd5));
    static const std::vector<SignatureCase> cases = {
        {"signed by the trusted key",
         [=](const QString& k)
         {
             return std::vector<Member>{{"firmware.mhx", kFirmware},
                                        {"manifest.xml", manifest},
                                        {"package.sig", Signed(k, "a", manifest, kFirmware)}};
         },
         State::kTrusted, "a"},
        {"signature member first",
         [=](const QString& k)
         {
             return std::vector<Member>{{"package.sig", Signed(k, "a", manifest, kFirmware)},
                                        {"manifest.xml", manifest},
                                        {"firmware.mhx", kFirmware}};
         },
         State::kTrusted, "a"},
        {"signed by a key not trusted",
         [=](const QString& k)
         {
             return std::vector<Member>{{"firmware.mhx", kFirmware},
                                        {"manifest.xml", manifest},
                                        {"package.sig", Signed(k, "b", manifest, kFirmware)}};
         },
         State::kUnknownKey, "b"},
        {"not signed", [=](const QString&) { return Package(Manifest(kMd5)); }, State::kNotSigned, ""},
        {"firmware changed, md5 recomputed, old signature kept",
         [=](const QString& k)
         {
             return std::vector<Member>{{"firmware.mhx", kOtherFirmware},
                                        {"manifest.xml", Bytes(Manifest(Md5Upper(kOtherFirmware)))},
                                        {"package.sig", Signed(k, "a", manifest, kFirmware)}};
         },
         State::kMismatch, "a"},
        {"manifest's version raised",
         [=](const QString& k)
         {
             return std::vector<Member>{{"firmware.mhx", kFirmware},
                                        {"manifest.xml", Bytes(Manifest(kMd5, "9.9.9"))},
                                        {"package.sig", Signed(k, "a", manifest, kFirmware)}};
         },
         State::kMismatch, "a"},
        {"another package's signature member copied in",
         [=](const QString& k)
         {
             const ByteVector other = Bytes(Manifest(Md5Upper(kOtherFirmware), "2.0.0"));
             return std::vector<Member>{{"firmware.mhx", kFirmware},
                                        {"manifest.xml", manifest},
                                        {"package.sig", Signed(k, "a", other, kOtherFirmware)}};
         },
         State::kMismatch, "a"},
        {"signature member truncated",
         [=](const QString& k)
         {
             ByteVector sig = Signed(k, "a", manifest, kFirmware);
             sig.resize(sig.size() - 11);
             return std::vector<Member>{
                 {"firmware.mhx", kFirmware}, {"manifest.xml", manifest}, {"package.sig", sig}};
         },
         State::kMismatch, ""},
        {"signature member oversized",
         [=](const QString& k)
         {
             ByteVector sig = Signed(k, "a", manifest, kFirmware);
             sig.resize(PackageSignature::kMaxSignatureBytes + 1, '\n');
             return std::vector<Member>{
                 {"firmware.mhx", kFirmware}, {"manifest.xml", manifest}, {"package.sig", sig}};
         },
         State::kMismatch, ""},
        {"signature member present twice",
         [=](const QString& k)
         {
             const ByteVector sig = Signed(k, "a", manifest, kFirmware);
             return std::vector<Member>{{"firmware.mhx", kFirmware},
                                        {"manifest.xml", manifest},
                                        {"package.sig", sig},
                                        {"package.sig", sig}};
         },
         State::kMismatch, ""},
        {"firmware present twice beside a signature",
         [=](const QString& k)
         {
             return std::vector<Member>{{"firmware.mhx", kOtherFirmware},
                                        {"firmware.mhx", kFirmware},
                                        {"manifest.xml", manifest},
                                        {"package.sig", Signed(k, "a", manifest, kFirmware)}};
         },
         State::kMismatch, ""},
        {"empty signature member",
         [=](const QString&) {
             return std::vector<Member>{
                 {"firmware.mhx", kFirmware}, {"manifest.xml", manifest}, {"package.sig", {}}};
         },
         State::kMismatch, ""},
        {"signature member of garbage",
         [=](const QString&)
         {
             return std::vector<Member>{{"firmware.mhx", kFirmware},
                                        {"manifest.xml", manifest},
                                        {"package.sig", Bytes("\x01\x02garbage")}};
         },
         State::kMismatch, ""},
        {"signature in capitals",
         [=](const QString& k)
         {
             const ByteVector sig = Signed(k, "a", manifest, kFirmware);
             std::string text(sig.begin(), sig.end());
             const std::size_t at = text.find("ed25519 ") + 8;
             for (std::size_t i = at; i < text.size(); ++i)
                 text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
             return std::vector<Member>{
                 {"firmware.mhx", kFirmware}, {"manifest.xml", manifest}, {"package.sig", Bytes(text)}};
         },
         State::kMismatch, ""},
        {"another key's signature under the trusted key's id",
         [=](const QString& k)
         {
             const ByteVector sig = Signed(k, "b", manifest, kFirmware);
             std::string text(sig.begin(), sig.end());
             text.replace(text.find("key ") + 4, 16, KeyIdOf(k + "/a.pub.pem"));
             return std::vector<Member>{
                 {"firmware.mhx", kFirmware}, {"manifest.xml", manifest}, {"package.sig", Bytes(text)}};
         },
         State::kMismatch, "a"},
    };
    return cases;
}
} // namespace

void TestFirmwarePackage::signatureState_data()
{
    QTest::addColumn<ArchiveFormat>("format");
    QTest::addColumn<int>("index");
    const auto& cases = SignatureCases();
    for (ArchiveFormat format : {ArchiveFormat::Zip, ArchiveFormat::TarGz})
    {
        for (std::size_t i = 0; i < cases.size(); ++i)
            QTest::newRow(qPrintable(QString("%1 %2").arg(FormatName(format)).arg(cases[i].name)))
                << format << static_cast<int>(i);
    }
}

void TestFirmwarePackage::signatureState()
{
    // Each package loads (the MD5 of its own manifest holds) and its signature, checked against the
    // trusted key a, has the row's state and key id: only the untouched package signed by a is trusted.
    QFETCH(ArchiveFormat, format);
    QFETCH(int, index);
    const SignatureCase& row = SignatureCases()[static_cast<std::size_t>(index)];
    const QString path = Write("signed", format, row.members(m_keys.path()));
    QVERIFY(!path.isEmpty());
    CFirmwareImage image;
    const LoadResult loaded = TryLoad(image, path);
    QCOMPARE(QString::fromStdString(loaded.message), QString());
    PackageSignature::CTrustedKeys trusted;
    QVERIFY(trusted.Add(m_keys.filePath("a.pub.pem").toStdString()));
    const PackageSignature::Result result = image.CheckSignature(trusted);
    QCOMPARE(static_cast<int>(result.state), static_cast<int>(row.state));
    const std::string id =
        *row.keyId ? KeyIdOf(m_keys.filePath(QString(row.keyId) + ".pub.pem")) : std::string();
    QCOMPARE(result.keyId, id);
    QCOMPARE(QString::fromStdString(result.keyFile),
             row.state == State::kTrusted ? m_keys.filePath("a.pub.pem") : QString());
    QCOMPARE(result.detail.empty(), row.state != State::kMismatch);
    // The policy: a mismatch is refused always, the rest as required.
    using PackageSignature::Verdict;
    const Verdict relaxed = PackageSignature::Decide(result.state, false);
    const Verdict strict = PackageSignature::Decide(result.state, true);
    QCOMPARE(strict, row.state == State::kTrusted ? Verdict::kGoOn : Verdict::kRefuse);
    QCOMPARE(relaxed, row.state == State::kTrusted    ? Verdict::kGoOn
                      : row.state == State::kMismatch ? Verdict::kRefuse
                                                      : Verdict::kWarn);
}

void TestFirmwarePackage::signedPackageLoadsAsTheUnsignedOne_data()
{
    QTest::addColumn<ArchiveFormat>("format");
    for (ArchiveFormat format : kMainFormats)
        QTest::newRow(FormatName(format)) << format;
}

void TestFirmwarePackage::signedPackageLoadsAsTheUnsignedOne()
{
    // The signature member changes nothing else: a signed package loads to the same texts, bytes and
    // segments as the same package unsigned, and a raw-hex load of it is still the package.
    QFETCH(ArchiveFormat, format);
    const ByteVector manifest = Bytes(Manifest(kMd5));
    const QString plain = Write("plain", format, Package(Manifest(kMd5)));
    const QString signedPath =
        Write("signed", format,
              {{"firmware.mhx", kFirmware},
               {"manifest.xml", manifest},
               {"package.sig", SignatureMember(m_keys.filePath("a.pem"), manifest, kFirmware)}});
    QVERIFY(!plain.isEmpty() && !signedPath.isEmpty());
    for (const bool raw : {false, true})
    {
        CFirmwareImage a;
        CFirmwareImage b;
        QCOMPARE(TryLoad(a, plain, raw).code, kOk);
        QCOMPARE(TryLoad(b, signedPath, raw).code, kOk);
        QCOMPARE(b.Version(), a.Version());
        QCOMPARE(b.Fingerprint(), a.Fingerprint());
        QCOMPARE(b.ManifestBytes(), a.ManifestBytes());
        QCOMPARE(b.FirmwareBytes(), a.FirmwareBytes());
        QCOMPARE(SegmentsText(b.Segments(), 8), SegmentsText(a.Segments(), 8));
        QVERIFY(!a.SignatureEvidence().present);
        QVERIFY(b.SignatureEvidence().present);
    }
}

void TestFirmwarePackage::trustedKeysSkipWhatIsNoEd25519PublicKey()
{
    // In a folder of keys only the Ed25519 public key is taken; a private key (Ed25519 or RSA), an RSA
    // and a P-256 public key, garbage and an empty file are each named and skipped, a sub-folder is
    // not entered, and a path that does not exist is refused.
    QTemporaryDir folder;
    for (const char* name : {"a.pub.pem", "a.pem", "rsa.pem", "rsa.pub.pem", "p256.pub.pem"})
        QVERIFY(QFile::copy(m_keys.filePath(name), folder.filePath(name)));
    QVERIFY(WriteFile(folder.filePath("garbage.pem"), std::string("-----BEGIN PUBLIC KEY-----\nAAAA\n")));
    QVERIFY(WriteFile(folder.filePath("empty"), std::string()));
    QVERIFY(QDir(folder.path()).mkdir("sub"));
    QVERIFY(QFile::copy(m_keys.filePath("b.pub.pem"), folder.filePath("sub/b.pub.pem")));

    PackageSignature::CTrustedKeys keys;
    QVERIFY(keys.Add(folder.path().toStdString()));
    QCOMPARE(keys.Keys().size(), std::size_t(1));
    QCOMPARE(keys.Keys()[0].id, KeyIdOf(m_keys.filePath("a.pub.pem")));
    QVERIFY(keys.Find(KeyIdOf(m_keys.filePath("a.pub.pem"))));
    QVERIFY(!keys.Find(KeyIdOf(m_keys.filePath("b.pub.pem"))));
    QStringList skipped;
    for (const auto& s : keys.Skipped())
        skipped << QFileInfo(QString::fromStdString(s.file)).fileName() + ": " + s.reason;
    QCOMPARE(skipped,
             QStringList({"a.pem: holds a private key, which is never trusted (keep it elsewhere)",
                          "empty: holds no public key in PEM", "garbage.pem: holds no public key in PEM",
                          "p256.pub.pem: is not an Ed25519 public key",
                          "rsa.pem: holds a private key, which is never trusted (keep it elsewhere)",
                          "rsa.pub.pem: is not an Ed25519 public key"}));
    QVERIFY(!keys.Add(folder.filePath("missing").toStdString()));
}

void TestFirmwarePackage::signatureOfTheLibraryVerifiesWithOpenssl()
{
    // Sign writes the member as defined: its statement is the one written from the definition here,
    // openssl verifies its signature with the public key, and the key id is that of the public key.
    const ByteVector manifest = Bytes(Manifest(kMd5));
    QCOMPARE(PackageSignature::SignedStatement(manifest, kFirmware), Statement(manifest, kFirmware));
    ByteVector member;
    std::string keyId;
    std::string error;
    QVERIFY(PackageSignature::Sign(m_keys.filePath("a.pem").toStdString(), manifest, kFirmware, member, keyId,
                                   error));
    QCOMPARE(keyId, KeyIdOf(m_keys.filePath("a.pub.pem")));
    const QList<QByteArray> lines =
        QByteArray(reinterpret_cast<const char*>(member.data()), int(member.size())).split('\n');
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QByteArray("sarvik-fwp-signature 1"));
    QCOMPARE(lines[1], "key " + QByteArray::fromStdString(keyId));
    QVERIFY(lines[2].startsWith("ed25519 "));
    QCOMPARE(lines[3], QByteArray());
    const QString statement = m_dir->filePath("statement");
    const QString signature = m_dir->filePath("signature");
    QVERIFY(WriteFile(statement, Statement(manifest, kFirmware)));
    QVERIFY(WriteFile(signature, Bytes(QByteArray::fromHex(lines[2].mid(8)).toStdString())));
    QVERIFY(OpenSsl({"pkeyutl", "-verify", "-pubin", "-inkey", m_keys.filePath("a.pub.pem"), "-rawin", "-in",
                     statement, "-sigfile", signature}));
    // Ed25519 is deterministic: the openssl program signs the same statement with the same bytes.
    QCOMPARE(member, SignatureMember(m_keys.filePath("a.pem"), manifest, kFirmware));
}

void TestFirmwarePackage::signRefusesWhatIsNoEd25519PrivateKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("error");
    QTest::newRow("RSA private key") << "rsa.pem"
                                     << "is not an Ed25519 key";
    QTest::newRow("P-256 private key") << "p256.pem"
                                       << "is not an Ed25519 key";
    QTest::newRow("Ed25519 public key") << "a.pub.pem"
                                        << "holds no private key in PEM";
    QTest::newRow("garbage") << "garbage"
                             << "holds no private key in PEM";
    QTest::newRow("missing") << "missing"
                             << "cannot read the key";
}

void TestFirmwarePackage::signRefusesWhatIsNoEd25519PrivateKey()
{
    // Sign refuses a key of another algorithm, a public key, garbage and a missing file, names the file
    // and never repeats the key's text.
    QFETCH(QString, key);
    QFETCH(QString, error);
    QVERIFY(WriteFile(m_keys.filePath("garbage"), std::string("not a key\n")));
    ByteVector member;
    std::string keyId;
    std::string message;
    const QString path = m_keys.filePath(key);
    QVERIFY(!PackageSignature::Sign(path.toStdString(), Bytes("m"), Bytes("f"), member, keyId, message));
    QVERIFY2(QString::fromStdString(message).contains(error), message.c_str());
    QVERIFY(QString::fromStdString(message).contains(path));
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
    {
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.size() > 8 && !line.startsWith("-----"))
                QVERIFY(!QByteArray::fromStdString(message).contains(line));
    }
    QVERIFY(member.empty());
}

void TestFirmwarePackage::generatedKeySignsAndIsTrusted()
{
    // GenerateKey gives an unencrypted PKCS#8 Ed25519 private key and its public key in PEM, which
    // openssl reads as such; a package signed with it is trusted through the public key's file.
    std::string privatePem;
    std::string publicPem;
    std::string keyId;
    std::string error;
    QVERIFY(PackageSignature::GenerateKey(privatePem, publicPem, keyId, error));
    QVERIFY(QString::fromStdString(privatePem).startsWith("-----BEGIN PRIVATE KEY-----\n"));
    QVERIFY(QString::fromStdString(publicPem).startsWith("-----BEGIN PUBLIC KEY-----\n"));
    const QString privatePath = m_dir->filePath("new.pem");
    const QString publicPath = m_dir->filePath("new.pub.pem");
    QVERIFY(WriteFile(privatePath, privatePem));
    QVERIFY(WriteFile(publicPath, publicPem));
    QByteArray text;
    QVERIFY(OpenSsl({"pkey", "-in", privatePath, "-noout", "-text"}, &text));
    QVERIFY(text.startsWith("ED25519 Private-Key"));
    QCOMPARE(keyId, KeyIdOf(publicPath));

    const ByteVector manifest = Bytes(Manifest(kMd5));
    const QString path = Write("new", ArchiveFormat::Zip,
                               {{"firmware.mhx", kFirmware},
                                {"manifest.xml", manifest},
                                {"package.sig", SignatureMember(privatePath, manifest, kFirmware)}});
    CFirmwareImage image;
    QCOMPARE(TryLoad(image, path).code, kOk);
    PackageSignature::CTrustedKeys keys;
    QVERIFY(keys.Add(publicPath.toStdString()));
    QCOMPARE(static_cast<int>(image.CheckSignature(keys).state), static_cast<int>(State::kTrusted));
    QCOMPARE(PackageSignature::Describe(image.CheckSignature(keys)),
             "signed by a trusted key (" + keyId + ", new.pub.pem)");
}

// Creates a main function without a graphical application, so the tests run without a display.
QTEST_GUILESS_MAIN(TestFirmwarePackage)
#include "tst_firmwarepackage.moc"
