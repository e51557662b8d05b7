#pragma once
// CCaptureTee is the window's capture sink on the device: it keeps the telegrams since the trace
// table was last emptied (at most kMaxKeptPackets, the oldest giving way), for Save Trace as pcapng,
// and hands every packet on to the recorder while one is attached. The recorder gets the packets on
// the thread that saw them, so a stalled GUI thread never holds them up.
//
// Threads: OnCapturePacket on the port's reader thread and the device's timer threads (and the GUI
// thread for what Connect and Disconnect send); the rest on the GUI thread. Guarded by m_lock: the
// kept packets and the recorder pointer. m_lock is a leaf: the recorder's own queue lock is taken
// inside it, and the recorder never calls back here.

#include "capture/capturerecorder.h"
#include "capture/capturesink.h"

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class CCaptureTee : public CCaptureSink
{
public:
    static constexpr std::size_t kMaxKeptPackets = 100000;

    void OnCapturePacket(const CapturePacket& packet) override;

    // From now on every packet also goes to `recorder` (null: to none).
    void SetRecorder(std::shared_ptr<CCaptureRecorder> recorder);
    // The packets kept since the last Forget, oldest first.
    std::vector<CapturePacket> Packets() const;
    // Forgets the kept packets (the table was emptied).
    void Forget();

private:
    mutable std::mutex m_lock;
    std::deque<CapturePacket> m_packets;
    std::shared_ptr<CCaptureRecorder> m_recorder;
};
