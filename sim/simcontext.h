#pragma once
// What the units of the simulator (line, link station, OSI 7 device, flasher) share: the configuration,
// the device state and record of traffic that the tests read as ZelSimSnapshot, and the verbose log.
// Each unit writes only its own fields of the snapshot; the front class (ZelSimulator) hands it out.
//
// Threads: no lock of its own; everything here is touched only under the front's one lock.

#include "sim/simtypes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

struct SimContext
{
    explicit SimContext(ZelSimConfig c) : cfg(std::move(c)) {}

    ZelSimConfig cfg;
    ZelSimSnapshot s;
    ZelSimClock::time_point started = ZelSimClock::now();

    // One line of the decoded log: to cfg.log (stamped with the milliseconds since Start) when verbose,
    // and to the snapshot's log when recordLog.
    void Log(const std::string& line)
    {
        if (cfg.recordLog)
            Record(s.log, line);
        if (!cfg.verbose || !cfg.log)
            return;
        const double ms = std::chrono::duration<double, std::milli>(ZelSimClock::now() - started).count();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[%10.1f] ", ms);
        cfg.log(stamp + line);
    }

    // Appends to a record of traffic, dropping its oldest tenth when it reaches cfg.recordLimit.
    template <typename T> void Record(std::vector<T>& record, T entry)
    {
        if (record.size() >= cfg.recordLimit && cfg.recordLimit > 0)
            record.erase(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(
                                                              1, cfg.recordLimit / 10)));
        record.push_back(std::move(entry));
    }
};
