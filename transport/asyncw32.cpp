#include "transport/asyncw32.h"

#include "transport/baudrate.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <utility>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace
{
// termios speed constants, indexed by BAUD_ID.
constexpr speed_t kSpeeds[] = {B110, B300, B600, B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200};
constexpr long long kRates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Bytes a 16550-type UART holds in its transmit FIFO, which the kernel's output count leaves out.
constexpr std::size_t kUartFifoBytes = 16;

// Largest read per system call; a chunk is everything queued, so the buffer grows as needed.
constexpr std::size_t kReadStep = 4096;

// A pseudo-terminal silently clears PARENB, and glibc then reports a request that changes nothing
// else as EINVAL. The line is usable if everything but the parity bits took effect.
bool AppliedExceptParity(int fd, const termios& wanted)
{
    termios now{};
    if (errno != EINVAL || ::tcgetattr(fd, &now) != 0)
        return false;
    const tcflag_t parity = PARENB | PARODD;
    return (now.c_cflag & ~parity) == (wanted.c_cflag & ~parity) && now.c_iflag == wanted.c_iflag &&
           now.c_oflag == wanted.c_oflag && now.c_lflag == wanted.c_lflag &&
           now.c_cc[VMIN] == wanted.c_cc[VMIN] && now.c_cc[VTIME] == wanted.c_cc[VTIME] &&
           ::cfgetospeed(&now) == ::cfgetospeed(&wanted) && ::cfgetispeed(&now) == ::cfgetispeed(&wanted);
}

void WakeEventFd(int fd)
{
    std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR)
    {
    }
}
} // namespace

CAsyncW32::CAsyncW32() = default;

CAsyncW32::~CAsyncW32()
{
    Close();
}

std::string CAsyncW32::DevicePath(const std::string& deviceName)
{
    if (deviceName.find('/') != std::string::npos)
        return deviceName;
    if (deviceName.size() > 3 &&
        (deviceName.compare(0, 3, "COM") == 0 || deviceName.compare(0, 3, "com") == 0))
    {
        const std::string digits = deviceName.substr(3);
        if (digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 6)
        {
            const int n = std::atoi(digits.c_str());
            if (n >= 1)
                return "/dev/ttyS" + std::to_string(n - 1);
        }
    }
    return "/dev/" + deviceName;
}

bool CAsyncW32::DiscardInput(std::size_t* dropped)
{
    std::lock_guard<std::mutex> guard(m_portLock);
    if (dropped)
        *dropped = 0;
    if (m_fd < 0 || m_vanished)
        return false;
    int waiting = 0;
    if (dropped && ::ioctl(m_fd, FIONREAD, &waiting) == 0 && waiting > 0)
        *dropped = static_cast<std::size_t>(waiting);
    return ::tcflush(m_fd, TCIFLUSH) == 0;
}

CAsyncW32::Clock::time_point CAsyncW32::OutputDrainedAt() const
{
    const Clock::time_point now = Clock::now();
    std::size_t pending = 0;
    {
        std::lock_guard<std::mutex> guard(m_portLock);
        if (m_fd < 0 || m_vanished)
            return now;
        pending = m_queuedBytes;
        int queued = 0;
        if (::ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued > 0)
            pending += static_cast<std::size_t>(queued);
        // The kernel's count leaves out the UART's own FIFO; its "transmitter empty" bit does not.
        // A pseudo-terminal has no such register (the call fails) and no wire.
        unsigned int lsr = 0;
        if (::ioctl(m_fd, TIOCSERGETLSR, &lsr) == 0 && !(lsr & TIOCSER_TEMT))
            pending += kUartFifoBytes;
    }
    return now + pending * ByteTime();
}

bool CAsyncW32::IsOpen() const
{
    return m_open.load();
}

namespace
{
// Devices kept open between the Close of one port and the Open of the next (HandOverOnClose), by path:
// several ports may be handed over at once (sarvik-fw upgrades several lines in parallel).
struct HandOverSlot
{
    std::mutex lock;
    std::map<std::string, int> fds;
};

HandOverSlot& Slot()
{
    static HandOverSlot slot;
    return slot;
}

// The descriptor handed over for path, taken out of the slot; -1 if there is none.
int TakeHandedOver(const std::string& path)
{
    HandOverSlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.lock);
    const auto it = slot.fds.find(path);
    if (it == slot.fds.end())
        return -1;
    const int fd = it->second;
    slot.fds.erase(it);
    return fd;
}

