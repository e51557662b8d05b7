#include "fwtestutil.h"

#include <archive.h>
#include <archive_entry.h>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <cstdio>
#include <memory>

std::string Record(char type, std::uint32_t address, const ByteVector& data)
{
    // The type sets the address width: 3 bytes for '2' and '8', 4 for '3' and '7', otherwise 2.
    // Type '1', address 0x1000 and data AB FF give S1051000ABFF40: count 05 covers two address
    // bytes, two data bytes and the checksum, and the sum 0x1BF inverted in its low byte is 40.
    int addressBytes = 2;
    if (type == '2' || type == '8')
        addressBytes = 3;
    else if (type == '3' || type == '7')
        addressBytes = 4;
    ByteVector bytes;
    // Most significant byte first; address bits above the chosen width are dropped.
    for (int i = addressBytes - 1; i >= 0; --i)
        bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    const unsigned count = static_cast<unsigned>(bytes.size() + 1);
    unsigned sum = count;
    for (std::uint8_t b : bytes)
        sum += b;
    bytes.push_back(static_cast<std::uint8_t>(~sum & 0xFF));
    std::string line = "S";
    line += type;
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", count & 0xFF);
    line += buf;
    for (std::uint8_t b : bytes)
    {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
    }
    return line;
}

std::string Lines(const std::vector<std::string>& lines, const std::string& end)
{
    std::string out;
    for (const std::string& line : lines)
        out += line + end;
    return out;
}

ByteVector Bytes(const std::string& text)
{
    // Copies one byte per char, embedded zeros included, and adds no terminator.
    return ByteVector(text.begin(), text.end());
}

std::string Md5Upper(const ByteVector& bytes)
{
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())),
        QCryptographicHash::Md5);
    return digest.toHex().toUpper().toStdString();
}

std::string Manifest(const std::string& md5, const std::string& version, const std::string& product,
                     const std::string& date, const std::string& notes)
{
    // The arguments go in unescaped, so a caller passing & or < gets exactly that in the XML.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package version=\"1.0\">\n  <product>" + product +
           "</product>\n  <releasenotes>" + notes + "</releasenotes>\n  <version>" + version +
           "</version>\n  <date>" + date + "</date>\n  <md5>" + md5 + "</md5>\n</package>\n";
}

namespace
{
struct WriteFree
{
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree
{
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

std::uint32_t Le32(const QByteArray& bytes, qsizetype at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
}

// Cuts the central directory and its end record off a zip: what is left holds only the members' local
// headers, data and data descriptors, so a reader must take each member as it streams past.
bool CutCentralDirectory(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray bytes = file.readAll();
    const qsizetype end = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 22 > bytes.size())
        return false;
    const std::uint32_t directory = Le32(bytes, end + 16);
    if (directory == 0xFFFFFFFFu || directory >= static_cast<std::uint32_t>(end) ||
        !bytes.mid(directory, 4).startsWith(QByteArray("PK\x01\x02", 4)))
        return false;
    return file.resize(directory);
}
} // namespace

bool WriteArchive(const QString& path, ArchiveFormat format, const std::vector<Member>& members)
{
    std::unique_ptr<archive, WriteFree> writer(archive_write_new());
    if (!writer)
        return false;
    int rc = ARCHIVE_OK;
    switch (format)
    {
    case ArchiveFormat::Zip:
    case ArchiveFormat::ZipStreamed:
        rc = archive_write_set_format_zip(writer.get());
        break;
    case ArchiveFormat::Tar:
        rc = archive_write_set_format_pax_restricted(writer.get());
        break;
    case ArchiveFormat::TarGz:
        rc = archive_write_set_format_pax_restricted(writer.get());
        if (rc == ARCHIVE_OK)
            rc = archive_write_add_filter_gzip(writer.get());
        break;
    case ArchiveFormat::TarXz:
        rc = archive_write_set_format_pax_restricted(writer.get());
        if (rc == ARCHIVE_OK)
            rc = archive_write_add_filter_xz(writer.get());
        break;
    case ArchiveFormat::TarGzGz:
        rc = archive_write_set_format_pax_restricted(writer.get());
        if (rc == ARCHIVE_OK)
            rc = archive_write_add_filter_gzip(writer.get());
        if (rc == ARCHIVE_OK)
            rc = archive_write_add_filter_gzip(writer.get());
        break;
    case ArchiveFormat::SevenZip:
        rc = archive_write_set_format_7zip(writer.get());
        break;
    case ArchiveFormat::Cpio:
        rc = archive_write_set_format_cpio_newc(writer.get());
        break;
    }
    if (rc != ARCHIVE_OK ||
        archive_write_open_filename(writer.get(), QFile::encodeName(path).constData()) != ARCHIVE_OK)
        return false;
    for (const Member& member : members)
    {
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), member.first.c_str());
        // Without a size the zip writer deflates the member and puts its lengths behind the data.
        if (format != ArchiveFormat::ZipStreamed)
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.second.size()));
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            return false;
        if (!member.second.empty() &&
            archive_write_data(writer.get(), member.second.data(), member.second.size()) !=
                static_cast<la_ssize_t>(member.second.size()))
            return false;
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return false;
    return format != ArchiveFormat::ZipStreamed || CutCentralDirectory(path);
}

