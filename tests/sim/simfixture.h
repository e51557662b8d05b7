#pragma once
// The one way the tests of sim/ start the simulated device: a simulator with its configuration, the
// product's end of its line opened raw, and (by default) the link brought up, or the line handed to
// the flasher. The named frames of the primary station used throughout.

#include "productend.h"
#include "sim/zelsimulator.h"
#include "tests/common/testutil.h"

#include <QTest>

#include <memory>

namespace simtest
{
const ByteVector kRqs = Hex("10 49 01 4A 16");      // request status of link, address 1
const ByteVector kRes0 = Hex("10 40 01 41 16");     // reset of the remote link
const ByteVector kPollFcb1 = Hex("10 78 01 79 16"); // request user data, FCB 1
const ByteVector kPollFcb0 = Hex("10 58 01 59 16"); // request user data, FCB 0
const ByteVector kStatus = Hex("10 0B 01 0C 16");   // status of link, from address 1
const ByteVector kAck = Hex("E5");
const ByteVector kNothing;
// The firmware upload command at job 0x0E to OSI 7 address 1 with device baud code 6 (57600 bit/s),
// sent as user data with FCB 0 (the frame after the establishment).
const std::string kUploadCommand = "00 0A FE 05 0E 01 05 01 FE 00 06 1F";

// Timings short enough for tests: flasher after 100 ms, erase 50 ms, restart 50 ms.
inline ZelSimConfig QuickConfig()
{
    ZelSimConfig cfg;
    cfg.flasherStartMs = 100;
    cfg.eraseMs = 50;
    cfg.restartMs = 50;
    return cfg;
}

class SimFixture
{
public:
    explicit SimFixture(ZelSimConfig cfg = {}) : sim(std::move(cfg)) {}

    enum class Establish
    {
        No,
        Yes,
    };

    // Starts the simulator and opens the line; with Establish::Yes also RQS, RES0 and the first poll
    // (FCB 1), so the link is up and the next FCV frame takes FCB 0. A step that goes wrong fails the
    // running test and returns false.
    bool Start(Establish establish = Establish::Yes)
    {
        if (!QTest::qVerify(sim.Start(), "sim.Start()", "", __FILE__, __LINE__))
            return false;
        m_line = std::make_unique<Line>(sim.SlavePath());
        if (!QTest::qVerify(m_line->ok(), "line opened", "", __FILE__, __LINE__))
            return false;
        return establish == Establish::No || BringLinkUp();
    }

    // RQS, RES0 and the first poll (FCB 1), each with its exact answer.
    bool BringLinkUp()
    {
        return Expect(kRqs, kStatus, "status of link") && Expect(kRes0, kAck, "reset acknowledged") &&
               Expect(kPollFcb1, kAck, "first poll acknowledged");
    }

    // Starts with the link up, sends the firmware upload command (57600 bit/s), waits until the
    // flasher listens and sets the line to its rate.
    bool StartFlasher()
    {
        return Start() && Expect(Long(0x53, 1, kUploadCommand), kAck, "upload command acknowledged") &&
               QTest::qVerify(sim.WaitFor([](const ZelSimSnapshot& s) { return s.flasherActive; },
                                          std::chrono::seconds(2)),
                              "flasher listens", "", __FILE__, __LINE__) &&
               QTest::qVerify(m_line->setRate(B57600), "line at 57600 bit/s", "", __FILE__, __LINE__);
    }

    Line& line() { return *m_line; }

    ZelSimulator sim;

private:
    bool Expect(const ByteVector& send, const ByteVector& answer, const char* what)
    {
        return QTest::qCompare(ToHex(m_line->exchange(send, answer.size())), ToHex(answer), what,
                               ToHex(answer).c_str(), __FILE__, __LINE__);
    }

    std::unique_ptr<Line> m_line;
};
} // namespace simtest