void CloseExclusive(int fd)
{
    // The exclusive flag belongs to the terminal, not to our descriptor: lift it, or the next
    // opener stays locked out while someone else (a pty's owner) keeps the terminal open.
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}
} // namespace

void CAsyncW32::ReleaseHandOver(const std::string& deviceName)
{
    const int fd = TakeHandedOver(DevicePath(deviceName));
    if (fd >= 0)
        CloseExclusive(fd);
}

bool CAsyncW32::Open(const std::string& deviceName)
{
    if (m_open)
        Close();

    const std::string path = DevicePath(deviceName);
    m_openError = PortOpenError();
    m_openError.path = path;
    // Why an open failed is told now, while the device is as it was (the holder still holds it).
    const auto failed = [this, &path](int error)
    {
        m_openError = PortOpenError::Diagnose(path, error);
        return false;
    };
    // A device handed over is open already, with its lock and exclusive flag: the lock belongs to the
    // open file, which is the same one.
    int fd = TakeHandedOver(path);
    if (fd < 0)
    {
        // Non-blocking, so neither open nor a read waits for carrier; no O_CREAT: only an existing device.
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return failed(errno);
        // TIOCEXCL keeps other openers out, except root; the advisory lock stops a second Sarvik run by
        // root as well. A file that is no terminal fails TIOCEXCL, which is left to ConfigurePort to
        // refuse.
        ::ioctl(fd, TIOCEXCL);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            const int error = errno;
            ::close(fd);
            return failed(error);
        }
    }
    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int wakeFd = stopFd < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
    {
        const int error = errno;
        if (stopFd >= 0)
            ::close(stopFd);
        ::close(fd);
        return failed(error);
    }
    std::lock_guard<std::mutex> guard(m_portLock);
    m_fd = fd;
    m_path = path;
    m_stopFd = stopFd;
    m_wakeFd = wakeFd;
    m_vanished = false;
    m_queue.clear();
    m_queueOffset = 0;
    m_queuedBytes = 0;
    m_rxBuffer.clear();
    m_open = true;
    return true;
}

bool CAsyncW32::ConfigurePort(int baudId, int dataBitsId, int stopBitsId, int parityId)
{
    if (!m_open)
        return false;
    std::unique_lock<std::mutex> guard(m_portLock);
    if (m_fd < 0 || m_vanished)
        return false;
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0)
    {
        // No terminal (ENOTTY) or a driver that fails: the reason goes where Open's would, as below for
        // settings the driver refuses.
        m_openError = PortOpenError::Diagnose(m_openError.path, errno == EINVAL ? ENOTTY : errno);
        return false;
    }

    if (baudId >= 0 && static_cast<std::size_t>(baudId) < std::size(kSpeeds))
    {
        ::cfsetispeed(&tio, kSpeeds[baudId]);
        ::cfsetospeed(&tio, kSpeeds[baudId]);
    }
    if (dataBitsId == 0 || dataBitsId == 1)
    {
        tio.c_cflag &= ~CSIZE;
        tio.c_cflag |= dataBitsId == 0 ? CS7 : CS8;
    }
    if (stopBitsId == 0)
        tio.c_cflag &= ~CSTOPB;
    else if (stopBitsId == 1)
        tio.c_cflag |= CSTOPB;
    if (parityId == 0)
        tio.c_cflag &= ~(PARENB | PARODD);
    else if (parityId == 1)
        tio.c_cflag = (tio.c_cflag | PARENB) & ~PARODD;
    else if (parityId == 2)
        tio.c_cflag |= PARENB | PARODD;

    // Raw bytes: no break or parity-error marking, no CR/NL translation, no stripping, no XON/XOFF.
    // INPCK (the device's parity-check flag) is left as it was.
    tio.c_iflag &=
        ~(IGNBRK | BRKINT | IGNPAR | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // No hardware handshake; ignore modem status lines so that a missing DCD does not block the port.
    tio.c_cflag &= ~CRTSCTS;
    tio.c_cflag |= CREAD | CLOCAL;
    // No read time-outs: a read returns what is there; the reader thread waits in poll().
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0)
    {
        const int error = errno;
        if (!AppliedExceptParity(m_fd, tio))
        {
            m_openError = PortOpenError::Diagnose(m_openError.path, error);
            return false;
        }
    }

    {
        // Start bit, data bits, parity bit, stop bits.
        const speed_t speed = ::cfgetospeed(&tio);
        long long rate = 0;
        for (std::size_t i = 0; i < std::size(kSpeeds); ++i)
            if (kSpeeds[i] == speed)
                rate = kRates[i];
        const int bits = 1 + ((tio.c_cflag & CSIZE) == CS7 ? 7 : 8) + ((tio.c_cflag & PARENB) ? 1 : 0) +
                         ((tio.c_cflag & CSTOPB) ? 2 : 1);
        m_byteTimeNs = rate > 0 ? bits * 1000000000LL / rate : 0;
    }

    // RTS and DTR stay off until SetRTS/SetDTR change them.
    SetModemLineLocked(TIOCM_RTS, false);
    SetModemLineLocked(TIOCM_DTR, false);
    guard.unlock();

    // Only the owner's thread starts and joins the reader, so m_reader needs no lock.
    if (!m_reader.joinable())
        m_reader = std::thread(&CAsyncW32::ThreadProc, this);
    return true;
}

