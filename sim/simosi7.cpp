/*
 * Converts between OSI 7 telegrams and their fields, and words them for the log. Parse and Build
 * agree on one layout, and Describe relies on Parse, so a telegram that fails the checks is logged
 * only by its size.
 */
#include "sim/simosi7.h"

#include <cstdio>

namespace
{
// Texts for the log; columns: number, text.
struct Name
{
    int number;
    const char* text;
};
constexpr Name kFunctionGroups[] = {
    {simosi7::kFgTraffic, "Traffic"},
    {simosi7::kFgSignal, "Signal"},
    {simosi7::kFgSystem, "System"},
};
constexpr Name kApplications[] = {
    {2, "Status info"},
    {simosi7::kAppParameterAssignment, "Parameter assignment"},
    {simosi7::kAppCommand, "Command"},
    {simosi7::kAppErrorRequest, "Error message request"},
    {simosi7::kAppStatusRequest, "Status info request"},
    {simosi7::kAppParameterRequest, "Parameter request"},
    {20, "Result message request"},
    {simosi7::kAppCommandStatusRequest, "Command status request"},
    {simosi7::kAppErrorMessage, "Error message"},
    {simosi7::kAppStatusInfo, "Status info"},
    {simosi7::kAppParameterMessage, "Parameter message"},
    {132, "Result message"},
    {simosi7::kAppCommandReply, "Command reply"},
};
constexpr Name kDeTypes[] = {
    {simosi7::kDeDefects, "defect list"},          {simosi7::kDeAddressAssignment, "address assignment"},
    {simosi7::kDeIntensity, "intensity"},          {simosi7::kDeSignalImage, "signal image"},
    {simosi7::kDeCurrentMeters, "current meters"}, {simosi7::kDeFlasherSync, "flasher synchronisation"},
    {simosi7::kDeOsi2Address, "OSI 2 address"},    {simosi7::kDeVersions, "versions"},
    {simosi7::kDeIdentifier, "unique identifier"}, {simosi7::kDeFirmwareUpload, "firmware upload mode"},
};

// A number missing from the table still appears in the text, as in "unknown (99)", so the log does
// not hide it.
template <std::size_t N> std::string Lookup(const Name (&table)[N], int number)
{
    for (const Name& n : table)
        if (n.number == number)
            return n.text;
    return "unknown (" + std::to_string(number) + ")";
}
} // namespace

namespace simosi7
{
bool Parse(const ZelSimBytes& userData, Telegram& out)
{
    // The size is tested first, because the later conditions index the bytes. The length byte
    // leaves out itself and the address byte before it: a telegram of 9 bytes carries 7.
    if (userData.size() < kMinTelegram || userData[1] + 2u != userData.size() || userData[5] == 0)
        return false;
    const std::size_t n = userData[6];
    // N counts the channel, the DE type and the data, so below 2 the data range would end before
    // it begins. With N = 4 the block ends at 6 + 1 + 4 = 11 and the data is bytes 9 and 10.
    // Further blocks may follow but are not read. The result is written only after these checks.
    if (n < 2 || kHeaderLength + 1 + n > userData.size())
        return false;
    out.fg = userData[2];
    out.app = userData[3];
    out.job = userData[4];
    out.blocks = userData[5];
    out.channel = userData[7];
    out.de = userData[8];
    out.data.assign(userData.begin() + 9,
                    userData.begin() + static_cast<std::ptrdiff_t>(kHeaderLength + 1 + n));
    return true;
}

ZelSimBytes Build(int fg, int app, int job, int channel, int de, const ZelSimBytes& data)
{
    // The length byte is N + 5, for FG, application, job, block count and N itself. It must fit
    // one byte, so data may hold at most 248 bytes: N is then 250 and the length 255.
    const auto n = static_cast<std::uint8_t>(data.size() + 2);
    ZelSimBytes out;
    out.reserve(kMinTelegram + data.size());
    for (int b : {0, n + 5, fg, app, job, 1, static_cast<int>(n), channel, de})
        out.push_back(static_cast<std::uint8_t>(b));
    for (std::uint8_t b : data)
        out.push_back(b);
    return out;
}

std::string Describe(const ZelSimBytes& userData)
{
    Telegram t;
    if (!Parse(userData, t))
        return "OSI 7: malformed (" + std::to_string(userData.size()) + " bytes)";
    std::string text = "OSI 7: FG " + Lookup(kFunctionGroups, t.fg) + ", " + Lookup(kApplications, t.app) +
                       ", job " + std::to_string(t.job) + ", channel " + std::to_string(t.channel) + ", DE " +
                       Lookup(kDeTypes, t.de) + ", data";
    // Room for a space, two hex digits and the terminating zero.
    char buf[4];
    for (std::uint8_t b : t.data)
    {
        std::snprintf(buf, sizeof buf, " %02X", b);
        text += buf;
    }
    return text;
}
} // namespace simosi7
