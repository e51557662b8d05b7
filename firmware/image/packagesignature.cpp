// The package signature: the signed statement, the signature member, the trusted keys, signing and
// key generation, all through OpenSSL's EVP interface.

#include "firmware/image/packagesignature.h"
#include "firmware/image/packageformat.h"
#include "private/firmwarehandles.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifndef QT_TRANSLATE_NOOP
// Without Qt's definition the macro yields the bare literal and drops the scope, so the file
// builds without Qt and the texts stay as written here.
#define QT_TRANSLATE_NOOP(scope, text) text
#endif

using namespace FirmwareHandles;

namespace PackageSignature
{

namespace
{

// The first line of the statement and of the member: what follows and its version.
constexpr char kHeader[] = "sarvik-fwp-signature 1";
// The trailing space belongs to each prefix: ParseMember compares it and Sign writes it, so both
// follow from these constants.
constexpr char kKeyPrefix[] = "key ";
constexpr char kSignaturePrefix[] = "ed25519 ";
// Hexadecimal digits, two per byte: 16 digits show the first 8 bytes of a SHA-256 digest. Must
// stay even, since KeyIdOfDer halves it.
constexpr std::size_t kKeyIdDigits = 16;
// Fixed by Ed25519; in the member it takes 128 hexadecimal digits.
constexpr std::size_t kSignatureBytes = 64;
// A key file is a few hundred bytes; anything far larger is not one.
constexpr std::uintmax_t kMaxKeyFileBytes = 64 * 1024;

// Reasons a file in the trusted keys is skipped, marked for the translation (the window and the tool
// name the file with it).
constexpr const char* kSkipPrivate =
    QT_TRANSLATE_NOOP("CFirmwareUpgrade", "holds a private key, which is never trusted (keep it elsewhere)");
constexpr const char* kSkipOtherAlgorithm =
    QT_TRANSLATE_NOOP("CFirmwareUpgrade", "is not an Ed25519 public key");
constexpr const char* kSkipNoKey = QT_TRANSLATE_NOOP("CFirmwareUpgrade", "holds no public key in PEM");
constexpr const char* kSkipUnreadable = QT_TRANSLATE_NOOP("CFirmwareUpgrade", "cannot be read");

// Why a signature does not match, for the report and the window's tool tip.
constexpr const char* kDetailForm =
    QT_TRANSLATE_NOOP("CFirmwareUpgrade", "the signature member is not in the form of a signature");
constexpr const char* kDetailTooLarge =
    QT_TRANSLATE_NOOP("CFirmwareUpgrade", "the signature member is larger than any signature");
constexpr const char* kDetailTwice =
    QT_TRANSLATE_NOOP("CFirmwareUpgrade", "a member of the package occurs more than once");
constexpr const char* kDetailNoMatch =
    QT_TRANSLATE_NOOP("CFirmwareUpgrade", "the signature does not match the manifest and the firmware");

// Writes lower case, the only form FromHex takes back; key ids are compared as text, so the case
// matters there too.
std::string Hex(const unsigned char* bytes, std::size_t length)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (std::size_t i = 0; i < length; ++i)
    {
        // High half first: the byte 0xA7 gives "a7".
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

// Lower-case hexadecimal digits only, two per byte.
bool FromHex(std::string_view text, ByteVector& out)
{
    // Upper-case digits give -1 as well, so a signature has just one accepted spelling.
    const auto digit = [](char c) -> int
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    // An even length is also what keeps text[i + 1] below inside the text.
    if (text.size() % 2 != 0)
        return false;
    // After a false return out may hold the bytes decoded before the bad digit; use it only on
    // true.
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2)
    {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        // For "3f", high is 3 and low is 15, which gives 3 * 16 + 15 = 63.
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return true;
}

// The array reference makes the compiler insist on a 32-byte buffer, the size of a SHA-256 digest.
bool Sha256(const unsigned char* data, std::size_t length, unsigned char (&digest)[32])
{
    unsigned int size = 0;
    return EVP_Digest(data, length, digest, &size, EVP_sha256(), nullptr) == 1 && size == 32;
}

// The id is the start of the SHA-256 of the public key's DER form, empty when hashing fails.
// Signing and loading trusted keys both take it from here, so one key has the same id on both
// sides. It only selects candidates; the signature decides.
std::string KeyIdOfDer(const ByteVector& der)
{
    unsigned char digest[32];
    if (!Sha256(der.data(), der.size(), digest))
        return std::string();
    return Hex(digest, kKeyIdDigits / 2);
}

// The DER form (SubjectPublicKeyInfo) of a key's public half.
bool PublicDer(EVP_PKEY* key, ByteVector& der)
{
    // A null buffer makes i2d_PUBKEY allocate one of the right size, which is ours to release with
    // OPENSSL_free once copied.
    unsigned char* buffer = nullptr;
    const int length = i2d_PUBKEY(key, &buffer);
    if (length <= 0 || !buffer)
        return false;
    der.assign(buffer, buffer + length);
    OPENSSL_free(buffer);
    return true;
}

// One line of the statement: name, size in decimal, digest. A three-byte manifest gives
// "manifest.xml 3 " and 64 digits.
std::string MemberLine(const char* name, const ByteVector& bytes)
{
    unsigned char digest[32] = {};
    Sha256(bytes.data(), bytes.size(), digest);
    return std::string(name) + " " + std::to_string(bytes.size()) + " " + Hex(digest, sizeof digest) + "\n";
}

// The key id and signature of a member in exactly the written form.
bool ParseMember(const ByteVector& bytes, std::string& keyId, ByteVector& signature)
{
    const std::string text(bytes.begin(), bytes.end());
    // With the present constants the head takes 27 characters, so the id stands at 27 to 42 and
    // its line end at 43. The second prefix starts at 44, the signature digits at 52, and the last
    // line end is at 180, which makes a member of 181 bytes.
    const std::string head = std::string(kHeader) + "\n" + kKeyPrefix;
    // A text shorter than the head compares unequal, so no length check is needed first.
    if (text.compare(0, head.size(), head) != 0)
        return false;
    std::size_t at = head.size();
    const std::size_t keyEnd = text.find('\n', at);
    if (keyEnd == std::string::npos || keyEnd - at != kKeyIdDigits)
        return false;
    // Set before the remaining checks, so a false return can leave an id behind; Check clears it.
    keyId = text.substr(at, kKeyIdDigits);
    // Decoded only to prove that the id is lower-case hexadecimal; the bytes are not used.
    ByteVector idBytes;
    if (!FromHex(keyId, idBytes))
        return false;
    at = keyEnd + 1;
    const std::string prefix = kSignaturePrefix;
    // The position is at most the text's size, since it follows a line end that was found, so
    // compare cannot throw.
    if (text.compare(at, prefix.size(), prefix) != 0)
        return false;
    at += prefix.size();
    const std::size_t end = text.find('\n', at);
    // The line end must be the last character: an added blank line or any other trailing byte
    // makes the member malformed.
    if (end == std::string::npos || end + 1 != text.size() || end - at != 2 * kSignatureBytes)
        return false;
    return FromHex(std::string_view(text).substr(at, end - at), signature);
}

bool Verify(const ByteVector& der, const ByteVector& statement, const ByteVector& signature)
{
    // d2i_PUBKEY advances the pointer it is given, so it gets a copy.
    const unsigned char* p = der.data();
    PKey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    MdContext context(EVP_MD_CTX_new());
    // The chain stops at the first failure, so a null key or context never reaches the calls after
    // it. No digest is named because Ed25519 does its own hashing and takes the statement in one
    // call. Only 1 means a match; 0 and negative values are both failures.
    const bool ok = key && context &&
                    EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(context.get(), signature.data(), signature.size(), statement.data(),
                                     statement.size()) == 1;
    // A signature that does not match is an ordinary result here; its entries must not stay in the
    // thread's OpenSSL error queue, where a later caller could take them for its own.
    ERR_clear_error();
    return ok;
}

// Never asks for a pass phrase: an encrypted key is refused instead of a prompt on the terminal.
int NoPassphrase(char*, int, int, void*)
{
    // A negative length tells OpenSSL that there is no pass phrase, so the PEM read fails and
    // returns null.
    return -1;
}

// False when the file is missing, has no size to ask for, or is above the cap. An empty file
// succeeds with an empty text, which AddFile then reports as holding no key.
bool ReadSmallFile(const std::string& path, std::string& text)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kMaxKeyFileBytes)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    // A file that shrank after its size was taken gives fewer bytes and is refused, not used with
    // zeros at its end.
    return static_cast<bool>(in) || in.gcount() == static_cast<std::streamsize>(size);
}

// Runs either writer below on a memory BIO. An empty result means failure, which GenerateKey tests
// for.
std::string PemOf(int (*write)(BIO*, EVP_PKEY*), EVP_PKEY* key)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get(), key) != 1)
        return std::string();
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied before the BIO is
    // released.
    const long length = BIO_get_mem_data(bio.get(), &data);
    std::string text =
        length > 0 && data ? std::string(data, static_cast<std::size_t>(length)) : std::string();
    return text;
}

