#pragma once
// CCaptureSink: where the link layer hands every packet it saw (CZELDevice::SetCaptureSink). The
// recorder (CCaptureRecorder) is one; a test may record the packets itself.
//
// Threads: OnCapturePacket runs on the thread that saw the bytes: the port's reader thread for
// everything received, the sending thread (GUI, reader or a timer thread) for what is sent, several
// at once. It is called with no lock of the device held, but the link waits for it: it must be
// quick, must not block on I/O and must not call back into the device.

#include "capture/capturepacket.h"

class CCaptureSink
{
public:
    virtual ~CCaptureSink() = default;
    // One packet as it crossed the line; the sink copies what it keeps.
    virtual void OnCapturePacket(const CapturePacket& packet) = 0;
};