bool CAsyncW32::SetModemLine(int line, bool on)
{
    if (!m_open)
        return false;
    std::lock_guard<std::mutex> guard(m_portLock);
    return SetModemLineLocked(line, on);
}

bool CAsyncW32::SetModemLineLocked(int line, bool on)
{
    if (m_fd < 0 || m_vanished)
        return false;
    return ::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

bool CAsyncW32::SetRTS(bool on)
{
    return SetModemLine(TIOCM_RTS, on);
}

bool CAsyncW32::SetDTR(bool on)
{
    return SetModemLine(TIOCM_DTR, on);
}

bool CAsyncW32::Tx(const ByteVector& bytes)
{
    if (!m_open)
        return false;
    OnTraceAsync(kTraceLayerAsync, kTraceSent, bytes);

    bool ok = true;
    bool wakeReader = false;
    {
        // One Tx at a time, so the bytes of two frames never interleave; Close waits for us here.
        std::lock_guard<std::mutex> guard(m_portLock);
        if (m_fd < 0)
            return false;
        // Frames queued before this one go first; a frame is queued whole or not at all.
        if (m_vanished || m_queuedBytes + bytes.size() > kMaxQueuedBytes)
            ok = false;
        else if (!FlushQueueLocked())
        {
            // The reader thread already watches for room: it has a queue to write.
            m_queue.push_back(bytes);
            m_queuedBytes += bytes.size();
        }
        else
        {
            std::size_t done = 0;
            while (done < bytes.size())
            {
                const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
                if (n > 0)
                    done += static_cast<std::size_t>(n);
                else if (n < 0 && errno == EINTR)
                    continue;
                else if (n < 0 && errno == EAGAIN)
                {
                    // The kernel's queue is full: the reader thread writes the rest when it takes more.
                    m_queue.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(done), bytes.end());
                    m_queuedBytes += bytes.size() - done;
                    wakeReader = true;
                    break;
                }
                else
                {
                    ok = false; // a broken line
                    break;
                }
            }
        }
    }
    if (wakeReader)
        WakeEventFd(m_wakeFd);
    if (!ok)
        OnError("CAsyncW32::Tx: Sending data failed");
    return ok;
}

bool CAsyncW32::FlushQueueLocked()
{
    while (!m_queue.empty())
    {
        const ByteVector& front = m_queue.front();
        const ssize_t n = ::write(m_fd, front.data() + m_queueOffset, front.size() - m_queueOffset);
        if (n > 0)
        {
            m_queueOffset += static_cast<std::size_t>(n);
            m_queuedBytes -= static_cast<std::size_t>(n);
            if (m_queueOffset == front.size())
            {
                m_queue.pop_front();
                m_queueOffset = 0;
            }
        }
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && errno == EAGAIN)
            return false;
        else
        {
            // A broken line: what waits can never go out.
            m_queue.clear();
            m_queueOffset = 0;
            m_queuedBytes = 0;
            return false;
        }
    }
    return true;
}

