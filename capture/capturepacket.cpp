/*
 * Reads the wall clock in microseconds and places a steady-clock moment on it by subtracting its
 * age: 250 ms ago gives wallNow minus 250000.
 */
#include "capture/capturepacket.h"

#include <chrono>

std::int64_t Capture::NowMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t Capture::MicrosecondsAt(std::chrono::steady_clock::time_point moment)
{
    using namespace std::chrono;
    const steady_clock::time_point steadyNow = steady_clock::now();
    const std::int64_t wallNow = NowMicroseconds();
    return wallNow - duration_cast<microseconds>(steadyNow - moment).count();
}
