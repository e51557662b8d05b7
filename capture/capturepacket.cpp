/*
 * Supplies capture time stamps by truncating the system clock to microseconds.
 */
#include "capture/capturepacket.h"

#include <chrono>

std::int64_t Capture::NowMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}
