// libFuzzer target: Load on arbitrary files (archives of any format, raw S-records). The first byte
// chooses raw-hex (bit 0) and the address mode (bit 1); the rest is written as the file.

#include "firmware/image/firmwareimage.h"
#include "fuzzinputfile.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using fuzzinput::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool raw = data[0] & 1u;
    const std::uint8_t mode = (data[0] >> 1) & 1u;
    FILE* file = std::fopen(fuzzinput::InputPath("load"), "wb");
    Check(file != nullptr);
    Check(std::fwrite(data + 1, 1, size - 1, file) == size - 1);
    std::fclose(file);

    CFirmwareImage image;
    try
    {
        image.Load(fuzzinput::InputPath("load"), raw, mode);
    }
    catch (const CFirmwareException& e)
    {
        Check(!image.IsLoaded() && image.Segments().empty() && image.TotalSize() == 0);
        Check(e.ErrorCode() <= CFirmwareException::kRecordOverlap && e.what()[0] != '\0');
        return 0;
    }
    Check(image.IsLoaded() && image.TotalSize() > 0);
    std::uint32_t address = 0;
    ByteVector block;
    std::uint64_t sent = 0;
    while (image.NextBlock(address, block, 32))
        sent += block.size();
    Check(sent == image.TotalSize());
    // The signature member is outside input too: read whatever it holds, against no trusted key (nothing
    // can be trusted then), within its cap.
    const PackageSignature::Result signature = image.CheckSignature(PackageSignature::CTrustedKeys());
    Check(signature.state != PackageSignature::State::kTrusted);
    Check(image.SignatureEvidence().bytes.size() <= PackageSignature::kMaxSignatureBytes);
    Check(signature.state == PackageSignature::State::kNotSigned || image.SignatureEvidence().present);
    return 0;
}
