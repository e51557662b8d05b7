#pragma once
// CFirmwareException: the one error type of the firmware loading path (records and packages).
// The code is kept for completeness; the user is shown the message only.
// Threads: none of its own; thrown and caught on the thread that loads (the GUI thread or a tool).

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

class CFirmwareException : public std::exception
{
public:
    // Codes of the loading path; each has one message template in the table of firmwareexception.cpp.
    enum Code : std::uint32_t
    {
        kReadFailed = 0,          // the file or an archive member cannot be read (or is too large)
        kFirmwareMissing = 1,     // no member "firmware.mhx"
        kManifestMissing = 2,     // no member "manifest.xml"
        kManifestMalformed = 3,   // the manifest is no acceptable XML document
        kXPathContextFailed = 4,  // libxml2 could not create an XPath context
        kTagMissing = 5,          // an element of the manifest is missing or repeated
        kPackageVersion = 6,      // the package version is not "1.0"
        kFingerprintMismatch = 7, // MD5 of the firmware differs from the manifest's
        kRecordType = 8,          // record type not taken in this address mode
        kRecordSize = 9,          // record too short
        kRecordByteCounter = 10,  // byte count not readable
        kRecordLength = 11,       // byte count does not match the record's length
        kRecordBinaryData = 12,   // a byte of the record not readable
        kRecordChecksum = 13,     // checksum wrong
        kNoData = 14,             // the firmware holds no data bytes at all
        kRecordBeyondTop = 15,    // a data record runs past the last address of the mode
        kRecordOverlap = 16,      // two data records write the same address
    };

    CFirmwareException(std::uint32_t code, std::string message);

    // Builds the exception of a code from its message template, the values filling its "{}" in order.
    static CFirmwareException Make(Code code, std::initializer_list<std::string_view> values = {});

    std::uint32_t ErrorCode() const noexcept { return m_code; }
    const std::string& Message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::uint32_t m_code;
    std::string m_message;
};
