/*
 * Connects to a serial device server over TCP and carries a line's bytes, either raw or inside
 * Telnet with the RFC 2217 option. Open parses the name, connects, resets the state and starts the
 * reader thread; ConfigurePort then negotiates the line and lets received bytes through. Outgoing
 * bytes go from Tx through SendLocked straight to the socket, or into a queue that the reader
 * flushes. Incoming bytes go from the reader through Decode, which strips Telnet and records the
 * server's answers, and then up to OnRxData. The two sides share state under m_lock, and m_changed
 * wakes a ConfigurePort that waits for answers. Close stops and joins the reader before it closes
 * the descriptors.
 */
#include "transport/networkport.h"

#include "transport/baudrate.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

// The texts are marked for the translation's sources (context "CNetworkPort"); this library has no
// Qt, so the mark is defined here, and the caller's translator renders them (TranslatedProblem).
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(context, text) text
#endif

namespace
{
// Has to equal the context given in the QT_TRANSLATE_NOOP marks below, or the translator would
// look the texts up under another context.
constexpr char kContext[] = "CNetworkPort";
constexpr char kRfc2217Scheme[] = "rfc2217://";
constexpr char kSocketScheme[] = "socket://";

// Telnet (RFC 854, 856, 858) and COM-PORT-OPTION (RFC 2217) numbers.
constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kOptBinary = 0;
constexpr std::uint8_t kOptSuppressGoAhead = 3;
constexpr std::uint8_t kOptComPort = 44;
// Client commands; the server answers each with the command + 100.
constexpr std::uint8_t kSetBaudrate = 1;
constexpr std::uint8_t kSetDatasize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopsize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kPurgeData = 12;
constexpr std::uint8_t kServerOffset = 100;
// Values.
constexpr std::uint8_t kParityNone = 1, kParityOdd = 2, kParityEven = 3;
constexpr std::uint8_t kStopOne = 1, kStopTwo = 2;
constexpr std::uint8_t kControlDtrOn = 8, kControlDtrOff = 9, kControlRtsOn = 11, kControlRtsOff = 12;
constexpr std::uint8_t kPurgeReceiveBuffer = 1; // the server's buffer of bytes from the line to us

// Keep-alive: a silent connection is probed after 5 s, every 2 s, and given up after 3 missed
// probes; unacknowledged data gives up after 10 s. A link procedure polls every 250 ms, so only a
// flasher erase (10 s) is ever that quiet.
constexpr int kKeepIdleS = 5;
constexpr int kKeepIntervalS = 2;
constexpr int kKeepCount = 3;
constexpr unsigned kUserTimeoutMs = 10000;

// Also serves as the drain test in ThreadProc: a read that returns fewer bytes than this is taken
// to have emptied the socket.
constexpr std::size_t kReadStep = 4096;

// A server that sends without TCP_NODELAY holds a small segment (the flasher's 06) while an earlier
// one (its answer to PURGE-DATA) waits for our acknowledgement, and the kernel delays that by up to
// 40 ms: every exchange would cost that. Acknowledging each segment at once releases it. The kernel
// clears the flag by itself, so it is set again after every read.
void AckAtOnce(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

// A text shorter than the prefix compares as unequal, so no length check is needed beforehand.
bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Adds one to the eventfd's counter, which makes it readable for poll until somebody reads it.
// Several wakes before that read merge into one.
void WakeEventFd(int fd)
{
    std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR)
    {
    }
}

// 0xFF doubled, as Telnet's data stream carries it.
ByteVector Escape(const ByteVector& bytes)
{
    ByteVector out;
    // Room for eight doubled bytes before the vector has to grow; more of them still work, at the
    // price of a reallocation.
    out.reserve(bytes.size() + 8);
    for (std::uint8_t b : bytes)
    {
        out.push_back(b);
        if (b == kIac)
            out.push_back(kIac);
    }
    return out;
}

// Connects within the deadline; the descriptor (non-blocking) or -1 with `problem` set.
int ConnectTo(const std::string& host, const std::string& port, const std::string& name,
              CNetworkPort::ProblemText& problem)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0 || !found)
    {
        problem = {QT_TRANSLATE_NOOP("CNetworkPort", "unknown host %1 (%2)"), {host, ::gai_strerror(rc)}};
        return -1;
    }
    // One deadline covers all the addresses together, so a host with several addresses does not
    // multiply the wait.
    const auto deadline = CAsync::Clock::now() + CNetworkPort::kConnectTimeout;
    // The text for a timeout is set in advance. A refusal or another error replaces it below,
    // while ETIMEDOUT leaves whatever an earlier address has put there.
    problem = {QT_TRANSLATE_NOOP("CNetworkPort", "no answer from %1"), {name}};
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next)
    {
        // Non-blocking from the start, so that connect returns at once and poll can bound the
        // wait. The reader and SendLocked later rely on the same flag to get EAGAIN instead of
        // blocking.
        int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0)
            continue;
        int err = 0;
        if (::connect(s, a->ai_addr, a->ai_addrlen) != 0)
        {
            err = errno;
            if (err == EINPROGRESS)
            {
                for (;;)
                {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - CAsync::Clock::now());
                    // Checked before poll, because a negative timeout would make poll wait without
                    // end.
                    if (left.count() <= 0)
                    {
                        err = ETIMEDOUT;
                        break;
                    }
                    pollfd p{s, POLLOUT, 0};
                    const int r = ::poll(&p, 1, int(left.count()));
                    if (r < 0 && errno == EINTR)
                        continue;
                    if (r <= 0)
                    {
                        err = ETIMEDOUT;
                        break;
                    }
                    // Writable only means that the attempt is over. SO_ERROR tells how it ended: 0
                    // for connected, otherwise the errno value that the tests below use.
                    socklen_t len = sizeof err;
                    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                        err = errno;
                    break;
                }
            }
        }
        if (err == 0)
        {
            fd = s;
            break;
        }
        ::close(s);
        if (err == ECONNREFUSED)
            problem = {
                QT_TRANSLATE_NOOP("CNetworkPort", "%1 refused the connection (no server on that port)"),
                {name}};
        else if (err != ETIMEDOUT)
            problem = {QT_TRANSLATE_NOOP("CNetworkPort", "cannot reach %1 (%2)"), {name, std::strerror(err)}};
        if (CAsync::Clock::now() >= deadline)
            break;
    }
    ::freeaddrinfo(found);
    if (fd < 0)
        return -1;
    // The results of these calls are ignored: a socket that refuses one of the options is still
    // used.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
    return fd;
}
} // namespace

