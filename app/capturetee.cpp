/*
 * Each method holds m_lock for its whole body, so the recorder and the kept queue get the packets
 * in the same order.
 */
#include "app/capturetee.h"

void CCaptureTee::OnCapturePacket(const CapturePacket& packet)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_recorder)
        m_recorder->OnCapturePacket(packet);
    m_packets.push_back(packet);
    // At 100001 packets the oldest goes, leaving 100000.
    if (m_packets.size() > kMaxKeptPackets)
        m_packets.pop_front();
}

void CCaptureTee::SetRecorder(std::shared_ptr<CCaptureRecorder> recorder)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_recorder = std::move(recorder);
}

std::vector<CapturePacket> CCaptureTee::Packets() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return {m_packets.begin(), m_packets.end()};
}

void CCaptureTee::Forget()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_packets.clear();
}