void CAsyncW32::ThreadProc()
{
    // The descriptor does not change while this thread runs (see the header), so it is read once.
    int fd;
    {
        std::lock_guard<std::mutex> guard(m_portLock);
        fd = m_fd;
    }
    for (;;)
    {
        short deviceEvents = POLLIN;
        {
            std::lock_guard<std::mutex> guard(m_portLock);
            if (!m_queue.empty())
                deviceEvents |= POLLOUT;
        }
        pollfd fds[3] = {{m_stopFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}, {fd, deviceEvents, 0}};
        const int r = ::poll(fds, 3, -1);
        if (r < 0)
        {
            if (errno == EINTR)
                continue;
            OnError("CAsyncW32::ThreadProc: Waiting for the device failed");
            break;
        }
        if (fds[0].revents & POLLIN)
            return;
        if (fds[1].revents & POLLIN)
        {
            std::uint64_t count;
            while (::read(m_wakeFd, &count, sizeof count) < 0 && errno == EINTR)
            {
            }
        }
        if (fds[2].revents & POLLOUT)
        {
            std::lock_guard<std::mutex> guard(m_portLock);
            FlushQueueLocked();
        }

        bool vanished = (fds[2].revents & (POLLERR | POLLHUP | POLLNVAL)) && !(fds[2].revents & POLLIN);
        if (fds[2].revents & POLLIN)
        {
            // One chunk: the byte that woke us and whatever is queued behind it.
            m_rxBuffer.clear();
            std::uint8_t step[kReadStep];
            for (;;)
            {
                const ssize_t n = ::read(fd, step, sizeof step);
                if (n > 0)
                {
                    m_rxBuffer.insert(m_rxBuffer.end(), step, step + n);
                    if (static_cast<std::size_t>(n) < sizeof step)
                        break;
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && errno == EAGAIN)
                    break;
                // read() 0 or EIO: a hung-up tty polls readable forever; stop reading instead of spinning.
                vanished = true;
                break;
            }
            if (!m_rxBuffer.empty())
            {
                // Drained time first: with nothing left to send it is a moment before the arrival.
                m_rxOutputDrainedAt = OutputDrainedAt();
                m_rxArrival = Clock::now();
                OnTraceAsync(kTraceLayerAsync, kTraceReceived, m_rxBuffer);
                OnRxData(m_rxBuffer);
            }
        }
        if (vanished)
            break;
    }

    // The device went away (adapter unplugged, other side closed). From now on nothing touches the
    // line but Close, which releases it; report it once and wait for Close.
    {
        std::lock_guard<std::mutex> guard(m_portLock);
        m_vanished = true;
        m_queue.clear();
        m_queueOffset = 0;
        m_queuedBytes = 0;
    }
    OnError("CAsyncW32::ThreadProc: Device vanished, reception stopped");
    OnPortLost();
    for (;;)
    {
        pollfd stop{m_stopFd, POLLIN, 0};
        if (::poll(&stop, 1, -1) > 0 && (stop.revents & POLLIN))
            return;
        if (errno != EINTR)
            return;
    }
}

bool CAsyncW32::Close()
{
    if (!m_open.exchange(false))
    {
        m_handOver = false; // nothing open to hand over
        return true;
    }
    WakeEventFd(m_stopFd);
    if (m_reader.joinable())
        m_reader.join();
    CloseDescriptors();
    return true;
}

void CAsyncW32::CloseDescriptors()
{
    std::lock_guard<std::mutex> guard(m_portLock);
    if (m_fd >= 0)
    {
        // Drop unread input so the next opener starts clean; output already handed to the kernel
        // still leaves (a bootloader reset sent just before Close must reach the device).
        ::tcflush(m_fd, TCIFLUSH);
        // What waits goes out if the line takes it now; Close does not wait for the line.
        if (!m_vanished)
            FlushQueueLocked();
        if (std::exchange(m_handOver, false) && !m_vanished)
        {
            int older = -1;
            {
                HandOverSlot& slot = Slot();
                std::lock_guard<std::mutex> handOver(slot.lock);
                const auto [held, fresh] = slot.fds.try_emplace(m_path, m_fd);
                if (!fresh)
                    older = std::exchange(held->second, m_fd);
            }
            if (older >= 0)
                CloseExclusive(older);
        }
        else
        {
            CloseExclusive(m_fd);
        }
    }
    m_handOver = false;
    for (int eventFd : {m_stopFd, m_wakeFd})
    {
        if (eventFd >= 0)
            ::close(eventFd);
    }
    m_fd = -1;
    m_stopFd = -1;
    m_wakeFd = -1;
    m_vanished = false;
    m_queue.clear();
    m_queueOffset = 0;
    m_queuedBytes = 0;
}