// This and WritePublic give the two OpenSSL writers the one signature PemOf takes.
int WritePrivate(BIO* bio, EVP_PKEY* key)
{
    // PKCS#8, unencrypted: what openssl genpkey writes.
    return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
}

int WritePublic(BIO* bio, EVP_PKEY* key)
{
    return PEM_write_bio_PUBKEY(bio, key);
}

} // namespace

// Takes one file or the regular files directly in a folder. True means that the path could be gone
// through, not that a key was gained: a file that was no use is listed in m_skipped and the result
// is still true.
bool CTrustedKeys::Add(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status))
        return false;
    if (!fs::is_directory(status))
    {
        AddFile(path);
        return true;
    }
    // The names are gathered and sorted first because a directory is listed in no fixed order;
    // this keeps the order of keys and skipped files the same from run to run.
    std::vector<std::string> files;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
    {
        // A separate code, so an entry whose kind cannot be told is left out without ending the
        // loop.
        std::error_code kind;
        if (it->is_regular_file(kind))
            files.push_back(it->path().string());
    }
    // A listing that broke off adds nothing: no file has been handed to AddFile yet.
    if (error)
        return false;
    std::sort(files.begin(), files.end());
    for (const std::string& file : files)
        AddFile(file);
    return true;
}

// Each file ends in exactly one list: m_keys when it holds a usable key, m_skipped with the first
// reason met otherwise.
void CTrustedKeys::AddFile(const std::string& file)
{
    std::string text;
    if (!ReadSmallFile(file, text))
    {
        m_skipped.push_back({file, kSkipUnreadable});
        return;
    }
    // Judged by the text first: a private key is never parsed, let alone trusted.
    if (text.find("PRIVATE KEY-----") != std::string::npos)
    {
        m_skipped.push_back({file, kSkipPrivate});
        return;
    }
    // The BIO reads text in place without copying it, so text must outlive it; it is declared
    // earlier and therefore destroyed later.
    Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    PKey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
    ERR_clear_error();
    if (!key)
    {
        m_skipped.push_back({file, kSkipNoKey});
        return;
    }
    TrustedKey trusted;
    // A key of another kind, such as RSA, parses well and is turned away here. The DER is encoded
    // afresh from the key, so the id does not depend on how the PEM text was laid out.
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519 || !PublicDer(key.get(), trusted.der))
    {
        m_skipped.push_back({file, kSkipOtherAlgorithm});
        return;
    }
    trusted.id = KeyIdOfDer(trusted.der);
    trusted.file = file;
    m_keys.push_back(std::move(trusted));
}

