/*
 * Each read goes through view, which turns an offset in the current range into a certificate
 * offset and checks it against the end of the data. The integer readers decode big-endian.
 */
#include "qx40cmds/oaFields.h"

namespace qx40cmds {

std::optional<sdk::ByteView> OAFieldReader::view(std::uint64_t offset, std::uint64_t n) {
    // Once an error is stored no further read is tried, so the message names the first field that
    // failed rather than a later consequence.
    if (m_error) return std::nullopt;
    // Offsets and lengths come from 32-bit fields and the start lies inside the
    // data, so their sum stays far below 2^64.
    if (auto got = sdk::ByteReader{m_data}.sub(m_start + offset, n)) return got->rest();
    m_error = sdk::Error(m_record + " field at offset " + std::to_string(offset) + " of the " +
                         m_where + " (" + std::to_string(n) +
                         " bytes) reaches past the end of the data, length = " +
                         std::to_string(m_data.size()) + ".");
    return std::nullopt;
}

sdk::Bytes OAFieldReader::bytes(std::uint64_t offset, std::uint64_t n) {
    const auto v = view(offset, n);
    if (!v) return {};
    return {v->begin(), v->end()};
}

std::uint8_t OAFieldReader::u8(std::uint64_t offset) {
    const auto v = view(offset, 1);
    return v ? (*v)[0] : 0;
}

std::uint16_t OAFieldReader::u16(std::uint64_t offset) {
    const auto v = view(offset, 2);
    if (!v) return 0;
    sdk::ByteReader r{*v};
    // The view holds exactly two bytes, so value() has a result here; u32 relies on the same with
    // four.
    return r.u16be().value();
}

std::uint32_t OAFieldReader::u32(std::uint64_t offset) {
    const auto v = view(offset, 4);
    if (!v) return 0;
    sdk::ByteReader r{*v};
    return r.u32be().value();
}

void OAFieldReader::fail(const std::string& text) {
    // An earlier error wins, as in view.
    if (!m_error) m_error = sdk::Error(text);
}

}  // namespace qx40cmds
