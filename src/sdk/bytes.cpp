#include "sdk/bytes.h"

namespace sdk {

// `digits` must hold 16 characters, indexed by half a byte: 0x3f gives digits[3] and then
// digits[15], "3f".
static std::string hexWith(ByteView bytes, const char* digits) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

std::string HexLower(ByteView bytes) {
    return hexWith(bytes, "0123456789abcdef");
}
std::string HexUpper(ByteView bytes) {
    return hexWith(bytes, "0123456789ABCDEF");
}

// Returns -1 for a character that is no hex digit; HexDecode tests for it before combining the
// halves.
static int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Result<Bytes> HexDecode(std::string_view hex) {
    if (hex.size() % 2 != 0) return Error("encoding/hex: odd length hex string");
    Bytes out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]);
        const int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            // When both characters of a pair are bad, the first is reported: "g1" and "gz" both
            // name U+0067 'g'.
            const char bad = hi < 0 ? hex[i] : hex[i + 1];
            std::string text = std::string("encoding/hex: invalid byte: U+00") +
                               HexUpper(ByteView(reinterpret_cast<const std::uint8_t*>(&bad), 1));
            // The byte is quoted only when it is printable: the text can come from
            // the service and reach the screen.
            if (bad >= 0x20 && bad < 0x7f) text += " '" + std::string(1, bad) + "'";
            return Error(std::move(text));
        }
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

// The result points into the caller's input and copies nothing, so that input must outlive it.
Result<ByteView> ByteReader::take(std::size_t n) {
    if (n > m_left.size()) return Error("The data is shorter than its fields say.");
    const ByteView out = m_left.first(n);
    m_left = m_left.subspan(n);
    return out;
}

Result<std::uint8_t> ByteReader::u8() {
    auto b = take(1);
    if (!b) return b.error();
    return (*b)[0];
}

Result<std::uint16_t> ByteReader::u16be() {
    auto b = take(2);
    if (!b) return b.error();
    return static_cast<std::uint16_t>((*b)[0] << 8 | (*b)[1]);
}

Result<std::uint32_t> ByteReader::u32be() {
    auto b = take(4);
    if (!b) return b.error();
    // Each byte is widened before the shift; left as a promoted int, a first byte of 0x80 or more
    // would reach the sign bit.
    return static_cast<std::uint32_t>((*b)[0]) << 24 | static_cast<std::uint32_t>((*b)[1]) << 16 |
           static_cast<std::uint32_t>((*b)[2]) << 8 | static_cast<std::uint32_t>((*b)[3]);
}

Result<ByteReader> ByteReader::sub(std::uint64_t offset, std::uint64_t n) const {
    const std::uint64_t left = m_left.size();
    if (offset > left || n > left - offset) {
        return Error("The data is shorter than its fields say.");
    }
    return ByteReader{
        m_left.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(n))};
}

Status ByteReader::skip(std::size_t n) {
    auto b = take(n);
    if (!b) return b.error();
    return {};
}

}  // namespace sdk