CNetworkPort::CNetworkPort() = default;

CNetworkPort::~CNetworkPort()
{
    Close();
}

bool CNetworkPort::ParseName(const std::string& name, bool& rfc2217, std::string& host, std::string& port)
{
    std::string rest;
    if (StartsWith(name, kRfc2217Scheme))
    {
        rfc2217 = true;
        rest = name.substr(std::strlen(kRfc2217Scheme));
    }
    else if (StartsWith(name, kSocketScheme))
    {
        rfc2217 = false;
        rest = name.substr(std::strlen(kSocketScheme));
    }
    else
    {
        return false;
    }
    // Without a "?" find returns npos, and substr then keeps the whole text.
    rest = rest.substr(0, rest.find('?'));
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    std::size_t colon;
    if (!rest.empty() && rest[0] == '[')
    {
        // In the bracketed form the colon must follow the "]" directly; the colons inside the
        // brackets belong to the address.
        const std::size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return false;
        host = rest.substr(1, close - 1);
        colon = close + 1;
    }
    else
    {
        colon = rest.rfind(':');
        if (colon == std::string::npos)
            return false;
        host = rest.substr(0, colon);
        // An IPv6 address needs its brackets, or its last group would pass for the port.
        if (host.find(':') != std::string::npos)
            return false;
    }
    port = rest.substr(colon + 1);
    if (host.empty() || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // At most five digits get here, so stol cannot throw and sees 99999 at the most. The range
    // check then rejects 0 and everything above 65535.
    const long n = std::stol(port);
    return n >= 1 && n <= 65535;
}

bool CNetworkPort::IsOpen() const
{
    // Stays true after the connection is lost, because only Close clears the flag. A lost link
    // shows in the failing calls and in Problem().
    return m_open.load();
}

std::string CNetworkPort::ProblemText::Text(PortOpenError::Translator translate) const
{
    // No source means no problem, which gives an empty text.
    if (!source)
        return std::string();
    const std::string pattern = translate ? translate(kContext, source) : std::string(source);
    // Every %1, %2, ... replaced in one pass, so an argument's own "%2" stays as it is.
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i)
    {
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        // "%1" is argument 0 and "%2" argument 1. For a character below '1' the subtraction wraps
        // to a huge value, but the range test on `next` comes first. A placeholder without an
        // argument is copied as it stands.
        const std::size_t index = std::size_t(next - '1');
        if (pattern[i] == '%' && next >= '1' && next <= '9' && index < args.size())
        {
            out += args[index];
            ++i;
        }
        else
            out += pattern[i];
    }
    return out;
}

