#pragma once
// The OSI 7 station of the simulated device: carries out the telegrams the link station accepted
// (setpoints, intensity, flasher synchronisation, address changes, the firmware upload command) and
// composes the answers that wait for the primary's polls (actual value, intensity, defects, currents,
// versions, identifier). What it serves is one table, kHandlers in simdevice.cpp.
//
// Threads: no lock of its own; called by the front class under its one lock.

#include "sim/simcontext.h"
#include "sim/simosi7.h"

#include <array>

class SimDevice
{
public:
    // What a telegram led to, for the front class to carry out.
    struct Outcome
    {
        std::vector<ZelSimBytes> answers; // OSI 7 answers for later polls (none for a broadcast)
        bool firmwareUpload = false;      // the device leaves TLS for its flasher
        int uploadRate = 0;               // at this rate, in bit/s
    };

    explicit SimDevice(SimContext& ctx) : m_ctx(ctx) {}

    // The device state of the configuration (lamps, intensity, defects, currents, versions, addresses).
    void Init();
    // After a completed flash: the version of the new firmware (ZelSimConfig::flashedSoftware*), if set.
    void RunFlashedFirmware();
    // Carries out one OSI 7 telegram (the user data of a link telegram).
    Outcome Execute(const ZelSimBytes& userData, bool broadcast);

    // Which DE channel a telegram must carry to be served.
    enum class Channel
    {
        Any,
        Osi7, // the device's OSI 7 address, or 255
        Osi2, // the device's OSI 2 address, or 255 (address assignment)
    };
    // One served telegram: carried out, with its answer (if any) put into `out`.
    using Run = void (SimDevice::*)(const simosi7::Telegram& t, Outcome& out);
    struct Handler
    {
        int fg;
        int app;
        int de;
        Channel channel;
        std::size_t minData; // DE data bytes it needs; fewer: a malformed telegram
        Run run;
    };

private:
    void SetImage(const simosi7::Telegram& t, Outcome& out);
    void SetIntensity(const simosi7::Telegram& t, Outcome& out);
    void SyncFlashers(const simosi7::Telegram& t, Outcome& out);
    void ReportActualValue(const simosi7::Telegram& t, Outcome& out);
    void ReportIntensity(const simosi7::Telegram& t, Outcome& out);
    void ReportDefects(const simosi7::Telegram& t, Outcome& out);
    void ReportCurrents(const simosi7::Telegram& t, Outcome& out);
    void ReportVersions(const simosi7::Telegram& t, Outcome& out);
    void ReportIdentifier(const simosi7::Telegram& t, Outcome& out);
    void SetOsi2Address(const simosi7::Telegram& t, Outcome& out);
    void AssignOsi7Address(const simosi7::Telegram& t, Outcome& out);
    void EnterUploadMode(const simosi7::Telegram& t, Outcome& out);

    // An answer to `t` (its job number echoed), unless t came as a broadcast.
    void Reply(const simosi7::Telegram& t, Outcome& out, int app, int channel, int de,
               const ZelSimBytes& data);
    ZelSimBytes ActualValueData() const;
    ZelSimBytes IntensityData() const;
    // What the three meters (red, yellow, green) read now, in 0.1 mA.
    std::array<int, 3> MeteredCurrents() const;
    bool ChannelServed(Channel rule, int channel) const;

    static const Handler kHandlers[];

    SimContext& m_ctx;
    bool m_broadcast = false; // the telegram being carried out came as a broadcast
};