// Gives the first key added with this id, or null. The pointer leads into m_keys, so do not hold
// it across a call of Add.
const TrustedKey* CTrustedKeys::Find(const std::string& id) const
{
    for (const TrustedKey& key : m_keys)
    {
        if (key.id == id)
            return &key;
    }
    return nullptr;
}

// Sign and Check both build the statement here, manifest line before firmware line. Any change to
// its bytes makes every existing signature stop matching.
ByteVector SignedStatement(const ByteVector& manifest, const ByteVector& firmware)
{
    const std::string text = std::string(kHeader) + "\n" +
                             MemberLine(PackageFormat::kManifestMember, manifest) +
                             MemberLine(PackageFormat::kFirmwareMember, firmware);
    return ByteVector(text.begin(), text.end());
}

Result Check(const Evidence& signature, const ByteVector& manifest, const ByteVector& firmware,
             const CTrustedKeys& trusted)
{
    Result result;
    if (!signature.present)
        return result; // not signed
    // Set before the checks, so each early return below reports a mismatch; only a verified
    // signature or an unknown id replaces it.
    result.state = State::kMismatch;
    // A repeated member makes two readings of one package possible; the signature must cover one.
    if (signature.duplicated)
    {
        result.detail = kDetailTwice;
        return result;
    }
    if (signature.oversized)
    {
        result.detail = kDetailTooLarge;
        return result;
    }
    ByteVector bytes;
    if (!ParseMember(signature.bytes, result.keyId, bytes))
    {
        result.keyId.clear();
        result.detail = kDetailForm;
        return result;
    }
    const ByteVector statement = SignedStatement(manifest, firmware);
    // Tells an id that no trusted key has (kUnknownKey) from one whose keys all failed to verify
    // (still kMismatch).
    bool known = false;
    for (const TrustedKey& key : trusted.Keys())
    {
        // The loop goes on after a failed key instead of using Find, because the id is a shortened
        // digest and two keys could share it.
        if (key.id != result.keyId)
            continue;
        known = true;
        if (Verify(key.der, statement, bytes))
        {
            result.state = State::kTrusted;
            result.keyFile = key.file;
            return result;
        }
    }
    if (!known)
    {
        result.state = State::kUnknownKey;
        return result;
    }
    result.detail = kDetailNoMatch;
    return result;
}