std::string CNetworkPort::Problem() const
{
    return TranslatedProblem(nullptr);
}

std::string CNetworkPort::TranslatedProblem(PortOpenError::Translator translate) const
{
    ProblemText problem;
    {
        // Only the copy is made under the lock; the caller's translator runs after it is released.
        std::lock_guard<std::mutex> guard(m_lock);
        problem = m_problem;
    }
    return problem.Text(translate);
}

bool CNetworkPort::Open(const std::string& deviceName)
{
    // Reopening first stops the old reader, so no thread still uses the members that are reset
    // below.
    if (m_open)
        Close();
    std::string host, port;
    bool rfc2217 = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_problem = {};
    }
    if (!ParseName(deviceName, rfc2217, host, port))
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_problem = {
            QT_TRANSLATE_NOOP("CNetworkPort", "\"%1\" is no rfc2217://HOST:PORT or socket://HOST:PORT"),
            {deviceName}};
        return false;
    }
    // ParseName took the brackets off an IPv6 host; they are put back here so that the port stays
    // distinguishable in the texts.
    const std::string name = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
    ProblemText problem;
    const int fd = ConnectTo(host, port, name, problem);
    if (fd < 0)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_problem = problem;
        return false;
    }
    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Left at -1 when the first eventfd failed, so one test of wakeFd covers both failures.
    const int wakeFd = stopFd < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
    {
        if (stopFd >= 0)
            ::close(stopFd);
        ::close(fd);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_name = name;
        m_rfc2217 = rfc2217;
        m_fd = fd;
        m_stopFd = stopFd;
        m_wakeFd = wakeFd;
        // What an earlier connection left behind is cleared before the new reader starts: a
        // half-read Telnet sequence, queued output, old answers or pending purges would otherwise
        // be applied to the new server.
        m_broken = false;
        m_configured = false;
        m_early.clear();
        m_queue.clear();
        m_queueOffset = 0;
        m_queuedBytes = 0;
        m_leftWire = Clock::now();
        m_rate = 0;
        m_telnet = kTelnetData;
        m_sub.clear();
        std::memset(m_willSent, 0, sizeof m_willSent);
        std::memset(m_doSent, 0, sizeof m_doSent);
        m_comPortAccepted = false;
        m_comPortRefused = false;
        m_rateAnswered = false;
        m_settingsAnswered = 0;
        m_purgesPending = 0;
        m_purgeUnanswered = false;
        // These options are marked as sent before the server can answer. Its DO or WILL then finds
        // them already agreed, and AnswerRequest sends no second message.
        if (m_rfc2217)
        {
            // Binary both ways, and the COM-PORT-OPTION from us; the server's answers come to the reader.
            m_willSent[kOptBinary] = m_doSent[kOptBinary] = m_willSent[kOptComPort] = true;
            SendLocked({kIac, kWill, kOptBinary, kIac, kDo, kOptBinary, kIac, kWill, kOptComPort});
        }
    }
    // Set before the thread starts, because a Tx called from the reader's callbacks fails while
    // the flag is false.
    m_open = true;
    m_reader = std::thread(&CNetworkPort::ThreadProc, this);
    return true;
}

