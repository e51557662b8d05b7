// libFuzzer target: Load on arbitrary files (archives of any format, raw S-records). The first byte
// chooses raw-hex (bit 0) and the address mode (bit 1); the rest is written as the file.

#include "firmware/firmwareimage.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// One file per fuzzing process, rewritten for every input.
const std::string& InputPath()
{
    static const std::string path = []
    {
        char name[] = "/tmp/sarvik-fuzz-load-XXXXXX";
        const int fd = ::mkstemp(name);
        Check(fd >= 0);
        ::close(fd);
        return std::string(name);
    }();
    return path;
}

struct RemoveAtExit
{
    ~RemoveAtExit() { std::remove(InputPath().c_str()); }
} g_removeAtExit;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool raw = data[0] & 1u;
    const std::uint8_t mode = (data[0] >> 1) & 1u;
    FILE* file = std::fopen(InputPath().c_str(), "wb");
    Check(file != nullptr);
    Check(std::fwrite(data + 1, 1, size - 1, file) == size - 1);
    std::fclose(file);

    CFirmwareImage image;
    try
    {
        image.Load(InputPath(), raw, mode);
    }
    catch (const CFirmwareException& e)
    {
        Check(!image.IsLoaded() && image.Segments().empty() && image.TotalSize() == 0);
        Check(e.ErrorCode() <= CFirmwareException::kRecordBeyondTop && e.what()[0] != '\0');
        return 0;
    }
    Check(image.IsLoaded() && image.TotalSize() > 0);
    std::uint32_t address = 0;
    ByteVector block;
    std::uint64_t sent = 0;
    while (image.NextBlock(address, block, 32))
        sent += block.size();
    Check(sent == image.TotalSize());
    return 0;
}
