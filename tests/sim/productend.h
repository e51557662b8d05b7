#pragma once
// The product's end of the simulator's line for the tests of sim/: the slave opened raw like a serial
// port, and FT1.2 variable-length telegrams built around hand-written user data (tests/common, not
// link/: the simulator's tests stay independent of the product's framing).

#include "tests/common/ft12frames.h"
#include "tests/common/testutil.h"

#include <QTest>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace simtest
{
using namespace std::chrono_literals;

// A variable-length FT1.2 telegram around the user data (the one frame kind too long to write out).
inline ByteVector Long(std::uint8_t control, std::uint8_t address, const std::string& userData)
{
    return Hex(Ft12::Variable(control, address, userData));
}

// The product's side of the line: the slave opened raw, as a serial port.
class Line
{
public:
    explicit Line(const std::string& path)
    {
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0)
        {
            termios t{};
            ::tcgetattr(m_fd, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(m_fd, TCSANOW, &t);
        }
    }
    ~Line() { close(); }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    bool ok() const { return m_fd >= 0; }

    // Sets the line's rate as a serial port would (a pseudo-terminal keeps it without pacing).
    bool setRate(speed_t speed)
    {
        termios t{};
        return ::tcgetattr(m_fd, &t) == 0 && ::cfsetispeed(&t, speed) == 0 && ::cfsetospeed(&t, speed) == 0 &&
               ::tcsetattr(m_fd, TCSANOW, &t) == 0;
    }
    int fd() const { return m_fd; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Writes everything, waiting while the line's buffer is full.
    bool write(const ByteVector& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size())
        {
            const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && errno == EAGAIN)
            {
                pollfd p{m_fd, POLLOUT, 0};
                if (::poll(&p, 1, 2000) <= 0)
                    return false;
            }
            else if (!(n < 0 && errno == EINTR))
                return false;
        }
        return true;
    }

    // Reads until `count` bytes came or the timeout passed.
    ByteVector read(std::size_t count, std::chrono::milliseconds timeout)
    {
        ByteVector out;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (out.size() < count)
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            if (p.revents & (POLLHUP | POLLERR) && !(p.revents & POLLIN))
                break;
            std::uint8_t buf[512];
            const ssize_t n = ::read(m_fd, buf, std::min(sizeof buf, count - out.size()));
            if (n > 0)
                out.insert(out.end(), buf, buf + n);
            else if (n < 0 && errno == EAGAIN)
                continue;
            else
                break;
        }
        return out;
    }

    // Sends a frame and collects the expected number of answer bytes; for no expected answer (and to
    // catch extra bytes) it listens a while longer.
    ByteVector exchange(const ByteVector& frame, std::size_t expected)
    {
        write(frame);
        ByteVector got = read(expected, 5000ms);
        const ByteVector extra = read(64, expected ? 30ms : 150ms);
        got.insert(got.end(), extra.begin(), extra.end());
        return got;
    }

private:
    int m_fd = -1;
};
} // namespace simtest
