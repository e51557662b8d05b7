/*
 * Both name pairs, Enter/Leave and lock/unlock, act on one recursive mutex, so they share a single
 * nesting count.
 */
#pragma once
// Re-entrant lock on std::recursive_mutex.

#include "transport/criticalsectionbase.h"

#include <mutex>

class CCriticalSectionW32 : public CCriticalSectionBase
{
public:
    CCriticalSectionW32() = default;
    ~CCriticalSectionW32() = default;
    CCriticalSectionW32(const CCriticalSectionW32&) = delete;
    CCriticalSectionW32& operator=(const CCriticalSectionW32&) = delete;

    void Enter() override { m_mutex.lock(); }
    bool TryEnter() override { return m_mutex.try_lock(); }
    // Only the thread that entered may call this; std::recursive_mutex makes any other unlock
    // undefined behaviour.
    void Leave() override { m_mutex.unlock(); }

    // BasicLockable, so std::lock_guard and std::unique_lock work with it.
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex m_mutex;
};