// The texts come back untranslated, with their marks %1 (key id) and %2 (key file) still in place.
// kMismatch leaves the switch for the last return, as any value outside the enumeration would.
const char* StateText(State state)
{
    switch (state)
    {
    case State::kTrusted:
        return QT_TRANSLATE_NOOP("CFirmwareUpgrade", "signed by a trusted key (%1, %2)");
    case State::kUnknownKey:
        return QT_TRANSLATE_NOOP("CFirmwareUpgrade", "signed by an unknown key (%1)");
    case State::kNotSigned:
        return QT_TRANSLATE_NOOP("CFirmwareUpgrade", "not signed");
    case State::kMismatch:
        break;
    }
    return QT_TRANSLATE_NOOP("CFirmwareUpgrade",
                             "signature does not match (the package was changed after signing)");
}

// The option matters only for the two middle states: an unsigned package gives kWarn without it
// and kRefuse with it. A mismatch is refused and a trusted signature accepted either way.
Verdict Decide(State state, bool requireSignature)
{
    switch (state)
    {
    case State::kTrusted:
        return Verdict::kGoOn;
    case State::kMismatch:
        return Verdict::kRefuse;
    case State::kUnknownKey:
    case State::kNotSigned:
        break;
    }
    return requireSignature ? Verdict::kRefuse : Verdict::kWarn;
}

const char* const kWarningText =
    QT_TRANSLATE_NOOP("CFirmwareUpgrade",
                      "The firmware package is %1: nothing shows that it is the firmware its maker released. "
                      "Continue only if you trust where it comes from.");
const char* const kRefusalText = QT_TRANSLATE_NOOP("CFirmwareUpgrade", "Programming refused: %1.");
const char* const kRequiredText = QT_TRANSLATE_NOOP(
    "CFirmwareUpgrade",
    "Only packages signed by a trusted key are programmed (Options, Firmware: signatures).");

