/*
 * Keeps the constant product table and lends callers a pointer to its first row.
 */
#include "device/bridge/zelproduct.h"

#include <iterator>

namespace
{
// identifier, product code, address mode
const ZEL_PRODUCT kProducts[] = {
    {QStringLiteral("zel-002"), 2, kAddressMode24Bit},
    {QStringLiteral("zel-003"), 3, kAddressMode32Bit},
};
} // namespace

const ZEL_PRODUCT* ZelProducts(std::size_t& count)
{
    // Counted from the array itself, so added rows are included; two rows give 2.
    count = std::size(kProducts);
    return kProducts;
}
