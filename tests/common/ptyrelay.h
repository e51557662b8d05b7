#pragma once
// A relay between a program under test and the simulator, for faults the simulator cannot make on its
// own line: the program opens HostPath() (the slave of a pseudo-terminal of the relay's own), the relay
// opens the simulator's slave like a serial device and forwards both ways. The bootloader's commands
// going to the flasher are cut into units (the bare enquiry 05, or a frame 02 N cmd ... 03) and
// counted; every chunk coming back, and every command unit, passes a hook that may change, hold back,
// repeat or add bytes towards the program.
//
// Threads: the relay's own thread forwards and runs the hooks; Start, Stop and the counters from the
// test's thread (the counters are atomic, the hooks are set before Start).

#include "tests/common/testutil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

class CPtyRelay
{
public:
    using Clock = std::chrono::steady_clock;
    // What goes to the program: these bytes, this long from now.
    struct Send
    {
        int afterMs;
        ByteVector bytes;
    };
    // One command unit towards the flasher: 0x05 for the enquiry, else the frame's command byte.
    struct Command
    {
        std::uint8_t code;
        int index;      // of all units so far, from 0
        int blockIndex; // of the block commands (0x24, 0x32) so far, from 0; -1 for others
    };
    // An answer chunk of the flasher and the last command unit before it; returns what to send.
    std::function<std::vector<Send>(const ByteVector& answer, const Command& last)> onAnswer;
    // A command unit seen (already forwarded); returns what to send to the program besides.
    std::function<std::vector<Send>(const Command& command)> onCommand;

    explicit CPtyRelay(std::string simPath, speed_t speed) : m_simPath(std::move(simPath)), m_speed(speed) {}
    ~CPtyRelay() { Stop(); }

    bool Start()
    {
        if (!m_host.ok())
            return false;
        m_sim = ::open(m_simPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_sim < 0)
            return false;
        termios tio{};
        ::tcgetattr(m_sim, &tio);
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, m_speed);
        tio.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(m_sim, TCSANOW, &tio);
        m_thread = std::thread([this] { Run(); });
        return true;
    }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_sim >= 0)
            ::close(m_sim);
        m_sim = -1;
    }
    const std::string& HostPath() const { return m_host.slavePath(); }
    // The simulator's slave, when it was not known at construction (before Start).
    void SetSimPath(std::string path) { m_simPath = std::move(path); }
    int Blocks() const { return m_blocks; }

private:
    struct Pending
    {
        Clock::time_point at;
        ByteVector bytes;
    };

    void Queue(const std::vector<Send>& sends)
    {
        for (const Send& s : sends)
            m_pending.push_back({Clock::now() + std::chrono::milliseconds(s.afterMs), s.bytes});
    }
    void ToHost(const ByteVector& bytes)
    {
        if (!bytes.empty())
            m_host.write(bytes);
    }
    // Cuts the program's bytes into command units.
    void FromHost(const std::uint8_t* p, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            m_unit.push_back(p[i]);
            bool done = false;
            if (m_unit[0] == 0x05)
                done = true;
            else if (m_unit[0] != 0x02)
                m_unit.clear(); // nothing a flasher would take
            else if (m_unit.size() >= 2 && m_unit.size() == std::size_t(m_unit[1]) + 5)
                done = true;
            if (!done)
                continue;
            Command c{m_unit[0] == 0x05 ? std::uint8_t(0x05) : m_unit[2], m_units++, -1};
            if (c.code == 0x24 || c.code == 0x32)
                c.blockIndex = m_blocks++;
            m_last = c;
            m_unit.clear();
            if (onCommand)
                Queue(onCommand(c));
        }
    }
    void Run()
    {
        std::uint8_t buf[4096];
        while (!m_stop)
        {
            // Wake for the next held-back send on time (a stray byte must come before the answer
            // it is meant to precede).
            int timeout = 5;
            for (const Pending& p : m_pending)
            {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(p.at - Clock::now()).count();
                timeout = std::max(0, std::min<int>(timeout, static_cast<int>(left)));
            }
            pollfd fds[2] = {{m_host.master(), POLLIN, 0}, {m_sim, POLLIN, 0}};
            ::poll(fds, 2, timeout);
            if (fds[0].revents & POLLIN)
            {
                const ssize_t n = ::read(m_host.master(), buf, sizeof buf);
                if (n > 0)
                {
                    // The flasher sees the command before the hooks add anything.
                    for (ssize_t done = 0; done < n;)
                    {
                        const ssize_t w = ::write(m_sim, buf + done, static_cast<std::size_t>(n - done));
                        if (w > 0)
                            done += w;
                        else if (errno != EAGAIN && errno != EINTR)
                            break;
                    }
                    FromHost(buf, static_cast<std::size_t>(n));
                }
            }
            if (fds[1].revents & POLLIN)
            {
                const ssize_t n = ::read(m_sim, buf, sizeof buf);
                if (n > 0)
                {
                    const ByteVector answer(buf, buf + n);
                    if (onAnswer)
                        Queue(onAnswer(answer, m_last));
                    else
                        ToHost(answer);
                }
            }
            const Clock::time_point now = Clock::now();
            for (std::size_t i = 0; i < m_pending.size();)
            {
                if (m_pending[i].at <= now)
                {
                    ToHost(m_pending[i].bytes);
                    m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(i));
                }
                else
                    ++i;
            }
        }
    }

    PtyPair m_host;
    std::string m_simPath;
    speed_t m_speed;
    int m_sim = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    ByteVector m_unit;
    int m_units = 0;
    std::atomic<int> m_blocks{0};
    Command m_last{0, -1, -1};
    std::vector<Pending> m_pending;
};
