/*
 * Turns an error code and its values into an exception that carries a finished message. Make finds
 * the code's template in a constant table, fills the placeholders from left to right and hands
 * code and text to the constructor, which just stores them. The message holds its own copy of the
 * characters, so the views passed in need to live only until Make returns.
 */
#include "firmware/image/firmwareexception.h"

#include <utility>

namespace
{

// Message templates of the loading path, texts exactly as the user sees them; "{}" takes a value.
struct MessageTemplate
{
    CFirmwareException::Code code;
    std::string_view text;
};

// code, message template
constexpr MessageTemplate kMessages[] = {
    {CFirmwareException::kReadFailed, "Failed to read firmware file '{}'"},
    {CFirmwareException::kFirmwareMissing, "Firmware missing in archive '{}'"},
    {CFirmwareException::kManifestMissing, "Manifest missing in archive '{}'"},
    {CFirmwareException::kManifestMalformed, "Failed to parse XML manifest"},
    {CFirmwareException::kXPathContextFailed, "Failed to create a XML path context"},
    {CFirmwareException::kTagMissing, "Tag '{}' missing in XML manifest"},
    {CFirmwareException::kPackageVersion, "The package version '{}' is unknown"},
    {CFirmwareException::kFingerprintMismatch,
     "Fingerprint of manifest ('{}') does not match fingerprint of firmware ('{}')"},
    {CFirmwareException::kRecordType, "Records of type '{}' are not supported"},
    {CFirmwareException::kRecordSize, "Record has illegal size ({})"},
    {CFirmwareException::kRecordByteCounter, "Record has illegal byte counter"},
    {CFirmwareException::kRecordLength,
     "Records byte-count does not correspond to the number of bytes in the record"},
    {CFirmwareException::kRecordBinaryData, "Record has illegal binary data value"},
    {CFirmwareException::kRecordChecksum, "Record has wrong checksum"},
    {CFirmwareException::kNoData, "Firmware data missing in file '{}'"},
    {CFirmwareException::kRecordBeyondTop, "Record data beyond the address space at address 0x{}"},
    {CFirmwareException::kRecordOverlap, "Records overlap: address 0x{} is written twice"},
};

} // namespace

CFirmwareException::CFirmwareException(std::uint32_t code, std::string message)
    : m_code(code), m_message(std::move(message))
{
}

CFirmwareException CFirmwareException::Make(Code code, std::initializer_list<std::string_view> values)
{
    std::string_view text;
    // Rows are matched by code, so their order in the table is free. A code without a row leaves
    // the text empty: the exception then still carries its code, with an empty message.
    for (const MessageTemplate& entry : kMessages)
    {
        if (entry.code == code)
        {
            text = entry.text;
            break;
        }
    }
    // One pass over the template, so a value holding "{}" (a path, say) is never expanded again.
    std::string message;
    auto value = values.begin();
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '}')
        {
            // With too few values a placeholder is dropped from the message; surplus values are
            // ignored.
            if (value != values.end())
                message.append(*value++);
            // Steps past '{', and the loop's own increment past '}': kRecordSize with "3" turns
            // "({})" into "(3)".
            ++i;
        }
        else
        {
            message.push_back(text[i]);
        }
    }
    return CFirmwareException(code, std::move(message));
}
