#pragma once
// The simulator's end of the serial line: the master side of a pseudo-terminal (the product opens the
// slave like a serial device), the thread that reads it, the timed actions (answer delay, flasher start,
// erase time, restart), the faults injected into the link answers (drop, corrupt, noise, delay) and
// into the line itself (vanish), and the paced wire (ZelSimConfig::pace): bytes taken off and put on the
// pseudo-terminal no faster than the rate the product set.
//
// Threads: StartThread creates the simulator's thread, which runs Run: it reads the line, runs the
// timers and the paced wire, and calls the client (the front class) with the front's one lock held;
// StopThread joins it. Every other
// operation is called with that lock held, from the front class, on any thread. The line has no lock of
// its own: its members are guarded by the front's lock (descriptors: created by Open, closed by the
// thread on Vanish or by Close after the join).

#include "sim/simcontext.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

class SimLine
{
public:
    // What the line reports to the front class, always with the lock held, on the simulator's thread.
    class Client
    {
    public:
        virtual ~Client() = default;
        // Bytes as they came off the line.
        virtual void OnLineBytes(const std::uint8_t* bytes, std::size_t count,
                                 ZelSimClock::time_point now) = 0;
        // Whether a frame has begun and waits for more bytes.
        virtual bool HasPartialFrame() const = 0;
        // No byte came for the abandoned-frame gap while a frame waited for more.
        virtual void OnFrameAbandoned(ZelSimClock::time_point now) = 0;
        // Every opener of the slave has closed it: whatever was half received is gone.
        virtual void OnLineReleased() = 0;
    };

    SimLine(SimContext& ctx, std::mutex& lock, std::condition_variable& changed, Client& client);
    ~SimLine();
    SimLine(const SimLine&) = delete;
    SimLine& operator=(const SimLine&) = delete;

    // Creates the pseudo-terminal (raw, a slave kept open) and the symlink cfg.linkPath, if given.
    bool Open();
    // Starts the thread (after Open), with the lock held.
    void StartThread();
    // Ends the thread and waits for it, with the lock not held; false when it was not running.
    bool StopThread();
    // Closes every descriptor and removes the symlink (after StopThread).
    void Close();
    bool Running() const { return m_running; }
    const std::string& SlavePath() const { return m_slavePath; }
    bool MasterOpen() const { return m_master >= 0; }
    // The rate the product set on the line, in bit/s (a pseudo-terminal keeps it although it does not
    // pace); 0 when unknown. Parity cannot be read this way: a pseudo-terminal always reports none.
    int Rate() const;

    // Timed actions, run on the thread under the lock in time order (equal times in order of entry).
    void After(int ms, std::function<void()> action);
    void ClearTimers() { m_timers.clear(); }

    // Writes at once; a full pty buffer (nobody reading) drops the rest, as a cable into nothing would.
    // `record` (if given) gets the bytes once they are on the line.
    void WriteNow(const ZelSimBytes& bytes, std::vector<ZelSimFrame>* record = nullptr);
    // Sends now or after the answer delay.
    void Transmit(ZelSimBytes bytes, std::vector<ZelSimFrame>* record);
    // A link answer through the link faults (drop, noise before it, corruption), then the delay; what
    // reaches the line is recorded in the snapshot's `sent`. `describe` gives the log text of the bytes.
    void SendLinkAnswer(const ZelSimBytes& answer,
                        const std::function<std::string(const ZelSimBytes&)>& describe);

    // Link faults. The configuration of each replaces the previous one.
    void DropNextAnswers(int n) { m_dropNext = std::max(0, n); }
    void SetDropRatio(double share, unsigned seed);
    void CorruptNextAnswers(int n) { m_corruptNext = std::max(0, n); }
    void SetCorruptRatio(double share, unsigned seed);
    void SetNoiseBeforeAnswers(double share, unsigned seed);
    void SetAnswerDelayMs(int ms) { m_delayMs = std::max(0, ms); }
    // Has the thread close the master; returns once it did (lock held through `guard`).
    void Vanish(std::unique_lock<std::mutex>& guard);
    void Wake() const;

private:
    void Run();
    void ReadOpenerEvents();
    // Reads what the line holds: all of it, or (paced) what the wire can have carried by now.
    void ReadLine(ZelSimClock::time_point now);
    // Paced: writes the queued bytes whose wire time has passed.
    void PumpTx(ZelSimClock::time_point now);
    void WriteRaw(const std::uint8_t* bytes, std::size_t count, std::size_t& done);
    // Time one byte takes on the wire at the line's rate; zero when not paced or the rate is unknown.
    std::chrono::nanoseconds ByteTime() const;
    bool LineUnplugged() const { return m_openersKnown && m_ctx.s.slaveOpeners <= 0; }

    SimContext& m_ctx;
    std::mutex& m_lock;
    std::condition_variable& m_changed;
    Client& m_client;
    std::thread m_thread;

    int m_master = -1;
    int m_slaveKeep = -1; // keeps the slave open so the master never reads EIO between product openers
    int m_wakeFd = -1;
    int m_inotifyFd = -1; // open and close of the slave by others, to know when the line is unplugged
    std::string m_slavePath;
    bool m_linkCreated = false;
    bool m_running = false;
    bool m_stopping = false;
    bool m_vanishRequested = false;
    bool m_openersKnown = false;
    ZelSimClock::time_point m_lastRx;

    std::multimap<ZelSimClock::time_point, std::function<void()>> m_timers;

    // The paced wire. Receive: bytes wait in the pseudo-terminal while the wire still carries those
    // before them; m_rxWireAt is when the last byte taken off it arrived. Transmit: bytes wait here.
    struct TxItem
    {
        ZelSimBytes bytes;
        std::size_t done = 0;
        std::vector<ZelSimFrame>* record = nullptr;
    };
    bool m_rxBacklog = false; // the pseudo-terminal holds bytes the wire has not yet delivered
    ZelSimClock::time_point m_rxWireAt;
    std::optional<ZelSimClock::time_point> m_rxDueAt; // while bytes are handed up: when they arrived
    std::deque<TxItem> m_txQueue;
    ZelSimClock::time_point m_txWireAt;

    // Faults of the link answers.
    int m_dropNext = 0;
    double m_dropRatio = 0.0;
    std::mt19937 m_rng{1};
    double m_noiseRatio = 0.0;
    std::mt19937 m_noiseRng{1};
    int m_corruptNext = 0;
    double m_corruptRatio = 0.0;
    std::mt19937 m_corruptRng{1};
    int m_delayMs = 0;
};