// Computes the byte time and, for RFC 2217, waits for the option to be accepted, sends the
// settings and checks the rate the server reports. Both waits release m_lock, which the reader
// needs to decode the answers. On a raw socket nothing is sent and only the timing values change.
bool CNetworkPort::ConfigurePort(int baudId, int dataBitsId, int stopBitsId, int parityId)
{
    if (!m_open)
        return false;
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_broken)
        return false;
    const int bps = BaudIdToRate(baudId);
    if (bps > 0)
        m_rate = std::uint32_t(bps);
    const int dataBits = dataBitsId == 0 ? 7 : 8;
    // Start bit, data bits, parity bit if any, and stop bits. 8 data bits without parity and with
    // one stop bit give 1 + 8 + 0 + 1 = 10; 7 data bits with parity and two stop bits give 1 + 7 +
    // 1 + 2 = 11.
    m_bitsPerByte = 1 + dataBits + (parityId == 1 || parityId == 2 ? 1 : 0) + (stopBitsId == 1 ? 2 : 1);
    if (m_rfc2217)
    {
        const auto deadline = Clock::now() + kAnswerTimeout;
        // Returns at once on a later call, since the acceptance is remembered until the next Open.
        if (!m_changed.wait_until(guard, deadline,
                                  [&] { return m_comPortAccepted || m_comPortRefused || m_broken; }))
        {
            m_problem = {QT_TRANSLATE_NOOP(
                             "CNetworkPort",
                             "%1 did not answer the RFC 2217 negotiation; is it a raw socket (socket://)?"),
                         {m_name}};
            return false;
        }
        if (m_broken)
            return false;
        if (m_comPortRefused)
        {
            m_problem = {
                QT_TRANSLATE_NOOP("CNetworkPort",
                                  "%1 refused the RFC 2217 COM-PORT-OPTION; use socket:// for a raw server"),
                {m_name}};
            return false;
        }
        // Cleared in the same locked stretch that sends the requests, so the reader cannot record
        // an answer to them before the reset.
        m_rateAnswered = false;
        m_settingsAnswered = 0;
        // Counts only the data size, parity and stop size requests, just as m_settingsAnswered
        // does. The rate has its own flag because its value is checked.
        int asked = 0;
        // Four bytes, highest first: 115200 is 0x0001C200 and goes out as 0, 1, 194, 0.
        if (bps > 0)
            SendComPort(kSetBaudrate, {std::uint8_t(bps >> 24), std::uint8_t(bps >> 16),
                                       std::uint8_t(bps >> 8), std::uint8_t(bps)});
        if (dataBitsId == 0 || dataBitsId == 1)
        {
            SendComPort(kSetDatasize, {std::uint8_t(dataBits)});
            ++asked;
        }
        if (parityId >= 0 && parityId <= 2)
        {
            // The ids and the protocol values run in different orders: id 1 is even parity, sent
            // as 3, and id 2 is odd parity, sent as 2.
            SendComPort(kSetParity, {parityId == 0 ? kParityNone : parityId == 1 ? kParityEven : kParityOdd});
            ++asked;
        }
        if (stopBitsId == 0 || stopBitsId == 1)
        {
            SendComPort(kSetStopsize, {stopBitsId == 0 ? kStopOne : kStopTwo});
            ++asked;
        }
        // DTR and RTS held off, as on a local port; servers need not answer SET-CONTROL.
        SendComPort(kSetControl, {kControlDtrOff});
        SendComPort(kSetControl, {kControlRtsOff});
        const bool answered = m_changed.wait_until(
            guard, deadline + kAnswerTimeout,
            [&] { return m_broken || ((bps == 0 || m_rateAnswered) && m_settingsAnswered >= asked); });
        if (m_broken)
            return false;
        if (bps > 0 && !m_rateAnswered)
        {
            m_problem = {QT_TRANSLATE_NOOP("CNetworkPort", "%1 did not confirm the rate %2 bit/s"),
                         {m_name, std::to_string(bps)}};
            return false;
        }
        if (bps > 0 && m_rateAnswer != std::uint32_t(bps))
        {
            m_problem = {QT_TRANSLATE_NOOP("CNetworkPort",
                                           "%1 did not confirm the rate %2 bit/s (it answered %3 bit/s)"),
                         {m_name, std::to_string(bps), std::to_string(m_rateAnswer)}};
            return false;
        }
        // A server in front of a pseudo-terminal reports no parity whatever was asked; only the rate
        // is held against it. A missing answer to the other settings is no refusal either.
        (void)answered;
    }
    // From here on the reader hands bytes up. It may be asleep in poll with no new input to rouse
    // it, hence the wake when early bytes are waiting.
    m_configured = true;
    if (!m_early.empty())
        Wake(); // the reader hands up what came before
    return true;
}

