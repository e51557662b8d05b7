#include "capture/pcapngreader.h"

class CPcapngReader::Source
{
};

CPcapngReader::CPcapngReader() = default;
CPcapngReader::~CPcapngReader() = default;

bool CPcapngReader::Open(const std::string& path)
{
    return Refuse("not yet");
}
bool CPcapngReader::OpenMemory(const std::uint8_t* data, std::size_t size)
{
    return Refuse("not yet");
}
bool CPcapngReader::Next(CapturePacket& packet)
{
    return false;
}
bool CPcapngReader::Refuse(const std::string& what)
{
    m_error = what;
    return false;
}
bool CPcapngReader::ReadFile(const std::string& path, CaptureFile& file, std::string& error)
{
    return false;
}
bool CPcapngReader::ReadMemory(const std::uint8_t* data, std::size_t size, CaptureFile& file,
                               std::string& error)
{
    return false;
}
