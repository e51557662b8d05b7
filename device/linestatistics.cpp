#include "device/linestatistics.h"

#include <algorithm>

namespace
{
// A ring entry: milliseconds since the origin in the high 40 bits (34 years), the round trip in
// microseconds in the low 24 bits (16.7 s, far beyond the response time-out).
constexpr int kDurationBits = 24;
constexpr std::uint64_t kDurationMask = (std::uint64_t(1) << kDurationBits) - 1;
constexpr auto kRelaxed = std::memory_order_relaxed;
} // namespace

CLineStatistics::CLineStatistics() : m_origin(Clock::now()) {}

std::int64_t CLineStatistics::Ticks(Clock::time_point t) const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(t - m_origin).count();
}

CLineStatistics::Clock::time_point CLineStatistics::TimeOf(std::int64_t ticks) const
{
    return m_origin + std::chrono::microseconds(ticks);
}

void CLineStatistics::FrameSent(int kind)
{
    if (kind >= 0 && kind < kKinds)
        m_sent[std::size_t(kind)].fetch_add(1, kRelaxed);
    // A repetition starts the round trip again: the answer belongs to the last transmission.
    m_sentAt.store(Ticks(Clock::now()) + 1, kRelaxed);
}

void CLineStatistics::FrameReceived(int kind)
{
    const std::int64_t now = Ticks(Clock::now());
    if (kind >= 0 && kind < kKinds)
        m_received[std::size_t(kind)].fetch_add(1, kRelaxed);
    // Only the first telegram after a transmission closes its round trip.
    const std::int64_t sent = m_sentAt.exchange(0, kRelaxed);
    if (sent == 0)
        return;
    const std::uint64_t micros = std::uint64_t(std::max<std::int64_t>(0, now - (sent - 1)));
    const std::uint64_t entry =
        (std::uint64_t(now / 1000) << kDurationBits) | std::min(micros, kDurationMask);
    const std::uint64_t head = m_head.load(kRelaxed);
    // Release: a reader that sees this entry also sees every earlier advance of the head.
    m_ring[head % kRoundTripCapacity].store(entry, std::memory_order_release);
    m_head.store(head + 1, std::memory_order_release);
}

void CLineStatistics::AssemblyError(int error)
{
    if (error > 0 && error < kAssemblyErrors)
        m_assemblyErrors[std::size_t(error)].fetch_add(1, kRelaxed);
}

void CLineStatistics::Timeout()
{
    m_timeouts.fetch_add(1, kRelaxed);
}

void CLineStatistics::Repetition()
{
    m_repetitions.fetch_add(1, kRelaxed);
}

void CLineStatistics::LinkUp()
{
    m_linkUpAt.store(Ticks(Clock::now()) + 1, kRelaxed);
}

void CLineStatistics::LinkDown()
{
    m_linkUpAt.store(0, kRelaxed);
}

void CLineStatistics::LinkLost()
{
    m_linkLosses.fetch_add(1, kRelaxed);
    LinkDown();
}

void CLineStatistics::Reset()
{
    for (Counter& c : m_sent)
        c.store(0, kRelaxed);
    for (Counter& c : m_received)
        c.store(0, kRelaxed);
    for (Counter& c : m_assemblyErrors)
        c.store(0, kRelaxed);
    m_timeouts.store(0, kRelaxed);
    m_repetitions.store(0, kRelaxed);
    m_linkLosses.store(0, kRelaxed);
    m_sentAt.store(0, kRelaxed);
    m_resetHead.store(m_head.load(std::memory_order_acquire), std::memory_order_release);
}

CLineStatistics::Snapshot CLineStatistics::Take() const
{
    Snapshot s;
    for (int i = 0; i < kKinds; ++i)
    {
        s.sent[std::size_t(i)] = m_sent[std::size_t(i)].load(kRelaxed);
        s.received[std::size_t(i)] = m_received[std::size_t(i)].load(kRelaxed);
    }
    for (int i = 0; i < kAssemblyErrors; ++i)
        s.assemblyErrors[std::size_t(i)] = m_assemblyErrors[std::size_t(i)].load(kRelaxed);
    s.timeouts = m_timeouts.load(kRelaxed);
    s.repetitions = m_repetitions.load(kRelaxed);
    s.linkLosses = m_linkLosses.load(kRelaxed);
    const std::int64_t upAt = m_linkUpAt.load(kRelaxed);
    s.linkUp = upAt != 0;
    if (s.linkUp)
        s.linkUpSince = TimeOf(upAt - 1);

    const std::uint64_t head = m_head.load(std::memory_order_acquire);
    const std::uint64_t resetHead = std::min(m_resetHead.load(std::memory_order_acquire), head);
    std::uint64_t first = head > kRoundTripCapacity ? head - kRoundTripCapacity : 0;
    first = std::max(first, resetHead);
    std::vector<std::uint64_t> entries;
    entries.reserve(std::size_t(head - first));
    for (std::uint64_t i = first; i < head; ++i)
        entries.push_back(m_ring[i % kRoundTripCapacity].load(std::memory_order_acquire));
    // Entries the writer reached again while they were read are dropped: those it completed, and the
    // one it may be writing now (index headAfter shares its slot with headAfter - capacity).
    const std::uint64_t headAfter = m_head.load(std::memory_order_acquire);
    const std::uint64_t valid = headAfter + 1 > kRoundTripCapacity ? headAfter + 1 - kRoundTripCapacity : 0;
    const std::size_t skip = valid > first ? std::size_t(std::min(valid - first, head - first)) : 0;
    s.roundTrips.reserve(entries.size() - skip);
    for (std::size_t i = skip; i < entries.size(); ++i)
    {
        const std::uint64_t e = entries[i];
        s.roundTrips.push_back({m_origin + std::chrono::milliseconds(e >> kDurationBits),
                                std::chrono::microseconds(e & kDurationMask)});
    }
    return s;
}

CLineStatistics::Summary CLineStatistics::Summarise(const std::vector<RoundTrip>& roundTrips,
                                                    std::size_t window)
{
    Summary summary;
    const std::size_t count = std::min(window, roundTrips.size());
    if (count == 0)
        return summary;
    std::vector<std::chrono::microseconds> times;
    times.reserve(count);
    for (std::size_t i = roundTrips.size() - count; i < roundTrips.size(); ++i)
        times.push_back(roundTrips[i].time);
    std::sort(times.begin(), times.end());
    summary.count = count;
    summary.min = times.front();
    summary.max = times.back();
    // An even count has two middle values; the median lies halfway between them.
    summary.median = count % 2 ? times[count / 2] : (times[count / 2 - 1] + times[count / 2]) / 2;
    return summary;
}
