#include "sim/simdevice.h"

namespace
{
constexpr int kMaxOsi2Address = 254; // 255 addresses every secondary
constexpr int kImages[] = {simosi7::kImageRed, simosi7::kImageYellow, simosi7::kImageGreen,
                           simosi7::kImageYellowRed, simosi7::kImageYellowFlasher};

bool KnownImage(int code)
{
    for (int image : kImages)
        if (image == code)
            return true;
    return false;
}

ZelSimLamp LampFromState(int state)
{
    ZelSimLamp lamp;
    lamp.state = state;
    lamp.on = (state & simosi7::kStateMask) != 0;
    lamp.flashing = (state & simosi7::kStateFlashing) != 0;
    lamp.periodMs = lamp.flashing ? (state >> simosi7::kPeriodShift) * simosi7::kPeriodUnitMs : 0;
    return lamp;
}

void AppendLe16(ZelSimBytes& out, int value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

std::uint8_t Byte(int value)
{
    return static_cast<std::uint8_t>(value);
}
} // namespace

// The telegrams the device serves. Columns: function group, application, DE type, DE channel it must
// carry, DE data bytes it needs at least, what carries it out. Anything else is recorded and ignored.
constexpr SimDevice::Handler SimDevice::kHandlers[] = {
    {simosi7::kFgSignal, simosi7::kAppCommand, simosi7::kDeSignalImage, Channel::Osi7, 3,
     &SimDevice::SetImage},
    {simosi7::kFgSignal, simosi7::kAppCommand, simosi7::kDeIntensity, Channel::Osi7, 1,
     &SimDevice::SetIntensity},
    {simosi7::kFgSignal, simosi7::kAppCommand, simosi7::kDeFlasherSync, Channel::Osi7, 2,
     &SimDevice::SyncFlashers},
    {simosi7::kFgSignal, simosi7::kAppCommandStatusRequest, simosi7::kDeSignalImage, Channel::Osi7, 0,
     &SimDevice::ReportActualValue},
    {simosi7::kFgSignal, simosi7::kAppCommandStatusRequest, simosi7::kDeIntensity, Channel::Osi7, 0,
     &SimDevice::ReportIntensity},
    {simosi7::kFgSignal, simosi7::kAppErrorRequest, simosi7::kDeDefects, Channel::Osi7, 0,
     &SimDevice::ReportDefects},
    {simosi7::kFgSignal, simosi7::kAppStatusRequest, simosi7::kDeCurrentMeters, Channel::Osi7, 0,
     &SimDevice::ReportCurrents},
    {simosi7::kFgSystem, simosi7::kAppParameterRequest, simosi7::kDeVersions, Channel::Any, 0,
     &SimDevice::ReportVersions},
    {simosi7::kFgSystem, simosi7::kAppParameterRequest, simosi7::kDeIdentifier, Channel::Any, 0,
     &SimDevice::ReportIdentifier},
    {simosi7::kFgSystem, simosi7::kAppParameterAssignment, simosi7::kDeOsi2Address, Channel::Any, 1,
     &SimDevice::SetOsi2Address},
    {simosi7::kFgSystem, simosi7::kAppParameterAssignment, simosi7::kDeAddressAssignment, Channel::Osi2, 4,
     &SimDevice::AssignOsi7Address},
    {simosi7::kFgSystem, simosi7::kAppCommand, simosi7::kDeFirmwareUpload, Channel::Osi7, 3,
     &SimDevice::EnterUploadMode},
};

void SimDevice::Init()
{
    const ZelSimConfig& cfg = m_ctx.cfg;
    ZelSimSnapshot& s = m_ctx.s;
    s.osi2Address = cfg.osi2Address;
    s.osi7Address = cfg.osi7Address;
    for (int image : kImages)
        s.lamps[image] = LampFromState(0);
    s.currentImage = cfg.initialImage;
    s.lamps[cfg.initialImage] = LampFromState(cfg.initialImageState);
    s.intensity = cfg.intensity;
    s.defects = cfg.defects;
    s.currentRed = cfg.currentRed;
    s.currentYellow = cfg.currentYellow;
    s.currentGreen = cfg.currentGreen;
    s.product = cfg.product;
    s.hardwareMinor = cfg.hardwareMinor;
    s.hardwareRevision = cfg.hardwareRevision;
    s.softwareMajor = cfg.softwareMajor;
    s.softwareMinor = cfg.softwareMinor;
    s.softwareRelease = cfg.softwareRelease;
    s.identifier = cfg.identifier;
}

SimDevice::Outcome SimDevice::Execute(const ZelSimBytes& userData, bool broadcast)
{
    Outcome out;
    simosi7::Telegram t;
    if (!simosi7::Parse(userData, t))
    {
        ++m_ctx.s.malformedTelegrams;
        return out;
    }
    m_ctx.Record(m_ctx.s.telegrams, userData);
    for (const Handler& h : kHandlers)
    {
        if (h.fg != t.fg || h.app != t.app || h.de != t.de)
            continue;
        if (!ChannelServed(h.channel, t.channel))
            return out; // another DE address
        if (t.data.size() < h.minData)
        {
            ++m_ctx.s.malformedTelegrams;
            return out;
        }
        m_broadcast = broadcast;
        (this->*h.run)(t, out);
        return out;
    }
    return out;
}

bool SimDevice::ChannelServed(Channel rule, int channel) const
{
    switch (rule)
    {
    case Channel::Any:
        return true;
    case Channel::Osi7:
        return channel == m_ctx.s.osi7Address || channel == simosi7::kAllChannels;
    case Channel::Osi2:
        return channel == m_ctx.s.osi2Address || channel == simosi7::kAllChannels;
    }
    return false;
}

void SimDevice::Reply(const simosi7::Telegram& t, Outcome& out, int app, int channel, int de,
                      const ZelSimBytes& data)
{
    if (!m_broadcast) // a broadcast is never answered, not even later
        out.answers.push_back(simosi7::Build(t.fg, app, t.job, channel, de, data));
}

ZelSimBytes SimDevice::ActualValueData() const
{
    const ZelSimSnapshot& s = m_ctx.s;
    auto it = s.lamps.find(s.currentImage);
    const int state = it == s.lamps.end() ? 0 : it->second.state;
    return {simosi7::kImageDataLead, Byte(s.currentImage), Byte(state)};
}

ZelSimBytes SimDevice::IntensityData() const
{
    return {Byte(m_ctx.s.intensity), 0};
}

void SimDevice::SetImage(const simosi7::Telegram& t, Outcome& out)
{
    if (!KnownImage(t.data[1]))
        return;
    ZelSimSnapshot& s = m_ctx.s;
    // One image at a time: the new setpoint replaces every other.
    for (auto& [code, lamp] : s.lamps)
        lamp = LampFromState(0);
    s.currentImage = t.data[1];
    s.lamps[s.currentImage] = LampFromState(t.data[2]);
    if (m_ctx.cfg.commandReplies)
        Reply(t, out, simosi7::kAppCommandReply, s.osi7Address, simosi7::kDeSignalImage, ActualValueData());
}

void SimDevice::SetIntensity(const simosi7::Telegram& t, Outcome& out)
{
    m_ctx.s.intensity = t.data[0];
    if (m_ctx.cfg.commandReplies)
        Reply(t, out, simosi7::kAppCommandReply, m_ctx.s.osi7Address, simosi7::kDeIntensity, IntensityData());
}

void SimDevice::SyncFlashers(const simosi7::Telegram& t, Outcome&)
{
    ZelSimFlasherSync& sync = m_ctx.s.flasherSync;
    ++sync.count;
    sync.cycles = t.data[0];
    sync.second = t.data[1];
    sync.channel = t.channel;
    sync.broadcast = m_broadcast;
}

void SimDevice::ReportActualValue(const simosi7::Telegram& t, Outcome& out)
{
    Reply(t, out, simosi7::kAppCommandReply, m_ctx.s.osi7Address, simosi7::kDeSignalImage, ActualValueData());
}

void SimDevice::ReportIntensity(const simosi7::Telegram& t, Outcome& out)
{
    Reply(t, out, simosi7::kAppCommandReply, m_ctx.s.osi7Address, simosi7::kDeIntensity, IntensityData());
}

void SimDevice::ReportDefects(const simosi7::Telegram& t, Outcome& out)
{
    const ZelSimSnapshot& s = m_ctx.s;
    ZelSimBytes data{Byte(static_cast<int>(s.defects.size()))};
    for (int code : s.defects)
        data.push_back(Byte(code));
    Reply(t, out, simosi7::kAppErrorMessage, s.osi7Address, simosi7::kDeDefects, data);
}

void SimDevice::ReportCurrents(const simosi7::Telegram& t, Outcome& out)
{
    ZelSimSnapshot& s = m_ctx.s;
    ++s.currentMeterRequests;
    ZelSimBytes data;
    AppendLe16(data, s.currentRed);
    AppendLe16(data, s.currentYellow);
    AppendLe16(data, s.currentGreen);
    Reply(t, out, simosi7::kAppStatusInfo, s.osi7Address, simosi7::kDeCurrentMeters, data);
}

void SimDevice::ReportVersions(const simosi7::Telegram& t, Outcome& out)
{
    const ZelSimSnapshot& s = m_ctx.s;
    Reply(t, out, simosi7::kAppParameterMessage, simosi7::kAllChannels, simosi7::kDeVersions,
          {Byte(s.product), Byte(s.hardwareMinor), Byte(s.hardwareRevision), Byte(s.softwareMajor),
           Byte(s.softwareMinor), Byte(s.softwareRelease)});
}

void SimDevice::ReportIdentifier(const simosi7::Telegram& t, Outcome& out)
{
    const ZelSimSnapshot& s = m_ctx.s;
    Reply(t, out, simosi7::kAppParameterMessage, simosi7::kAllChannels, simosi7::kDeIdentifier,
          ZelSimBytes(s.identifier.begin(), s.identifier.end()));
}

void SimDevice::SetOsi2Address(const simosi7::Telegram& t, Outcome&)
{
    if (t.data[0] > kMaxOsi2Address)
        return;
    m_ctx.s.osi2Address = t.data[0];
    ++m_ctx.s.osi2AddressChanges;
    m_ctx.Log("OSI 2 address is now " + std::to_string(m_ctx.s.osi2Address));
}

void SimDevice::AssignOsi7Address(const simosi7::Telegram& t, Outcome&)
{
    ZelSimSnapshot& s = m_ctx.s;
    ++s.addressAssignments;
    s.assignmentP1 = t.data[1];
    s.assignmentP2 = t.data[2];
    s.osi7Address = t.data[3];
}

void SimDevice::EnterUploadMode(const simosi7::Telegram& t, Outcome& out)
{
    ZelSimSnapshot& s = m_ctx.s;
    ++s.uploadCommands;
    s.uploadPortId = t.data[0];
    s.uploadBaudCode = t.data[1];
    s.uploadPortFeatures = t.data[2];
    out.firmwareUpload = true;
}