// Fixed words without marks, not marked for translation, unlike those of StateText.
const char* StateName(State state)
{
    switch (state)
    {
    case State::kTrusted:
        return "trusted";
    case State::kUnknownKey:
        return "unknown-key";
    case State::kNotSigned:
        return "not-signed";
    case State::kMismatch:
        break;
    }
    return "mismatch";
}

// The English sentence for a result: id 0123456789abcdef with key file /keys/a.pem gives "signed
// by a trusted key (0123456789abcdef, a.pem)".
std::string Describe(const Result& result)
{
    std::string text = StateText(result.state);
    const auto fill = [&text](const char* mark, const std::string& value)
    {
        // A text without the mark is left alone, so the same two calls serve every state; "not
        // signed" passes through unchanged.
        if (const auto at = text.find(mark); at != std::string::npos)
            text.replace(at, 2, value);
    };
    // The id first: a file name holding "%2" stays as it is.
    fill("%1", result.keyId);
    fill("%2", std::filesystem::path(result.keyFile).filename().string());
    return text;
}

// Writes member and keyId only on success, and error only on failure.
bool Sign(const std::string& privateKeyPath, const ByteVector& manifest, const ByteVector& firmware,
          ByteVector& member, std::string& keyId, std::string& error)
{
    std::string text;
    if (!ReadSmallFile(privateKeyPath, text))
    {
        error = "cannot read the key '" + privateKeyPath + "'";
        return false;
    }
    Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    PKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
    ERR_clear_error();
    // The PEM text holds the private key, so it is wiped as soon as it is parsed and before any
    // later return. OPENSSL_cleanse is used because a plain fill of memory not read again may be
    // optimised away.
    OPENSSL_cleanse(text.data(), text.size());
    if (!key)
    {
        error = "'" + privateKeyPath +
                "' holds no private key in PEM (an unencrypted one, as openssl genpkey "
                "-algorithm ed25519 writes it)";
        return false;
    }
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
    {
        error = "'" + privateKeyPath + "' is not an Ed25519 key";
        return false;
    }
    ByteVector der;
    if (!PublicDer(key.get(), der))
    {
        error = "cannot take the public key of '" + privateKeyPath + "'";
        return false;
    }
    const ByteVector statement = SignedStatement(manifest, firmware);
    MdContext context(EVP_MD_CTX_new());
    unsigned char signature[kSignatureBytes];
    // On entry the room in the buffer, on return the bytes written, which are then checked against
    // the fixed size.
    std::size_t length = sizeof signature;
    const bool ok =
        context && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestSign(context.get(), signature, &length, statement.data(), statement.size()) == 1 &&
        length == kSignatureBytes;
    ERR_clear_error();
    if (!ok)
    {
        error = "the signature could not be made";
        return false;
    }
    keyId = KeyIdOfDer(der);
    // Must stay the exact form ParseMember accepts, down to the final line end.
    const std::string out = std::string(kHeader) + "\n" + kKeyPrefix + keyId + "\n" + kSignaturePrefix +
                            Hex(signature, length) + "\n";
    member.assign(out.begin(), out.end());
    return true;
}

// Makes the pair in memory and writes no file. The PEM texts may already be filled when it returns
// false, so use the results only on true.
bool GenerateKey(std::string& privatePem, std::string& publicPem, std::string& keyId, std::string& error)
{
    PKeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1)
    {
        ERR_clear_error();
        error = "OpenSSL could not make an Ed25519 key";
        return false;
    }
    // Takes ownership of the raw pointer at once, so every return below releases the key.
    PKey key(made);
    ByteVector der;
    privatePem = PemOf(WritePrivate, key.get());
    publicPem = PemOf(WritePublic, key.get());
    if (privatePem.empty() || publicPem.empty() || !PublicDer(key.get(), der))
    {
        ERR_clear_error();
        error = "OpenSSL could not write the key";
        return false;
    }
    // Taken from the public half, so it equals the id CTrustedKeys gives the key when publicPem is
    // added.
    keyId = KeyIdOfDer(der);
    return true;
}

} // namespace PackageSignature
