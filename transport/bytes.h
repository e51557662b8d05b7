#pragma once
// The byte vector every layer passes: telegrams, received chunks, user data.

#include <cstdint>
#include <vector>

using ByteVector = std::vector<std::uint8_t>;