// Wraps a command in IAC SB ... IAC SE. Data size 8 becomes 255 250 44 2 8 255 240. A value byte
// of 255 is doubled, or the server would read it as the start of the closing IAC.
void CNetworkPort::SendComPort(std::uint8_t command, const ByteVector& value)
{
    ByteVector wire{kIac, kSb, kOptComPort, command};
    for (std::uint8_t b : value)
    {
        wire.push_back(b);
        if (b == kIac)
            wire.push_back(kIac);
    }
    wire.push_back(kIac);
    wire.push_back(kSe);
    SendLocked(wire);
}

bool CNetworkPort::SetRTS(bool on)
{
    if (!m_open)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_broken)
        return false;
    // A raw socket has no channel for the control lines, so the call succeeds there without
    // sending anything. SetDTR does the same.
    if (m_rfc2217)
        SendComPort(kSetControl, {on ? kControlRtsOn : kControlRtsOff});
    return true;
}

bool CNetworkPort::SetDTR(bool on)
{
    if (!m_open)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_broken)
        return false;
    if (m_rfc2217)
        SendComPort(kSetControl, {on ? kControlDtrOn : kControlDtrOff});
    return true;
}

// Empties the early bytes and, for RFC 2217, asks the server to purge. Until the server answers,
// Decode drops the line bytes that still arrive. On a raw socket, bytes on their way are delivered
// as usual.
bool CNetworkPort::DiscardInput(std::size_t* dropped)
{
    if (dropped)
        *dropped = 0;
    if (!m_open)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_broken)
        return false;
    // Counts only the bytes held here; what the server or Decode drops later is not included.
    if (dropped)
        *dropped = m_early.size();
    m_early.clear();
    // The server drops what it holds from the line; what is already on its way still comes, and
    // the protocols tell it by its time.
    if (m_rfc2217)
    {
        SendComPort(kPurgeData, {kPurgeReceiveBuffer});
        // Once a purge has timed out, later ones are still sent but no longer counted, so
        // reception is not held up for an answer again. Each counted purge renews the deadline for
        // all that are pending.
        if (!m_purgeUnanswered)
        {
            ++m_purgesPending;
            m_purgeDeadline = Clock::now() + kAnswerTimeout;
        }
    }
    return true;
}

CAsync::Clock::time_point CNetworkPort::LastTxLeftWire() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_leftWire;
}

// True means written or queued, not received by the server. The trace and OnError calls stay
// outside the lock, so whatever they call may use this port again.
bool CNetworkPort::Tx(const ByteVector& bytes)
{
    if (!m_open)
        return false;
    OnTraceAsync(kTraceLayerAsync, kTraceSent, bytes);
    bool ok;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ok = !m_broken && m_fd >= 0 && SendLocked(m_rfc2217 ? Escape(bytes) : bytes);
        if (ok)
        {
            // The server's line takes the bytes one after the other from about now.
            const Clock::time_point now = Clock::now();
            // A telegram sent while the previous one is still on the line starts after it. At
            // 115200 bit/s and 10 bits a byte, 1152 bytes add 100 ms. The size before escaping is
            // used, because the doubled 0xFF exists only on the network.
            const Clock::time_point from = m_leftWire > now ? m_leftWire : now;
            // With no rate known yet, 115200 serves for the estimate and also keeps the division
            // from a zero divisor.
            const std::uint32_t rate = m_rate ? m_rate : 115200;
            m_leftWire = from + std::chrono::microseconds(std::uint64_t(bytes.size()) * m_bitsPerByte *
                                                          1000000 / rate);
        }
    }
    if (!ok)
        OnError("CNetworkPort::Tx: Sending data failed");
    return ok;
}

// Writes what the socket takes and queues the rest. The size limit is checked before anything is
// written, so a frame that would exceed it is refused whole and never cut.
bool CNetworkPort::SendLocked(const ByteVector& wire)
{
    if (m_broken || m_fd < 0 || m_queuedBytes + wire.size() > kMaxQueuedBytes)
        return false;
    // While older bytes wait, new ones must go behind them, or frames would mix on the wire. No
    // wake is needed here: the write that first filled the queue has already woken the reader.
    if (!FlushQueueLocked())
    {
        m_queue.push_back(wire);
        m_queuedBytes += wire.size();
        return true;
    }
    std::size_t done = 0;
    while (done < wire.size())
    {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which ends the process by default.
        const ssize_t n = ::send(m_fd, wire.data() + done, wire.size() - done, MSG_NOSIGNAL);
        if (n > 0)
            done += std::size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            // Only the unsent tail is kept: if 4 of 10 bytes went out, 6 are queued. The wake
            // makes the reader poll again, this time for POLLOUT too; otherwise the tail would
            // wait until something else ended its poll.
            m_queue.emplace_back(wire.begin() + std::ptrdiff_t(done), wire.end());
            m_queuedBytes += wire.size() - done;
            Wake();
            return true;
        }
        else
            return false; // the reader thread sees the broken connection and reports it
    }
    return true;
}

