#pragma once
// FT1.2 frames as the tests write them: hex text in ToHex's form ("10 49 01 4A 16"), built here from
// the frame formats alone, apart from link/, so a test compares the product with a reading of its
// own. The frames of a TLS link have names; Fixed and Variable build any other.

#include <string>

namespace Ft12
{
// The single-character acknowledge.
inline const std::string kAck = "E5";

// 10 C A CS 16 (C and A keep their low byte).
std::string Fixed(unsigned control, unsigned address);
// 68 L L 68 C A user-data CS 16 around user data written as hex text.
std::string Variable(unsigned control, unsigned address, const std::string& userData);

// Sent by the primary station.
// RQS: request status of link (10 49).
std::string RequestStatus(unsigned address = 1);
// RES0: reset of the remote link (10 40).
std::string ResetLink(unsigned address = 1);
// RQD3: data poll with FCV and the given FCB (10 58 / 10 78).
std::string Poll(bool fcb, unsigned address = 1);
// D: user data with confirmation and the given FCB (68 .. 53 / 73).
std::string UserData(bool fcb, unsigned address, const std::string& telegram);
// DNR: user data without reply to the broadcast address 255 (68 .. 54 / 74 FF).
std::string Broadcast(bool fcb, const std::string& telegram);

// Sent by the secondary station.
// S1: status of link (10 0B).
std::string StatusOfLink(unsigned address = 1);
// D: user data of the secondary, no ACD or DFC (68 .. 08).
std::string Answer(unsigned address, const std::string& telegram);
} // namespace Ft12
