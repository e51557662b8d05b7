#pragma once
// CPcapngReader: reads a Sarvik capture (pcapng of link type LINKTYPE_USER0..15) block by block and
// refuses anything malformed with a message that says what and where ("... at offset 1234"): wrong
// magic or byte order, unknown version, block lengths that are too small, unaligned, differ at the
// end or run past the file, options running past their block, packets on an unknown interface or
// longer than their block, a link type that is not ours, a truncated file. Either byte order is read;
// unknown block types are skipped as the format wants. Nothing is printed or thrown.
//
// Threads: one thread at a time; nothing is guarded.

#include "capture/capturepacket.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Everything a file holds, for the whole-file reads.
struct CaptureFile
{
    // Every interface of the file, sections one after the other; a packet's interfaceId indexes it.
    std::vector<CaptureInterface> interfaces;
    std::vector<CapturePacket> packets;       // in file order
    std::string application;                  // shb_userappl of the first section
};

class CPcapngReader
{
public:
    CPcapngReader();
    ~CPcapngReader();
    CPcapngReader(const CPcapngReader&) = delete;
    CPcapngReader& operator=(const CPcapngReader&) = delete;

    // Opens a file and reads its section header; false with Error() when it is not a capture.
    // regularOnly refuses what is not a regular file (a FIFO, a device) without waiting on it.
    bool Open(const std::string& path, bool regularOnly = false);
    // Reads from memory instead (the bytes must outlive the reader).
    bool OpenMemory(const std::uint8_t* data, std::size_t size);
    // The next packet; false at the end of the file (AtEnd) or on a malformed block (Error).
    bool Next(CapturePacket& packet);
    bool AtEnd() const { return m_atEnd && m_error.empty(); }
    const std::string& Error() const { return m_error; }

    // Interfaces of the current section, by interface id.
    const std::vector<CaptureInterface>& Interfaces() const { return m_interfaces; }
    // Every interface read so far, over all sections, and where the current section's first one is
    // among them: packet.interfaceId + SectionBase() numbers a packet's interface in the whole file.
    const std::vector<CaptureInterface>& FileInterfaces() const { return m_fileInterfaces; }
    std::size_t SectionBase() const { return m_sectionBase; }
    // Bytes of the file read so far (the end of the last whole block).
    std::uint64_t Offset() const { return m_blockOffset; }
    const std::string& Application() const { return m_application; }

    // Whole file at once; false with `error` set when any block is refused.
    static bool ReadFile(const std::string& path, CaptureFile& file, std::string& error);
    static bool ReadMemory(const std::uint8_t* data, std::size_t size, CaptureFile& file, std::string& error);

    // Largest block accepted; a capture's blocks are far smaller, so a bigger length is damage.
    static constexpr std::uint32_t kMaxBlockLength = 1u << 20;

    // Where the blocks come from (a file read as a stream, or memory).
    class Source;

private:
    bool Start();
    bool ReadBlock(std::uint32_t& type, std::vector<std::uint8_t>& body);
    bool ReadSectionHeader(const std::vector<std::uint8_t>& body);
    bool ReadInterface(const std::vector<std::uint8_t>& body);
    bool ReadPacket(const std::vector<std::uint8_t>& body, CapturePacket& packet);
    bool Refuse(const std::string& what);
    std::uint16_t U16(const std::uint8_t* p) const;
    std::uint32_t U32(const std::uint8_t* p) const;

    std::unique_ptr<Source> m_source;
    bool m_swapped = false; // the section is big-endian
    bool m_atEnd = false;
    std::uint64_t m_blockOffset = 0; // file offset of the block being read
    std::vector<CaptureInterface> m_interfaces;
    std::vector<CaptureInterface> m_fileInterfaces;
    std::size_t m_sectionBase = 0;
    std::vector<std::int64_t> m_ticksPerSecond; // per interface, from if_tsresol
    std::vector<std::int64_t> m_tsOffset;       // per interface, if_tsoffset in seconds
    std::string m_application;
    std::string m_error;
};
