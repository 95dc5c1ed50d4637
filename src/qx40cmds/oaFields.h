// Reads the fixed fields of one range of an OA certificate. A field is read at
// its offset from the start of its range even when the range's declared length
// is shorter; the only bound is the end of the certificate's bytes. The first
// field that would reach past it is remembered as the parse's error, and later
// reads return zeros, so a parse step can read all its fields and check once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sdk/bytes.h"
#include "sdk/result.h"

namespace qx40cmds {

class OAFieldReader {
  public:
    OAFieldReader(sdk::ByteView data, std::string recordName)
        : m_data(data), m_record(std::move(recordName)) {}

    // Starts a new range at `start` (a certificate offset); `where` names it in errors.
    void range(std::uint64_t start, std::string where) {
        m_start = start;
        m_where = std::move(where);
    }

    sdk::Bytes bytes(std::uint64_t offset, std::uint64_t n);
    std::uint8_t u8(std::uint64_t offset);
    std::uint16_t u16(std::uint64_t offset);
    std::uint32_t u32(std::uint64_t offset);

    // Records a failure of the caller's own (a length that makes no sense).
    void fail(const std::string& text);
    bool failed() const { return m_error.has_value(); }
    const sdk::Error& error() const { return *m_error; }

  private:
    std::optional<sdk::ByteView> view(std::uint64_t offset, std::uint64_t n);

    sdk::ByteView m_data;
    std::string m_record;
    std::uint64_t m_start = 0;
    std::string m_where;
    std::optional<sdk::Error> m_error;
};

}  // namespace qx40cmds
