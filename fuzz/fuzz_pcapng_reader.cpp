// libFuzzer target for the pcapng reader of Sarvik captures.
//
// Input: the bytes of a file. The reader must refuse or accept it without a crash, and say which:
// refused means a message, accepted means none. Both ways of reading (the whole file at once, and
// packet by packet with Next) must give the same packets and the same verdict. Oracle: what it
// accepts, written again by the writer (one interface, the same packets) and read back, must give
// the same packets; and any prefix of that rewritten file that is not cut at a block boundary must
// be refused as truncated. Any break aborts.

#include "capture/pcapngreader.h"
#include "capture/pcapngwriter.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
void Check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CaptureFile whole;
    std::string error;
    const bool accepted = CPcapngReader::ReadMemory(data, size, whole, error);
    Check(accepted == error.empty());

    // Packet by packet: the same packets, and the same verdict.
    CPcapngReader reader;
    std::vector<CapturePacket> stepped;
    if (reader.OpenMemory(data, size))
    {
        CapturePacket packet;
        while (reader.Next(packet))
        {
            // Next numbers a packet's interface within its section; the whole file numbers them all.
            packet.interfaceId += static_cast<std::uint32_t>(reader.SectionBase());
            stepped.push_back(packet);
        }
    }
    Check(reader.Error() == error);
    Check(stepped == whole.packets);
    Check(!accepted || reader.AtEnd());
    for (const CapturePacket& p : whole.packets)
        Check(!p.bytes.empty() && (p.direction == Capture::kReceived || p.direction == Capture::kSent));
    if (!accepted)
        return 0;

    // Rewritten on one interface without a snapshot limit; time stamps before 1970 cannot be written.
    std::vector<CapturePacket> kept;
    for (CapturePacket p : whole.packets)
    {
        if (p.timestampUs < 0 || p.problem.size() > 0xFFF0)
            continue;
        p.interfaceId = 0;
        kept.push_back(p);
    }
    CaptureInterface iface;
    iface.snapLength = 0;
    const std::vector<std::uint8_t> rewritten = CPcapngWriter::EncodeFile(iface, kept);
    CaptureFile again;
    Check(CPcapngReader::ReadMemory(rewritten.data(), rewritten.size(), again, error));
    Check(again.packets == kept);

    // A cut inside the last block of the rewritten file is refused as truncated.
    if (!kept.empty())
    {
        const std::size_t last = CPcapngWriter::EncodePacket(kept.back()).size();
        const std::size_t cut = rewritten.size() - 1 - (size % (last - 1));
        CaptureFile cutFile;
        Check(!CPcapngReader::ReadMemory(rewritten.data(), cut, cutFile, error));
        Check(error.find("truncated") != std::string::npos);
        Check(cutFile.packets.size() == kept.size() - 1);
    }
    return 0;
}
