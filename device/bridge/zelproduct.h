#pragma once
// ZEL_PRODUCT: the static product record of the ZEL family and its table. A device reports its
// product code as the hardware major version (DE type 133); the firmware upgrade picks its erase
// command by the product code and its record format by the address mode.
//
// Threads: any; the table is constant data.

#include <QMetaType>
#include <QString>

#include <cstdint>

struct ZEL_PRODUCT
{
    QString identifier;        // product identifier; not evaluated by the application
    std::uint32_t productCode; // equals the hardware major version the device reports
    std::uint32_t addressMode; // 0: 24-bit flash addresses, S2 records; 1: 32-bit addresses, S3 records
};

// Flash address modes of ZEL_PRODUCT::addressMode.
constexpr std::uint32_t kAddressMode24Bit = 0;
constexpr std::uint32_t kAddressMode32Bit = 1;

// The product table, in order; lives for the whole run.
const ZEL_PRODUCT* ZelProducts(std::size_t& count);

Q_DECLARE_METATYPE(const ZEL_PRODUCT*)
