#pragma once
// CFlashDisplay: what sarvik-fw flash shows while it upgrades devices on one or several ports at once.
// On a terminal every port has one line (port, address, phase, bytes, time left) redrawn in place
// below the messages; otherwise each status and each tenth of an upload is a plain line; quiet shows
// only results and errors. With several ports every plain line starts with the port's name. Progress
// (the port lines, statuses, tenths) goes to stderr with the messages; stdout holds only the results
// (identification, outcome, the table), so a script can keep them apart.
//
// Threads: every port's worker thread calls in at any time. Guarded by m_lock: the port lines, the
// time of the last redraw and what stdout and stderr have been written (each call writes whole lines
// under the lock, so the lines of two ports never mix).

#include "firmware/upgrade/upgradesequence.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class CFlashDisplay
{
public:
    enum class Mode
    {
        kTerminal, // one line per port redrawn in place
        kLines,    // a line per status and per tenth of an upload
        kQuiet,    // results and errors only
    };

    CFlashDisplay(Mode mode, std::vector<std::string> ports);
    Mode GetMode() const { return m_mode; }

    // A step of the upgrade ("Erasing flash ..."): a plain line, or the port line's phase.
    void Status(std::size_t port, int osi2, const std::string& text);
    // What the port does now, shown in its terminal line only ("connecting").
    void Phase(std::size_t port, int osi2, const std::string& text);
    // A line that shows in every mode (identification, results) on stdout.
    void Result(std::size_t port, const std::string& text);
    // "sarvik-fw: TEXT" on stderr, in every mode.
    void Error(std::size_t port, const std::string& text);
    // The upload's progress (after every block; drawn at most ten times a second per port).
    void Progress(std::size_t port, int osi2, const UpgradeProgress& progress);
    // The port's work is over: its line shows the final phase once more and stays.
    void Done(std::size_t port, const std::string& phase);

private:
    struct PortLine
    {
        std::string name;
        int osi2 = -1;
        std::string phase;
        UpgradeProgress progress;
        int lastTenth = -1;
        std::chrono::steady_clock::time_point lastDraw{};
    };

    // "NAME: " with several ports, else nothing.
    std::string Prefix(std::size_t port) const;
    // Writes one message line above the port lines (m_lock held).
    void Message(std::FILE* stream, const std::string& text);
    // Redraws the port lines in place (m_lock held).
    void Redraw();
    std::string LineOf(const PortLine& line) const;

    const Mode m_mode;
    std::mutex m_lock;
    std::vector<PortLine> m_lines;
    bool m_drawn = false; // the port lines stand below the cursor's line on the terminal
};
