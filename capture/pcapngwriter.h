#pragma once
// CPcapngWriter: writes one capture file in pcapng: a Section Header Block, one Interface
// Description Block for the line (device, rate, addresses, microsecond time stamps) and one
// Enhanced Packet Block per packet (direction in epb_flags, the reason of unreadable bytes as its
// comment). Little-endian, every block and option padded to 32 bits.
//
// Threads: one thread at a time (the recorder's thread); nothing is guarded. Errors are returned as
// false with a text in Error(); nothing is printed or thrown.

#include "capture/capturepacket.h"

#include <cstdint>
#include <string>
#include <vector>

class CPcapngWriter
{
public:
    CPcapngWriter() = default;
    ~CPcapngWriter();
    CPcapngWriter(const CPcapngWriter&) = delete;
    CPcapngWriter& operator=(const CPcapngWriter&) = delete;

    // Creates (or truncates) the file and writes the section header and the interface. When the
    // header cannot be written the file is removed again: no empty or headless capture is left.
    bool Open(const std::string& path, const CaptureInterface& iface);
    // Appends one packet (buffered; Flush or Close puts it in the file).
    bool Write(const CapturePacket& packet);
    // Hands what is buffered to the file system. A write that fails part-way (full disk, size limit)
    // cuts the file back to its last whole block, so the file on disk always ends at a block's end.
    bool Flush();
    // Flushes and closes; true when everything written reached the file. Idempotent.
    bool Close();
    bool IsOpen() const { return m_fd >= 0; }
    // Whether the file is still the one at Path(): false (ENOENT, the file closed) when it was removed,
    // its folder deleted, or another file took its name. Writes to such a file succeed into nothing.
    bool StillInPlace();

    const std::string& Path() const { return m_path; }
    // Bytes of the file so far (buffered ones included) and packets written.
    std::uint64_t FileSize() const { return m_size; }
    std::uint64_t PacketCount() const { return m_packets; }
    // What went wrong, with the file's name and the system's reason; errno of the failure in Errno.
    const std::string& Error() const { return m_error; }
    int Errno() const { return m_errno; }

    // The blocks as bytes (what Open and Write put in the file).
    static std::vector<std::uint8_t> EncodeSectionHeader();
    static std::vector<std::uint8_t> EncodeInterface(const CaptureInterface& iface);
    static std::vector<std::uint8_t> EncodePacket(const CapturePacket& packet);
    // A whole file: section header, the interface, the packets.
    static std::vector<std::uint8_t> EncodeFile(const CaptureInterface& iface,
                                                const std::vector<CapturePacket>& packets);
    // A whole file of several interfaces (a capture read back): each packet keeps its interfaceId,
    // an index into `interfaces`.
    static std::vector<std::uint8_t> EncodeFile(const std::vector<CaptureInterface>& interfaces,
                                                const std::vector<CapturePacket>& packets);

private:
    bool Append(const std::vector<std::uint8_t>& block);
    bool Fail(const char* what, int error);

    int m_fd = -1;
    std::string m_path;
    std::vector<std::uint8_t> m_buffer; // written at Flush, or when it grows past a threshold
    std::vector<std::size_t> m_blockEnds; // offsets in m_buffer where its whole blocks end
    std::uint64_t m_onDisk = 0;           // bytes in the file, all of them whole blocks
    std::uint64_t m_size = 0;
    std::uint64_t m_packets = 0;
    std::string m_error;
    int m_errno = 0;
};
