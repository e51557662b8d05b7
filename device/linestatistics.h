#pragma once
// CLineStatistics: how healthy the line is, counted where things happen. Telegrams sent and accepted
// by kind and the assembler's errors by number (from the framing layer), response time-outs,
// repetitions, link losses and the time the link came up (from the link procedure), and the round
// trip of each exchange: from handing a telegram to the port to accepting the next telegram
// received. No Qt; the main window reads a snapshot at most twice a second.
//
// Threads: FrameReceived and AssemblyError on the port's reader thread; FrameSent on whichever thread
// sends (GUI, reader, timer threads); Timeout, Repetition, LinkUp, LinkDown, LinkLost on the thread of
// the link procedure's entry (under the device's link lock, which this class does not need); Reset and
// Take on any thread. Every counter is a relaxed atomic, so counting takes no lock and never waits;
// a snapshot taken while counting goes on may mix neighbouring moments, which a display can live
// with. The round trips are a ring written by the reader thread alone; each entry is one 64-bit
// atomic (time and duration packed), and Take drops entries the writer overtook while it read, so a
// reader never sees a torn or recycled entry. Reset clears the counters and moves the ring's start;
// a count racing with it lands on either side.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

class CLineStatistics
{
public:
    using Clock = std::chrono::steady_clock;

    // Telegram kinds as the framing layer's trace numbers them (variable, fixed, single character).
    static constexpr int kKinds = 3;
    // Assembly errors 1..6 of the framing layer (index 0 unused).
    static constexpr int kAssemblyErrors = 7;
    // Round trips kept for the plot (enough for the last minute at the fastest polling).
    static constexpr std::size_t kRoundTripCapacity = 1024;

    struct RoundTrip
    {
        Clock::time_point at;           // when the answer was accepted
        std::chrono::microseconds time; // since the telegram before it was handed to the port
    };
    struct Snapshot
    {
        std::array<std::uint64_t, kKinds> sent{};
        std::array<std::uint64_t, kKinds> received{};
        std::array<std::uint64_t, kAssemblyErrors> assemblyErrors{};
        std::uint64_t timeouts = 0;
        std::uint64_t repetitions = 0;
        std::uint64_t linkLosses = 0;
        bool linkUp = false;
        Clock::time_point linkUpSince{};
        std::vector<RoundTrip> roundTrips; // since the last reset, oldest first
    };
    // Minimum, median and maximum over the last round trips of a snapshot.
    struct Summary
    {
        std::size_t count = 0;
        std::chrono::microseconds min{}, median{}, max{};
    };

    CLineStatistics();

    // ---- Framing layer ----
    // A telegram of this kind is handed to the port; the round trip starts.
    void FrameSent(int kind);
    // A telegram of this kind was accepted; ends the round trip, if one is open (reader thread).
    void FrameReceived(int kind);
    // The assembler reported this error (1..6); other numbers are ignored.
    void AssemblyError(int error);

    // ---- Link procedure ----
    void Timeout();
    void Repetition();
    void LinkUp();
    void LinkDown();
    // The link was lost through time-outs (and is down).
    void LinkLost();

    // Everything back to zero; the link state stays.
    void Reset();
    Snapshot Take() const;
    // Over the last `window` round trips of `roundTrips` (all when there are fewer).
    static Summary Summarise(const std::vector<RoundTrip>& roundTrips, std::size_t window);

private:
    using Counter = std::atomic<std::uint64_t>;
    std::int64_t Ticks(Clock::time_point t) const;
    Clock::time_point TimeOf(std::int64_t ticks) const;

    const Clock::time_point m_origin; // ring entries count milliseconds from here
    std::array<Counter, kKinds> m_sent{};
    std::array<Counter, kKinds> m_received{};
    std::array<Counter, kAssemblyErrors> m_assemblyErrors{};
    Counter m_timeouts{0};
    Counter m_repetitions{0};
    Counter m_linkLosses{0};
    std::atomic<std::int64_t> m_linkUpAt{0}; // ticks + 1 while up, 0 while down
    std::atomic<std::int64_t> m_sentAt{0};   // ticks + 1 of the open round trip, 0 when none

    // Round-trip ring: entry i of the history lives at i % capacity; m_head counts entries written.
    std::array<std::atomic<std::uint64_t>, kRoundTripCapacity> m_ring{};
    std::atomic<std::uint64_t> m_head{0};
    std::atomic<std::uint64_t> m_resetHead{0}; // first entry after the last reset
};
