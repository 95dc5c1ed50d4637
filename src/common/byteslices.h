// The byte strings of the protocol's fields: numbers in their big-endian form,
// and equality of fields that may be absent.
#pragma once

#include <cstdint>
#include <optional>

#include "sdk/bytes.h"

namespace common {

sdk::Bytes Uint32To4ByteSlice(std::uint32_t theInt);
// An absent byte string equals only an absent one.
bool ByteSlicesAreEqual(const std::optional<sdk::Bytes>& a, const std::optional<sdk::Bytes>& b);

}  // namespace common