// Writes the queue in order and returns true only when it is empty. m_queueOffset counts the bytes
// already sent of the front frame alone, so it returns to 0 with each frame removed. m_lock must
// be held.
bool CNetworkPort::FlushQueueLocked()
{
    while (!m_queue.empty())
    {
        const ByteVector& front = m_queue.front();
        const ssize_t n =
            ::send(m_fd, front.data() + m_queueOffset, front.size() - m_queueOffset, MSG_NOSIGNAL);
        if (n > 0)
        {
            m_queueOffset += std::size_t(n);
            m_queuedBytes -= std::size_t(n);
            if (m_queueOffset == front.size())
            {
                m_queue.pop_front();
                m_queueOffset = 0;
            }
        }
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        else
        {
            // The connection is gone, so the remaining frames can no longer be delivered and are
            // given up.
            m_queue.clear();
            m_queueOffset = 0;
            m_queuedBytes = 0;
            return false;
        }
    }
    return true;
}

void CNetworkPort::Wake()
{
    if (m_wakeFd >= 0)
        WakeEventFd(m_wakeFd);
}

// Keeps its state in members, so a Telnet sequence split between two reads goes on where it
// stopped. The bytes 41 FF FF 42 (hex) come out as 41 FF 42. Line bytes are appended to `data`,
// which may already hold earlier ones.
void CNetworkPort::Decode(const std::uint8_t* bytes, std::size_t count, ByteVector& data)
{
    if (!m_rfc2217)
    {
        data.insert(data.end(), bytes, bytes + count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::uint8_t b = bytes[i];
        switch (m_telnet)
        {
        case kTelnetData:
            // Only line bytes pass the stale test. Commands are handled even while dropping,
            // because the purge answer that ends the dropping arrives as one.
            if (b == kIac)
                m_telnet = kTelnetIac;
            else if (!DroppingStale())
                data.push_back(b);
            break;
        case kTelnetIac:
            if (b == kIac)
            {
                if (!DroppingStale())
                    data.push_back(kIac);
                m_telnet = kTelnetData;
            }
            else if (b == kWill || b == kWont || b == kDo || b == kDont)
            {
                m_verb = b;
                m_telnet = kTelnetOption;
            }
            else if (b == kSb)
            {
                // Collects the option, the command and the value, with the framing and the
                // doubling removed.
                m_sub.clear();
                m_telnet = kTelnetSub;
            }
            else
            {
                m_telnet = kTelnetData; // NOP, GA and the other commands carry nothing for us
            }
            break;
        case kTelnetOption:
            OnNegotiation(m_verb, b);
            m_telnet = kTelnetData;
            break;
        case kTelnetSub:
            if (b == kIac)
                m_telnet = kTelnetSubIac;
            else
                m_sub.push_back(b);
            break;
        case kTelnetSubIac:
            if (b == kIac)
            {
                m_sub.push_back(kIac);
                m_telnet = kTelnetSub;
            }
            else
            {
                // IAC SE ends it (any other command ends it too: the server broke its own frame).
                OnSubnegotiation();
                m_telnet = kTelnetData;
            }
            break;
        }
    }
}

// More than a query: when the deadline has passed it also ends the dropping and sets
// m_purgeUnanswered, so later purges are not waited for.
bool CNetworkPort::DroppingStale()
{
    if (m_purgesPending == 0)
        return false;
    if (Clock::now() > m_purgeDeadline)
    {
        m_purgesPending = 0;
        m_purgeUnanswered = true;
        return false;
    }
    return true;
}

void CNetworkPort::OnNegotiation(std::uint8_t verb, std::uint8_t option)
{
    // Answer only a change, so two sides never loop on each other (RFC 854's rule). DO and DONT ask
    // about our side of an option (answered WILL or WONT), WILL and WONT about the server's (DO or DONT).
    const bool ours = option == kOptBinary || option == kOptComPort || option == kOptSuppressGoAhead;
    // COM-PORT-OPTION is missing here because only our side offers it; a server's WILL for it is
    // answered with DONT.
    const bool theirs = option == kOptBinary || option == kOptSuppressGoAhead;
    // Recorded here even though no reply follows: the option was marked as sent in Open, so
    // AnswerRequest stays silent, and ConfigurePort waits for this flag.
    if (verb == kDo && option == kOptComPort)
        m_comPortAccepted = true;
    if (verb == kDont && option == kOptComPort)
        m_comPortRefused = true;
    if (verb == kDo)
        AnswerRequest(ours, m_willSent[option], kWill, kWont, option);
    else if (verb == kDont)
        AnswerRefusal(m_willSent[option], kWont, option);
    else if (verb == kWill)
        AnswerRequest(theirs, m_doSent[option], kDo, kDont, option);
    else if (verb == kWont)
        AnswerRefusal(m_doSent[option], kDont, option);
    m_changed.notify_all();
}

void CNetworkPort::AnswerRequest(bool wanted, bool& agreed, std::uint8_t yes, std::uint8_t no,
                                 std::uint8_t option)
{
    // A request for something already agreed gets no reply. An unwanted option is refused each
    // time it is asked for.
    if (wanted && !agreed)
    {
        agreed = true;
        SendLocked({kIac, yes, option});
    }
    else if (!wanted)
    {
        SendLocked({kIac, no, option});
    }
}

void CNetworkPort::AnswerRefusal(bool& agreed, std::uint8_t no, std::uint8_t option)
{
    if (agreed)
    {
        agreed = false;
        SendLocked({kIac, no, option});
    }
}

void CNetworkPort::OnSubnegotiation()
{
    // Byte 0 is the option and byte 1 the command; anything shorter or for another option is
    // ignored.
    if (m_sub.size() < 2 || m_sub[0] != kOptComPort)
        return;
    const std::uint8_t command = m_sub[1];
    if (command == kSetBaudrate + kServerOffset && m_sub.size() >= 6)
    {
        // Highest byte first, as it was sent: command 101 with 0, 1, 194, 0 gives 115200. The size
        // test above guarantees that all four bytes are there.
        m_rateAnswer = (std::uint32_t(m_sub[2]) << 24) | (std::uint32_t(m_sub[3]) << 16) |
                       (std::uint32_t(m_sub[4]) << 8) | m_sub[5];
        m_rateAnswered = true;
    }
    else if (command == kPurgeData + kServerOffset)
    {
        // An answer that comes after DroppingStale has given up finds the count at 0 and must not
        // take it below.
        if (m_purgesPending > 0)
            --m_purgesPending;
    }
    else if (command == kSetDatasize + kServerOffset || command == kSetParity + kServerOffset ||
             command == kSetStopsize + kServerOffset)
    {
        // Only the arrival is counted; the values the server reports are not compared.
        ++m_settingsAnswered;
    }
    m_changed.notify_all();
}

// Marks the connection unusable and wakes a waiting ConfigurePort, which then returns at once
// instead of sitting out its timeout. The descriptors stay open for Close.
void CNetworkPort::Fail(const ProblemText& problem)
{
    m_broken = true;
    m_problem = problem;
    m_queue.clear();
    m_queueOffset = 0;
    m_queuedBytes = 0;
    m_changed.notify_all();
}

// Sleeps in poll on three descriptors: stop, wake and socket. Each round clears a wake, flushes
// queued output, reads and decodes input, and hands it up without the lock. A lost connection is
// recorded through Fail and reported once.
void CNetworkPort::ThreadProc()
{
    int fd;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        fd = m_fd;
    }
    ProblemText lost; // set when the connection is gone; m_name is its first argument
    for (;;)
    {
        short events = POLLIN;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Asked for only while output waits: a socket is writable most of the time, and poll
            // would otherwise return at once in every round.
            if (!m_queue.empty())
                events |= POLLOUT;
        }
        pollfd fds[3] = {{m_stopFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}, {fd, events, 0}};
        const int r = ::poll(fds, 3, -1);
        if (r < 0)
        {
            if (errno == EINTR)
                continue;
            lost.source = QT_TRANSLATE_NOOP("CNetworkPort", "waiting for %1 failed");
            break;
        }
        // Tested first and returning directly, so an ordinary Close is not reported as a lost
        // connection. The counter is not read, so the signal stays set.
        if (fds[0].revents & POLLIN)
            return;
        if (fds[1].revents & POLLIN)
        {
            std::uint64_t count;
            // Reading resets the counter; without it the descriptor would stay readable and the
            // loop would spin.
            while (::read(m_wakeFd, &count, sizeof count) < 0 && errno == EINTR)
            {
            }
        }
        ByteVector data;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (fds[2].revents & POLLOUT)
                FlushQueueLocked();
            // Taken before the read below, so that Decode appends the newer bytes behind these.
            if (m_configured && !m_early.empty())
                data.swap(m_early);
        }
        // What was read is handed up at once, as read: a server that forwards the line a byte at a
        // time splits an answer (the flasher's 06 FF) over segments, and the protocols take the bytes
        // right behind an answer by their time. Waiting here for more would delay every one-byte
        // answer by the wait.
        if (fds[2].revents & (POLLIN | POLLERR | POLLHUP))
        {
            std::uint8_t step[kReadStep];
            for (;;)
            {
                const ssize_t n = ::recv(fd, step, sizeof step, 0);
                if (n > 0)
                {
                    AckAtOnce(fd);
                    std::lock_guard<std::mutex> guard(m_lock);
                    Decode(step, std::size_t(n), data);
                    // A full buffer may mean that more is waiting, so only then is recv called
                    // again in this round.
                    if (std::size_t(n) < sizeof step)
                        break;
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;
                if (n == 0)
                    lost.source = QT_TRANSLATE_NOOP("CNetworkPort", "%1 closed the connection");
                else
                    lost = {QT_TRANSLATE_NOOP("CNetworkPort", "%1 dropped the connection (%2)"),
                            {std::strerror(errno)}};
                break;
            }
        }
        if (!data.empty())
        {
            bool deliver;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                deliver = m_configured;
                if (!deliver)
                    m_early.insert(m_early.end(), data.begin(), data.end());
            }
            if (deliver)
            {
                // Stored before the bytes go up, so that a derived class can ask RxArrival while
                // handling them.
                m_rxArrival = Clock::now();
                OnTraceAsync(kTraceLayerAsync, kTraceReceived, data);
                OnRxData(data);
            }
        }
        // Tested only after delivery, so bytes that came just before the connection closed still
        // reach the receiver.
        if (lost.source)
            break;
    }

    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The texts expect the name as %1. Putting it in front moves the system's error text,
        // where there is one, to %2.
        lost.args.insert(lost.args.begin(), m_name);
        Fail(lost);
    }
    // Called after the lock is released, like the other upward calls.
    OnError("CNetworkPort::ThreadProc: link down: " + lost.Text());
    for (;;)
    {
        pollfd stop{m_stopFd, POLLIN, 0};
        if (::poll(&stop, 1, -1) > 0 && (stop.revents & POLLIN))
            return;
        if (errno != EINTR)
            return;
    }
}

// Signals the reader, waits for it, and only then closes the descriptors, since the reader would
// otherwise poll closed or reused numbers. The exchange makes a second call a harmless success. It
// must not run on the reader thread, which would then join itself.
bool CNetworkPort::Close()
{
    if (!m_open.exchange(false))
        return true;
    WakeEventFd(m_stopFd);
    if (m_reader.joinable())
        m_reader.join();
    CloseDescriptors();
    return true;
}

void CNetworkPort::CloseDescriptors()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_fd >= 0)
    {
        // What waits goes out if the socket takes it now (a flasher reset sent just before Close).
        if (!m_broken)
            FlushQueueLocked();
        ::close(m_fd);
    }
    for (int eventFd : {m_stopFd, m_wakeFd})
        if (eventFd >= 0)
            ::close(eventFd);
    // With -1 in place, SendLocked refuses and Wake does nothing, so a late caller cannot write to
    // a number that the system has given to something else.
    m_fd = m_stopFd = m_wakeFd = -1;
    m_queue.clear();
    m_queueOffset = 0;
    m_queuedBytes = 0;
    m_configured = false;
}
