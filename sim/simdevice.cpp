/*
 * Carries out the application telegrams of the simulated device: it changes or reports lamps,
 * intensity, currents, versions and addresses. Execute parses a telegram, finds its row in the
 * handler table, checks channel and length, and calls the row's method. The methods work on the
 * snapshot in m_ctx that the simulator's units share, and Reply collects their answers in the
 * Outcome that Execute returns. Init must fill the snapshot from the configuration before the
 * first telegram, because the handlers read their values from there. A switch to the flasher is
 * not made here but reported to the caller in the Outcome.
 */
#include "sim/simdevice.h"

#include <algorithm>
#include <cstdio>

namespace
{
constexpr int kMaxOsi2Address = 254; // 255 addresses every secondary
// Also the ceiling in MeteredCurrents: a higher level does not raise the current.
constexpr int kFullIntensity = 100;  // intensity level of full brightness
// Used only for the wording of the log; the meters work with the level itself.
constexpr int kDimAbove = 50;        // a level above this counts as full
constexpr int kImages[] = {simosi7::kImageRed, simosi7::kImageYellow, simosi7::kImageGreen,
                           simosi7::kImageYellowRed, simosi7::kImageYellowFlasher};

// Guards SetImage, so that a telegram cannot add a lamp under a code the device does not have.
bool KnownImage(int code)
{
    for (int image : kImages)
        if (image == code)
            return true;
    return false;
}

// Unpacks a state byte: masks give on and flashing, and the bits from kPeriodShift up give the
// period in units of kPeriodUnitMs. The raw byte is kept as well, because ActualValueData sends it
// back unchanged. A lamp that does not flash gets period 0 whatever those bits hold.
ZelSimLamp LampFromState(int state)
{
    ZelSimLamp lamp;
    lamp.state = state;
    lamp.on = (state & simosi7::kStateMask) != 0;
    lamp.flashing = (state & simosi7::kStateFlashing) != 0;
    lamp.periodMs = lamp.flashing ? (state >> simosi7::kPeriodShift) * simosi7::kPeriodUnitMs : 0;
    return lamp;
}

// Writes the low byte first: 1234 is 0x04D2 and goes out as D2 04. Bits above the sixteenth are
// dropped.
void AppendLe16(ZelSimBytes& out, int value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// Keeps the low 8 bits only, so 256 would become 0. It spares the brace lists below a cast at each
// int, which they would otherwise reject as narrowing.
std::uint8_t Byte(int value)
{
    return static_cast<std::uint8_t>(value);
}

// Names of the images for the log; columns: image code, name.
struct ImageName
{
    int code;
    const char* name;
};
constexpr ImageName kImageNames[] = {
    {simosi7::kImageRed, "red"},
    {simosi7::kImageYellow, "yellow"},
    {simosi7::kImageGreen, "green"},
    {simosi7::kImageYellowRed, "yellow-red"},
    {simosi7::kImageYellowFlasher, "yellow flasher"},
};

// The fallback matters for codes that do not come through SetImage's check; the log then shows the
// number.
std::string ImageText(int code)
{
    for (const ImageName& n : kImageNames)
        if (n.code == code)
            return n.name;
    return "image " + std::to_string(code);
}

// "off", "on" or "flashing 1000 ms".
std::string StateText(const ZelSimLamp& lamp)
{
    if (!lamp.on)
        return "off";
    if (!lamp.flashing)
        return "on";
    return "flashing " + std::to_string(lamp.periodMs) + " ms";
}

// Which heads an image lights; columns: image code, red, yellow, green, share of its cycle (percent)
// a flashing image is lit, which is what an averaging current meter sees of it.
struct ImageHeads
{
    int code;
    bool red, yellow, green;
    // Applies only while the image flashes; a steady image counts as lit for 100 percent.
    int flashingDutyPercent;
};
constexpr ImageHeads kImageHeads[] = {
    {simosi7::kImageRed, true, false, false, 50},
    {simosi7::kImageYellow, false, true, false, 50}, // flashing yellow: as long lit as dark
    {simosi7::kImageGreen, false, false, true, 50},
    {simosi7::kImageYellowRed, true, true, false, 50},
    {simosi7::kImageYellowFlasher, false, true, false, 20}, // the yellow flasher: a short flash per cycle
};

// The device's codes for the rate of its firmware flasher (the upload command's baud-rate id); columns:
// code, bit/s. Code 1 stands for "any other rate"; the only other rate a technician can choose is 2400.
struct UploadRate
{
    int code;
    int bitsPerSecond;
};
// A code that is not listed makes EnterUploadMode refuse the switch, so adding a row also makes
// its rate acceptable.
constexpr UploadRate kUploadRates[] = {
    {1, 2400}, {2, 4800}, {3, 9600}, {4, 19200}, {5, 38400}, {6, 57600}, {7, 115200},
};

// Integer arithmetic keeps the tenth exact: 1234 gives 123.4 mA, and 7 gives 0.7 mA.
std::string MilliAmps(int tenths)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d.%d mA", tenths / 10, tenths % 10);
    return buf;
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

// Copies the configured start values into the snapshot. From then on the handlers change the
// snapshot and leave the configuration as it was.
void SimDevice::Init()
{
    const ZelSimConfig& cfg = m_ctx.cfg;
    ZelSimSnapshot& s = m_ctx.s;
    s.osi2Address = cfg.osi2Address;
    s.osi7Address = cfg.osi7Address;
    // Gives each known image a dark entry, so a reader of the snapshot finds the unlit ones too.
    for (int image : kImages)
        s.lamps[image] = LampFromState(0);
    s.currentImage = cfg.initialImage;
    // Must follow the loop above, which would otherwise switch the initial image off again.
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

// Replaces the software version that ReportVersions sends. A negative major number means that no
// new version was configured, and the old one stays.
void SimDevice::RunFlashedFirmware()
{
    const ZelSimConfig& cfg = m_ctx.cfg;
    if (cfg.flashedSoftwareMajor < 0)
        return;
    ZelSimSnapshot& s = m_ctx.s;
    s.softwareMajor = cfg.flashedSoftwareMajor;
    s.softwareMinor = cfg.flashedSoftwareMinor;
    s.softwareRelease = cfg.flashedSoftwareRelease;
    m_ctx.Log("device: runs the flashed firmware, software version " + std::to_string(s.softwareMajor) + "." +
              std::to_string(s.softwareMinor) + "." + std::to_string(s.softwareRelease));
}

// An empty Outcome is a normal result: it stands for a malformed telegram, one that no row serves,
// one for another address, or a command that needs no answer.
SimDevice::Outcome SimDevice::Execute(const ZelSimBytes& userData, bool broadcast)
{
    Outcome out;
    simosi7::Telegram t;
    if (!simosi7::Parse(userData, t))
    {
        ++m_ctx.s.malformedTelegrams;
        return out;
    }
    // Recorded before the lookup, so the record also holds telegrams that parse but are then
    // ignored; malformed ones are only counted.
    m_ctx.Record(m_ctx.s.telegrams, userData);
    for (const Handler& h : kHandlers)
    {
        if (h.fg != t.fg || h.app != t.app || h.de != t.de)
            continue;
        // Ends the search instead of trying further rows, because the triple of group, application
        // and DE type is listed once.
        if (!ChannelServed(h.channel, t.channel))
            return out; // another DE address
        // This check is what lets the handlers index t.data directly. A handler that reads one
        // more byte needs a higher minimum in its row.
        if (t.data.size() < h.minData)
        {
            ++m_ctx.s.malformedTelegrams;
            return out;
        }
        // Has to be set before the handler runs, because Reply and SyncFlashers take it from the
        // member and not from an argument.
        m_broadcast = broadcast;
        (this->*h.run)(t, out);
        return out;
    }
    return out;
}

// Compares with the addresses in the snapshot, not the configured ones, so an address assigned by
// one telegram decides on the next.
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
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // about a rule added without a case.
    return false;
}

// Takes the function group and job from the request, so the asker can match the answer to it; the
// rest is the handler's choice.
void SimDevice::Reply(const simosi7::Telegram& t, Outcome& out, int app, int channel, int de,
                      const ZelSimBytes& data)
{
    if (!m_broadcast) // a broadcast is never answered, not even later
        out.answers.push_back(simosi7::Build(t.fg, app, t.job, channel, de, data));
}

// Builds the three data bytes for the image now set: lead byte, image code and raw state. Both the
// reply to a setpoint and the answer to a status request use it, so they cannot differ.
ZelSimBytes SimDevice::ActualValueData() const
{
    const ZelSimSnapshot& s = m_ctx.s;
    auto it = s.lamps.find(s.currentImage);
    // A current image without an entry is reported as off; find is used because operator[] would
    // add one and is not available in a const method.
    const int state = it == s.lamps.end() ? 0 : it->second.state;
    return {simosi7::kImageDataLead, Byte(s.currentImage), Byte(state)};
}

ZelSimBytes SimDevice::IntensityData() const
{
    return {Byte(m_ctx.s.intensity), 0};
}

void SimDevice::SetImage(const simosi7::Telegram& t, Outcome& out)
{
    // The image code is the second data byte. An unknown one leaves the present image lit and gets
    // no reply, even when command replies are on.
    if (!KnownImage(t.data[1]))
        return;
    ZelSimSnapshot& s = m_ctx.s;
    // One image at a time: the new setpoint replaces every other.
    for (auto& [code, lamp] : s.lamps)
        lamp = LampFromState(0);
    s.currentImage = t.data[1];
    s.lamps[s.currentImage] = LampFromState(t.data[2]);
    m_ctx.Log("device: setpoint " + ImageText(s.currentImage) + " " + StateText(s.lamps[s.currentImage]));
    // Built after the change, so the reply carries the new state and not the one before it.
    if (m_ctx.cfg.commandReplies)
        Reply(t, out, simosi7::kAppCommandReply, s.osi7Address, simosi7::kDeSignalImage, ActualValueData());
}

void SimDevice::SetIntensity(const simosi7::Telegram& t, Outcome& out)
{
    m_ctx.s.intensity = t.data[0];
    // With the limit at 50, level 50 is logged as dim and 51 as full.
    m_ctx.Log("device: intensity " + std::to_string(t.data[0]) +
              (t.data[0] > kDimAbove ? " (full)" : " (dim)"));
    if (m_ctx.cfg.commandReplies)
        Reply(t, out, simosi7::kAppCommandReply, m_ctx.s.osi7Address, simosi7::kDeIntensity, IntensityData());
}

// Only records the request and logs it; the lamps' states and periods are not touched, and no
// answer is given.
void SimDevice::SyncFlashers(const simosi7::Telegram& t, Outcome&)
{
    ZelSimFlasherSync& sync = m_ctx.s.flasherSync;
    ++sync.count;
    sync.cycles = t.data[0];
    sync.second = t.data[1];
    sync.channel = t.channel;
    sync.broadcast = m_broadcast;
    // A soft synchronisation pulls the flashing phase in over the given cycles, a hard one (0 cycles)
    // restarts it at once; either way every flashing image starts its cycle together with the others.
    const std::string kind =
        sync.cycles == 0 ? "hard" : "soft over " + std::to_string(sync.cycles) + " cycles";
    m_ctx.Log("device: flasher synchronisation " + kind + ", second " + std::to_string(sync.second) +
              ", channel " + std::to_string(sync.channel) + (m_broadcast ? ", broadcast" : ""));
}

// Answers even when commandReplies is off, since that setting covers the reaction to commands and
// this is a request.
void SimDevice::ReportActualValue(const simosi7::Telegram& t, Outcome& out)
{
    Reply(t, out, simosi7::kAppCommandReply, m_ctx.s.osi7Address, simosi7::kDeSignalImage, ActualValueData());
}

void SimDevice::ReportIntensity(const simosi7::Telegram& t, Outcome& out)
{
    Reply(t, out, simosi7::kAppCommandReply, m_ctx.s.osi7Address, simosi7::kDeIntensity, IntensityData());
}

// Sends the number of defects followed by their codes: for 107 and 109 the data is 02 6B 6D.
void SimDevice::ReportDefects(const simosi7::Telegram& t, Outcome& out)
{
    const ZelSimSnapshot& s = m_ctx.s;
    // The braces make this a vector holding one byte, the count; parentheses would make it that
    // many zero bytes.
    ZelSimBytes data{Byte(static_cast<int>(s.defects.size()))};
    for (int code : s.defects)
        data.push_back(Byte(code));
    Reply(t, out, simosi7::kAppErrorMessage, s.osi7Address, simosi7::kDeDefects, data);
}

// Works out what each head draws, in 0.1 mA, from the current image, the intensity, the flashing
// share and the defects. Heads the image does not light stay at 0, and so does everything when the
// image is off.
std::array<int, 3> SimDevice::MeteredCurrents() const
{
    const ZelSimSnapshot& s = m_ctx.s;
    std::array<int, 3> drawn{0, 0, 0}; // red, yellow, green
    auto it = s.lamps.find(s.currentImage);
    if (it == s.lamps.end() || !it->second.on)
        return drawn;
    const ZelSimLamp& lamp = it->second;
    for (const ImageHeads& h : kImageHeads)
    {
        if (h.code != s.currentImage)
            continue;
        // Levels up to 255 can be set, but above 100 the heads would draw more than their
        // configured full current.
        const int level = std::min(s.intensity, kFullIntensity);
        const int duty = lamp.flashing ? h.flashingDutyPercent : 100;
        auto metered = [&](bool lit, int head, int nominal)
        {
            // Looks for the head's own code, not the image's: with red and yellow lit together, a
            // defect of the red image code silences red while yellow still draws.
            const bool defective = std::find(s.defects.begin(), s.defects.end(), head) != s.defects.end();
            // Multiplies before dividing, so only the final result is rounded down. The yellow
            // flasher at level 100 with 567 gives 567 * 100 * 20 / 10000 = 113, or 11.3 mA; a
            // steady red of 1234 at level 10 gives 123.
            return lit && !defective
                       ? static_cast<int>(static_cast<long>(nominal) * level * duty / (100L * 100L))
                       : 0;
        };
        drawn[0] = metered(h.red, simosi7::kImageRed, s.currentRed);
        drawn[1] = metered(h.yellow, simosi7::kImageYellow, s.currentYellow);
        drawn[2] = metered(h.green, simosi7::kImageGreen, s.currentGreen);
    }
    return drawn;
}

void SimDevice::ReportCurrents(const simosi7::Telegram& t, Outcome& out)
{
    ZelSimSnapshot& s = m_ctx.s;
    // Counts broadcast requests as well, although Reply sends nothing for them.
    ++s.currentMeterRequests;
    const std::array<int, 3> drawn = MeteredCurrents();
    ZelSimBytes data;
    // Six bytes in the order red, yellow, green; the receiver tells the heads apart by position
    // alone.
    for (int tenths : drawn)
        AppendLe16(data, tenths);
    m_ctx.Log("device: current meters red " + MilliAmps(drawn[0]) + ", yellow " + MilliAmps(drawn[1]) +
              ", green " + MilliAmps(drawn[2]));
    Reply(t, out, simosi7::kAppStatusInfo, s.osi7Address, simosi7::kDeCurrentMeters, data);
}

// The product code leads because it is also the hardware major version; minor, revision and the
// three software parts follow, one byte each.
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
    // Address 255 is refused without an answer or a count, and the old address stays in force.
    if (t.data[0] > kMaxOsi2Address)
        return;
    m_ctx.s.osi2Address = t.data[0];
    ++m_ctx.s.osi2AddressChanges;
    m_ctx.Log("device: OSI 2 address is now " + std::to_string(m_ctx.s.osi2Address));
}

// Its row checks the channel against the OSI 2 address, so the device can be reached even when its
// OSI 7 address is not known. The first data byte is not used, which is why the row asks for four.
void SimDevice::AssignOsi7Address(const simosi7::Telegram& t, Outcome&)
{
    ZelSimSnapshot& s = m_ctx.s;
    ++s.addressAssignments;
    s.assignmentP1 = t.data[1];
    s.assignmentP2 = t.data[2];
    s.osi7Address = t.data[3];
    m_ctx.Log("device: OSI 7 address is now " + std::to_string(s.osi7Address));
}

// Stores the port, rate code and features before judging them, so a refused command also shows in
// the snapshot and its count. It sends no reply in either case.
void SimDevice::EnterUploadMode(const simosi7::Telegram& t, Outcome& out)
{
    ZelSimSnapshot& s = m_ctx.s;
    ++s.uploadCommands;
    s.uploadPortId = t.data[0];
    s.uploadBaudCode = t.data[1];
    s.uploadPortFeatures = t.data[2];
    for (const UploadRate& r : kUploadRates)
        if (r.code == s.uploadBaudCode)
        {
            // Only tells the caller to start the flasher, at the rate found for the code: code 3
            // gives 9600 bit/s. Without a match the flag keeps its initial value.
            out.firmwareUpload = true;
            out.uploadRate = r.bitsPerSecond;
            m_ctx.Log("device: firmware upload mode, port " + std::to_string(s.uploadPortId) +
                      ", baud code " + std::to_string(s.uploadBaudCode) + " (" +
                      std::to_string(r.bitsPerSecond) + " bit/s), features " +
                      std::to_string(s.uploadPortFeatures));
            return;
        }
    // A rate the flasher does not know: the device stays in normal operation.
    m_ctx.Log("device: firmware upload mode refused, baud code " + std::to_string(s.uploadBaudCode) +
              " is none of 1 to 7");
}
