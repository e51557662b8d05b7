/*
 * Converts between bytes and hex text and drives the master side of a pseudo-terminal. The
 * constructor prepares both ends, and the descriptor is non-blocking from then on, so write and
 * readFor wait in poll instead of in the call itself. Both public reads go through readFor and
 * differ only in what ends them.
 */
#include "tests/common/testutil.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// Only the exact value "1" counts; unset or anything else means a short run.
bool LongRun()
{
    const char* value = std::getenv("SARVIK_LONG_RUN");
    return value && std::string(value) == "1";
}

ByteVector Hex(const std::string& text)
{
    ByteVector out;
    // Holds the first digit of a pair, or -1 between pairs: "4A" gives 4 * 16 + 10 = 74.
    int high = -1;
    for (char c : text)
    {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        // Digits are not checked, so the text may hold only hex digits and white space.
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (high < 0)
            high = v;
        else
        {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

std::string ToHex(const ByteVector& bytes)
{
    std::string out;
    // Room for a blank, two digits and the terminator.
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        out += buf;
    }
    return out;
}

PtyPair::PtyPair()
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        return;
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0)
    {
        // Resets m_master to -1, which makes ok() report the failure.
        closeMaster();
        return;
    }
    char name[128];
    if (ptsname_r(m_master, name, sizeof name) != 0)
    {
        closeMaster();
        return;
    }
    m_slavePath = name;
    m_slaveKeep = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slaveKeep >= 0)
    {
        // Without raw mode the terminal would echo bytes, translate line ends and hold input back
        // until a line is complete.
        termios t{};
        tcgetattr(m_slaveKeep, &t);
        cfmakeraw(&t);
        tcsetattr(m_slaveKeep, TCSANOW, &t);
    }
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair()
{
    closeMaster();
    if (m_slaveKeep >= 0)
        ::close(m_slaveKeep);
}

bool PtyPair::write(const ByteVector& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EAGAIN)
        {
            // The terminal's buffer is full: wait up to 100 ms for room, then try the rest again.
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

ByteVector PtyPair::read(std::size_t count, std::chrono::milliseconds timeout)
{
    return readFor(count, std::nullopt, timeout);
}

ByteVector PtyPair::readUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout)
{
    // The count can't be reached, so only silence or the timeout ends this read.
    return readFor(std::numeric_limits<std::size_t>::max(), quiet, timeout);
}

ByteVector PtyPair::readFor(std::size_t count, std::optional<std::chrono::milliseconds> quiet,
                            std::chrono::milliseconds timeout)
{
    ByteVector out;
    // One deadline for the whole call, so bytes trickling in don't extend it.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count)
    {
        auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (wait.count() <= 0)
            break;
        // Recomputed on each pass, so the quiet time starts anew after every chunk. It also runs
        // before the first byte: a line silent from the start returns empty.
        if (quiet)
            wait = std::min(wait, *quiet);
        pollfd p{m_master, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(wait.count()));
        if (r == 0 && quiet)
            break; // the line has been quiet long enough
        // An interrupted or expired poll goes back to the deadline check.
        if (r <= 0)
            continue;
        std::uint8_t buf[4096];
        // Never takes more than is still wanted; surplus bytes stay in the terminal for the next
        // read.
        const ssize_t n = ::read(m_master, buf, std::min(sizeof buf, count - out.size()));
        if (n > 0)
            out.insert(out.end(), buf, buf + n);
        else if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        else
            break;
    }
    return out;
}

void PtyPair::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    // Makes a second call harmless, as when the destructor follows an explicit close.
    m_master = -1;
}
