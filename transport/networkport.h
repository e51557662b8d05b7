#pragma once
// CNetworkPort: a serial line behind a serial device server, reached over TCP. "rfc2217://HOST:PORT"
// speaks Telnet with the COM-PORT-OPTION (RFC 2217): BINARY both ways, the line's rate, data bits,
// parity and stop bits set through the server (the rate must be confirmed), PURGE-DATA for
// DiscardInput, RTS and DTR through SET-CONTROL (whose answer is not awaited: servers in front of a
// pseudo-terminal or an adapter without modem lines never send one), and 0xFF doubled both ways.
// "socket://HOST:PORT" carries the bytes as they are; the line's settings are the server's.
// HOST is a name, an IPv4 address or an IPv6 address in brackets.
//
// The connection: at most kConnectTimeout to connect ("no answer from HOST:PORT"), TCP_NODELAY so a
// telegram leaves at once, and TCP keep-alive so a dead mobile link is noticed. When the server
// closes or resets the connection, or keep-alive gives up, reception stops and Problem() names the
// server; the next Open connects again. The texts are English; TranslatedProblem gives them in the
// caller's language.
//
// Threads: Open, ConfigurePort, SetRTS, SetDTR and Close on the owner's thread; Tx and
// DiscardInput from any thread, the reader thread included. The reader thread runs from Open to
// Close: it handles the Telnet negotiation from the start, and hands received bytes up
// (OnTraceAsync(11, 0, ...), then OnRxData) from the first successful ConfigurePort on; what came
// before is handed up then. Guarded by m_lock: the socket's output queue, the broken flag, the
// negotiation and the server's answers (m_changed tells the owner's thread of answers), the problem
// text and the last write's time. m_lock is a leaf: nothing is called up while it is held.
//
// Tx never waits for the network: what the socket has no room for is queued, whole frames in order,
// and the reader thread writes it as the socket takes it.
//
// The most-derived class calls Close() first in its destructor.

#include "transport/async.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CNetworkPort : public CAsync
{
public:
    CNetworkPort();
    ~CNetworkPort() override;
    CNetworkPort(const CNetworkPort&) = delete;
    CNetworkPort& operator=(const CNetworkPort&) = delete;

    bool Tx(const ByteVector& bytes) override;
    bool Open(const std::string& deviceName) override;
    bool Close() override;
    bool ConfigurePort(int baudId, int dataBitsId, int stopBitsId, int parityId) override;
    bool SetRTS(bool on) override;
    bool SetDTR(bool on) override;
    bool IsOpen() const override;
    bool DiscardInput(std::size_t* dropped = nullptr) override;
    Clock::time_point LastTxLeftWire() const override;
    bool IsNetwork() const override { return true; }
    std::string Problem() const override;
    std::string TranslatedProblem(PortOpenError::Translator translate) const override;

    // Longest wait for the connection, and for the server's answer to the line settings.
    static constexpr std::chrono::milliseconds kConnectTimeout{3000};
    static constexpr std::chrono::milliseconds kAnswerTimeout{3000};
    static constexpr std::size_t kMaxQueuedBytes = std::size_t(4) << 20;

    // Splits "rfc2217://HOST:PORT" or "socket://HOST:PORT" (a "?..." tail is ignored); false for
    // any other name. HOST comes without the brackets of an IPv6 address.
    static bool ParseName(const std::string& name, bool& rfc2217, std::string& host, std::string& port);

    // A problem text: its English source (context "CNetworkPort", %1 ... for the arguments) and the
    // arguments; rendered in the caller's language by Text.
    struct ProblemText
    {
        const char* source = nullptr;
        std::vector<std::string> args;
        std::string Text(PortOpenError::Translator translate = nullptr) const;
    };

protected:
    // When the reader thread read the chunk it is delivering (reader thread only).
    Clock::time_point RxArrival() const { return m_rxArrival; }

private:
    // Telnet receive states.
    enum TelnetState
    {
        kTelnetData,
        kTelnetIac,
        kTelnetOption, // after WILL, WONT, DO or DONT
        kTelnetSub,    // inside SB ... IAC SE
        kTelnetSubIac,
    };

    void ThreadProc();
    // Queues or writes bytes as they go on the wire (already escaped); m_lock held.
    bool SendLocked(const ByteVector& wire);
    bool FlushQueueLocked();
    void Wake();
    // Turns received wire bytes into line bytes, answering the negotiation; m_lock held.
    void Decode(const std::uint8_t* bytes, std::size_t count, ByteVector& data);
    void OnNegotiation(std::uint8_t verb, std::uint8_t option);
    // A request for one side of an option: agreed to once when wanted (`yes`), else refused (`no`);
    // m_lock held.
    void AnswerRequest(bool wanted, bool& agreed, std::uint8_t yes, std::uint8_t no, std::uint8_t option);
    // A refusal of that side: acknowledged (`no`) once if it was agreed; m_lock held.
    void AnswerRefusal(bool& agreed, std::uint8_t no, std::uint8_t option);
    void OnSubnegotiation();
    // True while received line bytes are older than a pending purge; m_lock held.
    bool DroppingStale();
    // Sends a COM-PORT-OPTION command with its value (IAC doubled); m_lock held.
    void SendComPort(std::uint8_t command, const ByteVector& value);
    void Fail(const ProblemText& problem); // m_lock held
    void CloseDescriptors();

    std::string m_name; // HOST:PORT as the user wrote it, for the texts
    bool m_rfc2217 = false;
    int m_fd = -1;
    int m_stopFd = -1;
    int m_wakeFd = -1;
    std::thread m_reader;
    std::atomic<bool> m_open{false};

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_broken = false;
    bool m_configured = false; // received bytes are handed up
    ByteVector m_early;        // received before the first ConfigurePort
    std::deque<ByteVector> m_queue;
    std::size_t m_queueOffset = 0;
    std::size_t m_queuedBytes = 0;
    ProblemText m_problem;
    Clock::time_point m_leftWire{};
    std::uint32_t m_rate = 0; // bit/s of the line, for the byte time; 0 while unknown
    int m_bitsPerByte = 10;

    // Telnet: receive state, options in force, and the server's COM-PORT-OPTION answers.
    TelnetState m_telnet = kTelnetData;
    std::uint8_t m_verb = 0;
    ByteVector m_sub;
    bool m_willSent[256] = {};
    bool m_doSent[256] = {};
    bool m_comPortAccepted = false;
    bool m_comPortRefused = false;
    bool m_rateAnswered = false;
    std::uint32_t m_rateAnswer = 0;
    int m_settingsAnswered = 0; // data size, parity and stop size answers since the last request
    // PURGE-DATA sent and not yet answered: the bytes before the answer were on their way before the
    // server purged, so they are dropped too (TCP keeps the order). A server that does not answer
    // within kAnswerTimeout is taken as one that never does, and nothing more is dropped for it.
    int m_purgesPending = 0;
    Clock::time_point m_purgeDeadline{};
    bool m_purgeUnanswered = false;

    Clock::time_point m_rxArrival{}; // reader thread only
};
