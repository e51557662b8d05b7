#include "sim/simline.h"

#include "sim/simframing.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace
{
using Ms = std::chrono::milliseconds;

// A telegram or flasher frame whose bytes stop arriving for this long was abandoned by its sender
// (the product writes every telegram in one call, so a pause inside one means it is gone).
constexpr Ms kAbandonedFrameGap{80};
constexpr std::uint8_t kCorruptionMask = 0x5A; // what CorruptNextAnswer flips in a byte
constexpr int kMaxNoiseBytes = 8;              // noise before an answer: 1 to this many bytes
constexpr long kBitsPerByte8E1 = 11;
constexpr long kBitsPerByte8N1 = 10;
constexpr std::size_t kReadChunk = 4096;
// How long before a paced byte is due the thread stops sleeping and spins: above the usual lateness of
// a wake-up with a fine timer slack.
constexpr std::chrono::microseconds kTxSpinLead{60};

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// termios speeds and their rates in bit/s; columns: speed constant, bit/s.
struct Speed
{
    speed_t speed;
    int bitsPerSecond;
};
constexpr Speed kSpeeds[] = {
    {B110, 110},   {B300, 300},     {B600, 600},     {B1200, 1200},   {B2400, 2400},     {B4800, 4800},
    {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
};

} // namespace

SimLine::SimLine(SimContext& ctx, std::mutex& lock, std::condition_variable& changed, Client& client)
    : m_ctx(ctx), m_lock(lock), m_changed(changed), m_client(client)
{
}

SimLine::~SimLine()
{
    StopThread();
    Close();
}

bool SimLine::Open()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
        ::ptsname_r(m_master, name, sizeof name) != 0)
    {
        Close();
        return false;
    }
    m_slavePath = name;
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // Raw from the start: no echo of the product's writes, no line editing, before it configures.
    m_slaveKeep = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios tio{};
    if (m_slaveKeep < 0 || ::tcgetattr(m_slaveKeep, &tio) != 0)
    {
        Close();
        return false;
    }
    ::cfmakeraw(&tio);
    ::tcsetattr(m_slaveKeep, TCSANOW, &tio);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0)
    {
        Close();
        return false;
    }
    // Without inotify (instances exhausted) the simulator works on, only without knowing openers.
    m_inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotifyFd >= 0 && ::inotify_add_watch(m_inotifyFd, name, IN_OPEN | IN_CLOSE) < 0)
        CloseFd(m_inotifyFd);
    m_openersKnown = m_inotifyFd >= 0;
    const std::string& link = m_ctx.cfg.linkPath;
    if (!link.empty())
    {
        struct stat st
        {
        };
        if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            ::unlink(link.c_str());
        if (::symlink(name, link.c_str()) != 0)
        {
            Close();
            return false;
        }
        m_linkCreated = true;
    }
    m_lastRx = ZelSimClock::now();
    return true;
}

void SimLine::StartThread()
{
    m_stopping = false;
    m_running = true;
    m_lastRx = ZelSimClock::now();
    m_thread = std::thread([this] { Run(); });
}

bool SimLine::StopThread()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_running)
            return false;
        m_stopping = true;
    }
    Wake();
    m_thread.join();
    std::lock_guard<std::mutex> guard(m_lock);
    m_running = false;
    m_timers.clear();
    return true;
}

void SimLine::Close()
{
    m_txQueue.clear();
    m_rxBacklog = false;
    CloseFd(m_inotifyFd); // first, so our own closes are not counted
    CloseFd(m_master);
    CloseFd(m_slaveKeep);
    CloseFd(m_wakeFd);
    if (m_linkCreated)
    {
        ::unlink(m_ctx.cfg.linkPath.c_str());
        m_linkCreated = false;
    }
}

int SimLine::Rate() const
{
    termios tio{};
    if (m_slaveKeep < 0 || ::tcgetattr(m_slaveKeep, &tio) != 0)
        return 0;
    const speed_t speed = ::cfgetospeed(&tio);
    for (const Speed& s : kSpeeds)
        if (s.speed == speed)
            return s.bitsPerSecond;
    return 0;
}

