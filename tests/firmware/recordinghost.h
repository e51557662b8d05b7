#pragma once
// A CUpgradeHost that writes every operation the upgrade sequence asks for as one line of text, in
// order, so a table row can state the events and the lines they must give. What the flasher commands
// and OpenPort report is set per operation (refuse the nth call); the TLS link's reaction to
// StartingFlashOperations (its link-down report, straight back into the sequence) can be switched on.
//
// Threads: the test's thread only, like the sequence itself.

#include "firmware/upgrade/upgradesequence.h"
#include "tests/common/testutil.h"

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

class CRecordingHost : public CUpgradeHost
{
public:
    int uploadBaudRate = 9600;
    std::string portName = "/dev/ttyZEL";
    // Operations (by their line's first word) refused on their nth call, counted from 1; 0: never.
    std::map<std::string, int> refuseCall;
    // StartingFlashOperations reports the link down to this sequence at once, as the window's does.
    CUpgradeSequence* linkDownTo = nullptr;
    // Record the progress lines (off: a large image would flood the record).
    bool recordProgress = true;

    UpgradeStatus lastStatus = UpgradeStatus::kIdle;
    UpgradeProgress lastProgress;
    int statusCount = 0;

    int UploadBaudRate() override { return uploadBaudRate; }
    std::string PortName() override { return portName; }
    void SwitchToFirmwareUploadMode(int nPortID, int nBaudrateID, int nPortFeatures) override
    {
        Record("switch " + std::to_string(nPortID) + " " + std::to_string(nBaudrateID) + " " +
               std::to_string(nPortFeatures));
    }
    void StartingFlashOperations() override
    {
        Record("release-tls");
        if (linkDownTo)
            linkDownTo->ConnectionChanged(false);
    }
    void StartTimer(UpgradeTimer timer, int ms) override
    {
        Record("timer " + TimerName(timer) + " " + std::to_string(ms));
    }
    void StopTimer(UpgradeTimer timer) override { Record("stop " + TimerName(timer)); }
    bool OpenPort(const std::string& name, int baudIndex) override
    {
        return Answer("open", "open " + name + " " + std::to_string(baudIndex));
    }
    void ClosePort() override { Record("close"); }
    bool SendEnquiry(std::uint32_t retries) override
    {
        return Answer("enq", "enq " + std::to_string(retries));
    }
    bool SendEraseAA(std::uint32_t retries) override
    {
        return Answer("erase", "erase AA " + std::to_string(retries));
    }
    bool SendEraseAB(std::uint32_t retries) override
    {
        return Answer("erase", "erase AB " + std::to_string(retries));
    }
    bool WriteBlock(std::uint32_t address, const ByteVector& data, int addressMode,
                    std::uint32_t retries) override
    {
        char head[64];
        std::snprintf(head, sizeof head, "block %X m%d r%u [", static_cast<unsigned>(address), addressMode,
                      static_cast<unsigned>(retries));
        blocks.push_back({address, data});
        return Answer("block", head + ToHex(data) + "]");
    }
    bool ResetDevice() override { return Answer("reset", "reset"); }
    bool WaitForQuietLine(int quietMs, int budgetMs) override
    {
        return Answer("quiet", "quiet " + std::to_string(quietMs) + " " + std::to_string(budgetMs));
    }
    // The doubts the next TakeLineDoubts reports (then none), and the answer time it reports.
    std::uint32_t doubts = 0;
    int latestAnswerMs = 0;
    std::uint32_t TakeLineDoubts() override { return std::exchange(doubts, 0u); }
    int LatestAnswerMs() override { return latestAnswerMs; }
    void OnUpgradeStatus(const UpgradeView& view) override
    {
        lastStatus = view.status;
        ++statusCount;
        Record(std::string("status ") + view.plainText);
    }
    void OnUpgradeProgress(const UpgradeProgress& progress) override
    {
        lastProgress = progress;
        if (recordProgress)
            Record("progress " + std::to_string(progress.done) + "/" + std::to_string(progress.total));
    }

    static std::string TimerName(UpgradeTimer timer)
    {
        switch (timer)
        {
        case UpgradeTimer::kSwitchMode:
            return "switch";
        case UpgradeTimer::kFlasherStart:
            return "flasher";
        case UpgradeTimer::kReset:
            return "reset";
        }
        return "?";
    }

    // The lines since the last Take, and forget them.
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        out.swap(m_lines);
        return out;
    }
    // Lines joined with " | ", for one-line expectations.
    std::string TakeText()
    {
        std::string out;
        for (const std::string& line : Take())
            out += (out.empty() ? "" : " | ") + line;
        return out;
    }

    struct Block
    {
        std::uint32_t address;
        ByteVector data;
    };
    std::vector<Block> blocks; // every block handed to WriteBlock, accepted or not

private:
    void Record(const std::string& line) { m_lines.push_back(line); }
    bool Answer(const std::string& op, const std::string& line)
    {
        const int n = ++m_calls[op];
        const auto it = refuseCall.find(op);
        const bool ok = it == refuseCall.end() || it->second != n;
        Record(line + (ok ? "" : " refused"));
        return ok;
    }

    std::vector<std::string> m_lines;
    std::map<std::string, int> m_calls;
};
