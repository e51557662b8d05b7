#pragma once
// Helpers shared by the tests: frames as hex strings, and a pseudo-terminal whose master side the
// test holds while the code under test opens the slave path like a serial device.

#include "transport/bytes.h"

#include <QTest>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// "10 49 01 4A 16" -> bytes; blanks are optional between pairs.
ByteVector Hex(const std::string& text);
// Bytes -> "10 49 01 4A 16" (upper case, single blanks).
std::string ToHex(const ByteVector& bytes);

// True in a test's long run (its registration labelled "long", which sets SARVIK_LONG_RUN): soaks
// and figures take their long size from it.
bool LongRun();

// A failing QCOMPARE of two std::string (hex frames, texts) or two lists of them prints both values.
namespace QTest
{
template <> inline char* toString(const std::string& text)
{
    return qstrdup(text.c_str());
}
template <> inline char* toString(const std::vector<std::string>& lines)
{
    std::string out = "{";
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += (i ? ", \"" : "\"") + lines[i] + "\"";
    return qstrdup((out + "}").c_str());
}
template <> inline char* toString(const std::vector<bool>& values)
{
    std::string out = "{";
    for (std::size_t i = 0; i < values.size(); ++i)
        out += (i ? ", " : "") + std::string(values[i] ? "true" : "false");
    return qstrdup((out + "}").c_str());
}
} // namespace QTest

class PtyPair
{
public:
    // Opens a master, unlocks it and puts the slave's line discipline into raw mode.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return m_master >= 0; }
    int master() const { return m_master; }
    const std::string& slavePath() const { return m_slavePath; }

    // Writes all bytes to the master side.
    bool write(const ByteVector& bytes);
    // Reads what arrives on the master side until `count` bytes came or the timeout passed.
    ByteVector read(std::size_t count, std::chrono::milliseconds timeout);
    // Reads whatever arrives until the line has been quiet for `quiet` (or `timeout` passed).
    ByteVector readUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);
    // Closes the master: the slave side sees a hang-up.
    void closeMaster();

private:
    // Reads until `count` bytes came, the line was quiet for `quiet` (if given) or `timeout` passed.
    ByteVector readFor(std::size_t count, std::optional<std::chrono::milliseconds> quiet,
                       std::chrono::milliseconds timeout);

    int m_master = -1;
    int m_slaveKeep = -1; // keeps the slave open so the master never reads EIO between openers
    std::string m_slavePath;
};
