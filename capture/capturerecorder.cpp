#include "capture/capturerecorder.h"

struct CCaptureRecorder::Impl
{
};

CCaptureRecorder::CCaptureRecorder() : m_impl(new Impl) {}
CCaptureRecorder::~CCaptureRecorder() = default;
bool CCaptureRecorder::Start(const std::string&, const CaptureInterface&, const CaptureRing&, ErrorCallback)
{
    return false;
}
void CCaptureRecorder::Stop() {}
void CCaptureRecorder::OnCapturePacket(const CapturePacket&) {}
bool CCaptureRecorder::IsRecording() const
{
    return false;
}
CCaptureRecorder::Status CCaptureRecorder::CurrentStatus() const
{
    return {};
}
std::string CCaptureRecorder::LastError() const
{
    return {};
}
