#pragma once
// The signature of a firmware upgrade package: the member "package.sig" holds an Ed25519 signature
// over the signed statement of the two other members and the id of the key that made it.
//
// The signed statement is this text, three lines, each ended by one line feed ("\n"):
//   sarvik-fwp-signature 1
//   manifest.xml <length> <sha256>
//   firmware.mhx <length> <sha256>
// <length> is the member's size in bytes in decimal, <sha256> the SHA-256 of its exact bytes as 64
// lower-case hexadecimal digits; the manifest comes first. The member "package.sig" is this text:
//   sarvik-fwp-signature 1
//   key <key id>
//   ed25519 <signature>
// with the key id as 16 lower-case hexadecimal digits (the first 8 bytes of the SHA-256 of the public
// key's DER form, SubjectPublicKeyInfo) and the 64 bytes of the Ed25519 signature as 128 lower-case
// hexadecimal digits, each line ended by one line feed. Nothing else is taken.
//
// OpenSSL does the cryptography (EVP_DigestSign/EVP_DigestVerify with Ed25519, SHA-256 through EVP);
// its headers stay inside this library. Threads: none; free functions and a value type.

#include "transport/bytes.h"

#include <cstddef>
#include <string>
#include <vector>

namespace PackageSignature
{

// Largest signature member read: a real one is 183 bytes.
constexpr std::size_t kMaxSignatureBytes = 4096;

// The four states of a package's signature, with the same words in the window, inspect and flash.
enum class State
{
    kTrusted,    // signed by a key of the trusted keys, and the signature matches
    kUnknownKey, // signed by a key not among the trusted keys (nothing can be said of the match)
    kNotSigned,  // no signature member (or a raw S-record file)
    kMismatch,   // the signature member is broken, repeated, or does not match the members
};

// A trusted public key: its DER form, its id and the file it came from.
struct TrustedKey
{
    ByteVector der;
    std::string id;
    std::string file;
};

// A file that was looked at as a trusted key and skipped, with why (English, a fixed text).
struct SkippedKey
{
    std::string file;
    const char* reason;
};

// The trusted keys: Ed25519 public keys in PEM, from files and folders.
class CTrustedKeys
{
public:
    // Adds the key of a file, or of every regular file directly in a folder (sorted by name). A file
    // that holds a private key, another algorithm's key or no PEM public key at all is skipped and
    // listed in Skipped(). False when the path does not exist or cannot be read.
    bool Add(const std::string& path);
    // The key with the id, or null.
    const TrustedKey* Find(const std::string& id) const;
    const std::vector<TrustedKey>& Keys() const { return m_keys; }
    const std::vector<SkippedKey>& Skipped() const { return m_skipped; }

private:
    void AddFile(const std::string& file);
    std::vector<TrustedKey> m_keys;
    std::vector<SkippedKey> m_skipped;
};

// What a package's signature says.
struct Result
{
    State state = State::kNotSigned;
    std::string keyId;   // the member's key id (trusted and unknown key)
    std::string keyFile; // the trusted key's file (trusted only)
    std::string detail;  // why it does not match (English, a fixed text), for the report
};

// The signature member as the reader found it. The manifest and firmware it is checked against are the
// bytes the image keeps: each member is read once, and these bytes are checked, parsed and flashed.
struct Evidence
{
    ByteVector bytes;        // the member, at most kMaxSignatureBytes
    bool present = false;    // a signature member was there (also an empty one)
    bool oversized = false;  // it was larger than kMaxSignatureBytes (and not kept)
    bool duplicated = false; // a member of the three occurred more than once
};

// The signed statement of the two members (see above).
ByteVector SignedStatement(const ByteVector& manifest, const ByteVector& firmware);
// Checks the signature member against the statement of the two members and the trusted keys.
Result Check(const Evidence& signature, const ByteVector& manifest, const ByteVector& firmware,
             const CTrustedKeys& trusted);

// The state in words, English with "%1" for the key id and "%2" for the key file, marked for the
// translation in the context "CFirmwareUpgrade".
const char* StateText(State state);
// The words of a result, filled in, in English (for the report).
std::string Describe(const Result& result);
// A short name of the state for machines ("trusted", "unknown-key", "not-signed", "mismatch").
const char* StateName(State state);

// What the upgrade does with a package of a state.
enum class Verdict
{
    kGoOn,   // signed by a trusted key
    kWarn,   // an unknown key or no signature, signatures not required: a warning, Abort the default
    kRefuse, // a signature that does not match, always; an unknown key or none when signatures are required
};
Verdict Decide(State state, bool requireSignature);
// The texts of the verdicts, "%1" the state's words (StateText filled in), marked for the translation
// in the context "CFirmwareUpgrade": the warning, the refusal, and the line added to a refusal that
// comes from requiring signatures.
extern const char* const kWarningText;
extern const char* const kRefusalText;
extern const char* const kRequiredText;

// Signs: the member "package.sig" for the two members with the Ed25519 private key in the PEM file.
// False with error (English; never the key's bytes) when the file is no Ed25519 private key.
bool Sign(const std::string& privateKeyPath, const ByteVector& manifest, const ByteVector& firmware,
          ByteVector& member, std::string& keyId, std::string& error);
// A new Ed25519 key: the private key as PKCS#8 PEM (as openssl genpkey writes it), the public key as
// PEM (SubjectPublicKeyInfo) and its id. False with error when OpenSSL cannot make one.
bool GenerateKey(std::string& privatePem, std::string& publicPem, std::string& keyId, std::string& error);

} // namespace PackageSignature
