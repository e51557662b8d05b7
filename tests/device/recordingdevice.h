#pragma once
// A CZELDevice for the deterministic tests: Tx records every frame as hex text, the upward calls are
// recorded too, and the procedure runs on a clock of the test's own (ManualClockDevice).

#include "manualclockdevice.h"
#include "tests/common/testutil.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// One OnTraceOSI7 call.
struct Osi7Trace
{
    int layer;
    int direction;
    int length;
    std::string fg;
    std::string application;
    int job;
    int blocks;
    std::string data;
};

class RecordingDevice : public ManualClockDevice
{
public:
    ~RecordingDevice() override { Shutdown(); }

    bool Tx(const ByteVector& bytes) override
    {
        frames.push_back(ToHex(bytes));
        return true;
    }
    void LinkStateChanged(bool bLinkUp) override
    {
        linkStates.push_back(bLinkUp);
        if (onLinkState)
            onLinkState(bLinkUp);
    }
    void OnTraceOSI7(int layer, int direction, int length, const std::string& functionGroup,
                     const std::string& applicationId, int jobNumber, int blockCount,
                     const ByteVector& data) override
    {
        traces.push_back(
            {layer, direction, length, functionGroup, applicationId, jobNumber, blockCount, ToHex(data)});
        if (onTrace)
            onTrace();
    }
    void OnTelegram(const ByteVector& userData) override
    {
        telegrams.push_back(ToHex(userData));
        if (onTelegram)
            onTelegram();
    }

    // A variable-length answer of the device at address 1 carrying this OSI 7 telegram (hex).
    void Long(const std::string& userData) { OnLongFrame(0x08, 1, Hex(userData)); }

    using CZELDevice::BuildCyclicRequest;

    // Connect to OSI 2 address osi2 / OSI 7 address osi7 and run the establishment; records cleared.
    // The establishment's first poll carried FCB 1, so the next poll carries FCB 0.
    void BringUp(int osi2 = 1, unsigned osi7 = 3)
    {
        Connect(osi2, osi7);
        OnShortFrame(0x0B, static_cast<unsigned>(osi2));
        OnAck();
        OnAck();
        Clear();
    }
    void Clear()
    {
        frames.clear();
        linkStates.clear();
        traces.clear();
        telegrams.clear();
    }
    // Removes and returns the oldest recorded frame, or "(nothing)".
    std::string Take()
    {
        if (frames.empty())
            return "(nothing)";
        std::string first = frames.front();
        frames.erase(frames.begin());
        return first;
    }

    std::vector<std::string> frames;
    std::vector<bool> linkStates;
    std::vector<Osi7Trace> traces;
    std::vector<std::string> telegrams;
    std::function<void(bool)> onLinkState;
    std::function<void()> onTrace;
    std::function<void()> onTelegram;
};
