#pragma once
// Helpers of the firmware tests: S-record lines with their checksums, packages written with libarchive,
// manifests, and files on disk. They share no code with the firmware library, so the tests compare two
// independent readings of the formats.

#include "transport/bytes.h"

#include <QString>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One S-record line (no line end): type digit '0'..'9', address, data; count and checksum computed.
std::string Record(char type, std::uint32_t address, const ByteVector& data);
// Joins lines with the given line end after each of them.
std::string Lines(const std::vector<std::string>& lines, const std::string& end = "\r\n");
// Bytes of a text.
ByteVector Bytes(const std::string& text);
// "001000:AB FF;002000:01 02" for a list of segments, addresses with `digits` hex digits.
template <typename Segments> std::string SegmentsText(const Segments& segments, int digits = 6);
// MD5 of bytes as upper-case hex (Qt's digest, not the library's).
std::string Md5Upper(const ByteVector& bytes);

// A manifest of package version "1.0" with the usual elements.
std::string Manifest(const std::string& md5, const std::string& version = "1.2.3",
                     const std::string& product = "ZEL 2", const std::string& date = "2024-05-01",
                     const std::string& notes = "Fixes");

enum class ArchiveFormat
{
    Zip,
    Tar,
    TarGz,
    TarXz,
    TarGzGz, // a tar compressed twice with gzip
    SevenZip,
    Cpio,
    ZipStreamed // as a zip written to a pipe: no sizes before the data and no central directory
};
using Member = std::pair<std::string, ByteVector>;
// Writes an archive of the members (in order) to path; false on any libarchive error.
bool WriteArchive(const QString& path, ArchiveFormat format, const std::vector<Member>& members);
// Writes bytes to a file.
bool WriteFile(const QString& path, const ByteVector& bytes);
bool WriteFile(const QString& path, const std::string& text);

template <typename Segments> std::string SegmentsText(const Segments& segments, int digits)
{
    std::string out;
    char buf[16];
    for (const auto& segment : segments)
    {
        if (!out.empty())
            out += ";";
        std::snprintf(buf, sizeof buf, "%0*X:", digits, static_cast<unsigned>(segment->address));
        out += buf;
        for (std::size_t i = 0; i < segment->data.size(); ++i)
        {
            std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", segment->data[i]);
            out += buf;
        }
    }
    return out;
}

// Package signatures, made with the openssl program (not the library under test's code): keys of an
// algorithm ("ed25519", "rsa", "p-256"), the key id, the signed statement, and the member package.sig.
// Runs openssl with the arguments (and input on its standard input); true when it exits 0.
bool OpenSsl(const QStringList& arguments, QByteArray* out = nullptr, const QByteArray& input = QByteArray());
// Makes a private key at path.pem and its public key at path.pub.pem; false on failure.
bool MakeKeyPair(const QString& path, const QString& algorithm);
// The key id of a public key in PEM: the first 16 hex digits of the SHA-256 of its DER form.
std::string KeyIdOf(const QString& publicPem);
// The statement a package signature signs, written from its definition.
ByteVector Statement(const ByteVector& manifest, const ByteVector& firmware);
// The member package.sig for the members, signed with the private key (PEM); empty on failure.
ByteVector SignatureMember(const QString& privatePem, const ByteVector& manifest, const ByteVector& firmware);