bool WriteFile(const QString& path, const ByteVector& bytes)
{
    QFile file(path);
    // Without the Text flag, line ends reach the disk unchanged on every platform.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) ==
           static_cast<qint64>(bytes.size());
}

bool WriteFile(const QString& path, const std::string& text)
{
    return WriteFile(path, Bytes(text));
}

bool OpenSsl(const QStringList& arguments, QByteArray* out, const QByteArray& input)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForStarted(10000))
        return false;
    openssl.write(input);
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0)
        return false;
    if (out)
        *out = openssl.readAllStandardOutput();
    return true;
}

bool MakeKeyPair(const QString& path, const QString& algorithm)
{
    QStringList generate{"genpkey", "-out", path + ".pem"};
    if (algorithm == "p-256")
        generate << "-algorithm"
                 << "EC"
                 << "-pkeyopt"
                 << "ec_paramgen_curve:P-256";
    else if (algorithm == "rsa")
        generate << "-algorithm"
                 << "RSA"
                 << "-pkeyopt"
                 << "rsa_keygen_bits:2048";
    else
        generate << "-algorithm" << algorithm;
    return OpenSsl(generate) && OpenSsl({"pkey", "-in", path + ".pem", "-pubout", "-out", path + ".pub.pem"});
}

std::string KeyIdOf(const QString& publicPem)
{
    QByteArray der;
    if (!OpenSsl({"pkey", "-pubin", "-in", publicPem, "-outform", "DER"}, &der))
        return std::string();
    return QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex().left(16).toStdString();
}

ByteVector Statement(const ByteVector& manifest, const ByteVector& firmware)
{
    const auto line = [](const char* name, const ByteVector& bytes)
    {
        const QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
        return QByteArray(name) + ' ' + QByteArray::number(static_cast<qulonglong>(bytes.size())) + ' ' +
               QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex() + '\n';
    };
    const QByteArray text =
        "sarvik-fwp-signature 1\n" + line("manifest.xml", manifest) + line("firmware.mhx", firmware);
    return ByteVector(text.begin(), text.end());
}

ByteVector SignatureMember(const QString& privatePem, const ByteVector& manifest, const ByteVector& firmware)
{
    QTemporaryFile statement;
    if (!statement.open())
        return {};
    const ByteVector text = Statement(manifest, firmware);
    statement.write(reinterpret_cast<const char*>(text.data()), static_cast<qint64>(text.size()));
    statement.close();
    QByteArray signature;
    QByteArray publicPem;
    if (!OpenSsl({"pkeyutl", "-sign", "-rawin", "-inkey", privatePem, "-in", statement.fileName()},
                 &signature) ||
        !OpenSsl({"pkey", "-in", privatePem, "-pubout"}, &publicPem))
        return {};
    QTemporaryFile pub;
    if (!pub.open())
        return {};
    pub.write(publicPem);
    pub.close();
    const QByteArray member = "sarvik-fwp-signature 1\nkey " +
                              QByteArray::fromStdString(KeyIdOf(pub.fileName())) + "\ned25519 " +
                              signature.toHex() + "\n";
    return ByteVector(member.begin(), member.end());
}
