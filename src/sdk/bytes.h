// Byte strings, hexadecimal, and a reader that refuses to read past its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/result.h"

namespace sdk {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

std::string HexLower(ByteView bytes);
std::string HexUpper(ByteView bytes);
// Either letter case; an odd length or a non-hex character is an error.
Result<Bytes> HexDecode(std::string_view hex);

inline ByteView AsBytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string AsString(ByteView b) {
    return {b.begin(), b.end()};
}
inline Bytes ToBytes(ByteView b) {
    return {b.begin(), b.end()};
}
// An unsigned big-endian number without its leading zero bytes (the empty
// view for zero).
inline ByteView WithoutLeadingZeros(ByteView v) {
    while (!v.empty() && v.front() == 0) v = v.subspan(1);
    return v;
}

class ByteReader {
  public:
    explicit ByteReader(ByteView in) : m_left(in) {}

    [[nodiscard]] Result<ByteView> take(std::size_t n);
    [[nodiscard]] Result<std::uint8_t> u8();
    [[nodiscard]] Result<std::uint16_t> u16be();
    [[nodiscard]] Result<std::uint32_t> u32be();
    [[nodiscard]] Status skip(std::size_t n);
    // The `n` bytes at `offset` from the position, as a reader of their own;
    // this reader does not move. A range that ends past what is left is an
    // error. The bounds are 64-bit, as the offsets and lengths of the formats
    // are, and the test never forms offset + n, which could wrap.
    [[nodiscard]] Result<ByteReader> sub(std::uint64_t offset, std::uint64_t n) const;

    std::size_t left() const { return m_left.size(); }
    ByteView rest() const { return m_left; }
    bool done() const { return m_left.empty(); }

  private:
    ByteView m_left;
};

}  // namespace sdk
