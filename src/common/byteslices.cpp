/*
 * Turns a number into four bytes, highest first, and compares optional byte strings.
 */
#include "common/byteslices.h"

#include <openssl/crypto.h>

namespace common {

sdk::Bytes Uint32To4ByteSlice(std::uint32_t theInt) {
    return {static_cast<std::uint8_t>(theInt >> 24), static_cast<std::uint8_t>(theInt >> 16),
            static_cast<std::uint8_t>(theInt >> 8), static_cast<std::uint8_t>(theInt)};
}

bool ByteSlicesAreEqual(const std::optional<sdk::Bytes>& a, const std::optional<sdk::Bytes>& b) {
    if (!a.has_value() || !b.has_value()) return a.has_value() == b.has_value();
    if (a->size() != b->size()) return false;
    // CRYPTO_memcmp takes the same time wherever the bytes differ; two empty strings are settled
    // before their data pointers are used.
    return a->empty() || CRYPTO_memcmp(a->data(), b->data(), a->size()) == 0;
}

}  // namespace common