void SimLine::After(int ms, std::function<void()> action)
{
    m_timers.emplace(ZelSimClock::now() + Ms(ms), std::move(action));
}

void SimLine::WriteRaw(const std::uint8_t* bytes, std::size_t count, std::size_t& done)
{
    while (done < count)
    {
        const ssize_t n = ::write(m_master, bytes + done, count - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
}

void SimLine::WriteNow(const ZelSimBytes& bytes, std::vector<ZelSimFrame>* record)
{
    if (m_master < 0 || bytes.empty())
        return;
    if (LineUnplugged())
    {
        m_ctx.Log("tx suppressed, nobody has the line open  [" + std::to_string(bytes.size()) + " bytes]");
        return;
    }
    if (ByteTime().count() > 0)
    {
        const auto now = ZelSimClock::now();
        // An answer starts when the bytes it answers arrived, not when this thread woke up after them.
        if (m_txQueue.empty())
            m_txWireAt = std::max(m_txWireAt, m_rxDueAt ? *m_rxDueAt : now);
        m_txQueue.push_back(TxItem{bytes, 0, record});
        PumpTx(now);
        return;
    }
    // Stamped before the write: the peer may read the bytes and act on them before write() returns.
    const auto at = ZelSimClock::now();
    std::size_t done = 0;
    WriteRaw(bytes.data(), bytes.size(), done);
    if (record && done > 0)
        m_ctx.Record(*record, ZelSimFrame{bytes, at});
}

void SimLine::PumpTx(ZelSimClock::time_point now)
{
    const auto byteTime = ByteTime();
    while (!m_txQueue.empty())
    {
        TxItem& item = m_txQueue.front();
        // Unpaced meanwhile (rate unknown): the rest goes at once.
        const std::size_t due = byteTime.count() > 0 ? static_cast<std::size_t>((now - m_txWireAt) / byteTime)
                                                     : item.bytes.size();
        if (due == 0)
            return;
        const std::size_t count = std::min(due, item.bytes.size() - item.done);
        std::size_t written = 0;
        if (m_master >= 0)
            WriteRaw(item.bytes.data() + item.done, count, written);
        m_txWireAt += byteTime * static_cast<long>(count);
        // A full pseudo-terminal (nobody reading) drops the rest, as a cable into nothing would.
        item.done = written < count ? item.bytes.size() : item.done + count;
        if (item.done < item.bytes.size())
            return;
        if (item.record && written > 0)
            m_ctx.Record(*item.record, ZelSimFrame{item.bytes, now});
        m_txQueue.pop_front();
    }
}

std::chrono::nanoseconds SimLine::ByteTime() const
{
    if (!m_ctx.cfg.pace)
        return std::chrono::nanoseconds(0);
    const int rate = Rate();
    if (rate <= 0)
        return std::chrono::nanoseconds(0);
    // 8E1 on the TLS link: start, 8 data, parity, stop; the flasher's 8N1 has no parity bit.
    const long bits = m_ctx.s.mode == ZelSimMode::Flasher ? kBitsPerByte8N1 : kBitsPerByte8E1;
    return std::chrono::nanoseconds(bits * 1000000000L / rate);
}

void SimLine::Transmit(ZelSimBytes bytes, std::vector<ZelSimFrame>* record)
{
    if (m_delayMs > 0)
        After(m_delayMs, [this, b = std::move(bytes), record] { WriteNow(b, record); });
    else
        WriteNow(bytes, record);
}

void SimLine::SendLinkAnswer(const ZelSimBytes& answer,
                             const std::function<std::string(const ZelSimBytes&)>& describe)
{
    if (answer.empty())
        return;
    bool drop = false;
    if (m_dropNext > 0)
    {
        --m_dropNext;
        drop = true;
    }
    else if (m_dropRatio > 0.0 && std::uniform_real_distribution<double>(0.0, 1.0)(m_rng) < m_dropRatio)
        drop = true;
    if (drop)
    {
        ++m_ctx.s.answersDropped;
        m_ctx.Log("link tx DROPPED " + simft12::Describe(answer, false));
        return;
    }
    if (m_noiseRatio > 0.0 && std::uniform_real_distribution<double>(0.0, 1.0)(m_noiseRng) < m_noiseRatio)
    {
        ZelSimBytes noise(std::uniform_int_distribution<int>(1, kMaxNoiseBytes)(m_noiseRng));
        for (auto& b : noise)
            b = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(m_noiseRng));
        ++m_ctx.s.noiseBursts;
        m_ctx.s.noiseBytes += static_cast<int>(noise.size());
        m_ctx.Log("noise tx  [" + std::to_string(noise.size()) + " bytes]");
        Transmit(std::move(noise), nullptr);
    }
    ZelSimBytes bytes = answer;
    bool corrupt = false;
    if (m_corruptNext > 0)
    {
        --m_corruptNext;
        corrupt = true;
    }
    else if (m_corruptRatio > 0.0 &&
             std::uniform_real_distribution<double>(0.0, 1.0)(m_corruptRng) < m_corruptRatio)
        corrupt = true;
    if (corrupt)
    {
        ++m_ctx.s.answersCorrupted;
        // A flipped byte inside C..CS breaks the checksum; a lone E5 becomes another character.
        bytes[bytes.size() / 2] ^= kCorruptionMask;
        m_ctx.Log("link tx CORRUPTED (byte " + std::to_string(bytes.size() / 2) + ")");
    }
    m_ctx.Log("link tx " + describe(bytes));
    Transmit(std::move(bytes), &m_ctx.s.sent);
}

void SimLine::SetDropRatio(double share, unsigned seed)
{
    m_dropRatio = share;
    m_rng.seed(seed);
}

void SimLine::SetCorruptRatio(double share, unsigned seed)
{
    m_corruptRatio = share;
    m_corruptRng.seed(seed);
}

void SimLine::SetNoiseBeforeAnswers(double share, unsigned seed)
{
    m_noiseRatio = share;
    m_noiseRng.seed(seed);
}

void SimLine::Vanish(std::unique_lock<std::mutex>& guard)
{
    if (!m_running || m_master < 0)
        return;
    m_vanishRequested = true;
    Wake();
    m_changed.wait(guard, [this] { return !m_vanishRequested || m_stopping || !m_running; });
}

void SimLine::Wake() const
{
    if (m_wakeFd >= 0)
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

void SimLine::ReadOpenerEvents()
{
    if (m_inotifyFd < 0)
        return;
    alignas(inotify_event) char buf[4096];
    for (;;)
    {
        const ssize_t n = ::read(m_inotifyFd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (char* p = buf; p < buf + n;)
        {
            // inotify merges an event identical to the unread one before it: two opens (or closes)
            // with no read between them count once, so the count holds for one opener at a time.
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            if (e->mask & IN_OPEN)
                ++m_ctx.s.slaveOpeners;
            if (e->mask & IN_CLOSE)
                m_ctx.s.slaveOpeners = std::max(0, m_ctx.s.slaveOpeners - 1);
            p += sizeof(inotify_event) + e->len;
        }
        if (m_ctx.s.slaveOpeners == 0 && m_slaveKeep >= 0)
        {
            // An opener's TIOCEXCL outlives its close while our slave stays open; lift it so the
            // next opener (the flasher port after the link port) gets in without root.
            ::ioctl(m_slaveKeep, TIOCNXCL);
            m_client.OnLineReleased();
        }
    }
}

void SimLine::ReadLine(ZelSimClock::time_point now)
{
    std::uint8_t buf[kReadChunk];
    const auto byteTime = ByteTime();
    if (byteTime.count() > 0 && !m_rxBacklog)
    {
        // The first byte of a run starts its way over the wire now, or after the one before it.
        m_rxBacklog = true;
        m_rxWireAt = std::max(m_rxWireAt, now);
    }
    for (;;)
    {
        std::size_t want = sizeof buf;
        if (byteTime.count() > 0)
        {
            want = std::min(want, static_cast<std::size_t>((now - m_rxWireAt) / byteTime));
            if (want == 0)
                return;
        }
        const ssize_t n = ::read(m_master, buf, want);
        if (n > 0)
        {
            if (byteTime.count() > 0)
                m_rxWireAt += byteTime * static_cast<long>(n);
            if (byteTime.count() > 0)
                m_rxDueAt = m_rxWireAt;
            m_client.OnLineBytes(buf, static_cast<std::size_t>(n), now);
            m_rxDueAt.reset();
            m_lastRx = now;
            if (m_master < 0)
                return;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        m_rxBacklog = false;
        if (n < 0 && errno == EAGAIN)
            return;
        // EIO cannot happen while our slave is open; if it does, do not spin on it (the thread's lock
        // is let go meanwhile, as in the poll).
        m_lock.unlock();
        ::usleep(10000);
        m_lock.lock();
        return;
    }
}

void SimLine::Run()
{
    // The paced wire sleeps a byte time at a time (87 us at 115200 bit/s): the default timer slack
    // (50 us) would add about that much to every exchange.
    if (m_ctx.cfg.pace)
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    std::unique_lock<std::mutex> guard(m_lock);
    while (!m_stopping)
    {
        if (m_vanishRequested)
        {
            CloseFd(m_master);
            CloseFd(m_slaveKeep);
            m_ctx.s.mode = ZelSimMode::Vanished;
            m_ctx.s.flasherActive = false;
            m_vanishRequested = false;
            m_timers.clear();
            m_txQueue.clear();
            m_rxBacklog = false;
            m_ctx.Log("vanished");
            m_changed.notify_all();
        }
        auto now = ZelSimClock::now();
        while (!m_timers.empty() && m_timers.begin()->first <= now)
        {
            auto action = std::move(m_timers.begin()->second);
            m_timers.erase(m_timers.begin());
            action();
        }
        if (m_master >= 0 && m_rxBacklog)
            ReadLine(now);
        PumpTx(now);
        if (now - m_lastRx >= kAbandonedFrameGap && m_client.HasPartialFrame())
            m_client.OnFrameAbandoned(now);
        m_changed.notify_all();

        // The earliest of: the next timed action, the abandoned-frame gap, the paced wire's next byte.
        std::optional<ZelSimClock::time_point> wake;
        auto wakeAt = [&wake](ZelSimClock::time_point at) { wake = wake ? std::min(*wake, at) : at; };
        if (!m_timers.empty())
            wakeAt(m_timers.begin()->first);
        if (m_client.HasPartialFrame())
            wakeAt(m_lastRx + kAbandonedFrameGap);
        const auto byteTime = ByteTime();
        if (m_rxBacklog)
            wakeAt(m_rxWireAt + (byteTime.count() > 0 ? byteTime : std::chrono::nanoseconds(0)));
        if (!m_txQueue.empty())
            wakeAt(m_txWireAt + byteTime);
        // A paced answer leaves at its wire time, as a UART's would: a sleep ends tens of microseconds
        // late, which every block exchange would add to the line. The last stretch before a byte
        // goes out is spun instead (at most kTxSpinLead per byte sent, nothing while idle).
        if (wake && !m_txQueue.empty() && byteTime.count() > 0 && *wake == m_txWireAt + byteTime)
        {
            if (*wake - now <= kTxSpinLead)
            {
                const auto due = *wake;
                guard.unlock();
                while (ZelSimClock::now() < due)
                {
                }
                guard.lock();
                continue;
            }
            *wake -= kTxSpinLead;
        }
        timespec timeout{};
        if (wake)
        {
            const auto ns = std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::nanoseconds>(*wake - now).count());
            timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
            timeout.tv_nsec = static_cast<long>(ns % 1000000000);
        }

        // While the paced wire holds bytes back the line stays readable: wait for the wire instead.
        const short masterEvents = m_rxBacklog ? 0 : POLLIN;
        pollfd fds[3] = {{m_wakeFd, POLLIN, 0}, {m_master, masterEvents, 0}, {m_inotifyFd, POLLIN, 0}};
        guard.unlock();
        const int r = ::ppoll(fds, 3, wake ? &timeout : nullptr, nullptr);
        guard.lock();
        if (r < 0)
            continue;
        if (fds[0].revents & POLLIN)
        {
            std::uint64_t v;
            while (::read(m_wakeFd, &v, sizeof v) > 0)
            {
            }
        }
        // Opens are read before data: the open of a product happens before its first write.
        ReadOpenerEvents();
        if (m_master >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            ReadLine(ZelSimClock::now());
    }
}
