/*
 * Reads the two indexes out of a unit location, four pieces joined by dots such as
 * "[a].[b].[3].[5]": the third piece gives the crypto module index, the fourth the domain index.
 * The Read functions report damage as an ordinary error, and the Get functions wrap them to turn
 * the same text into an error that stops the command. ParseLocation is more lenient about blanks
 * and brackets and fills a whole Location. Both ways go through ParseDecimalInt64 and apply the
 * same two upper limits.
 */
#include "common/location.h"

#include <limits>
#include <vector>

#include "sdk/text.h"

namespace common {

namespace {

// A fixed list, so the result does not depend on the locale, and a char with a negative value
// needs no cast.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text; a text of blanks alone becomes empty.
std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Pieces shorter than two characters have no inside and count as not a number.
// The index travels in a 32-bit field: a larger one (or a negative one) would
// be cut to another unit's index, so it is refused like any other damage.
bool insideAsNumber(std::string_view piece, std::int64_t max, std::int64_t& out) {
    if (piece.size() < 2) return false;
    // The outer two characters are cut off without being compared with brackets. "[]" leaves an
    // empty text, which the parser refuses; `out` is written only on success.
    auto n = ParseDecimalInt64(piece.substr(1, piece.size() - 2));
    if (!n || *n < 0 || *n > max) return false;
    out = *n;
    return true;
}

// The module index is sent as a signed 32-bit number, the domain index as an
// unsigned one.
constexpr std::int64_t kMaxModuleIndex = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMaxDomainIndex = std::numeric_limits<std::uint32_t>::max();

}  // namespace

// Takes an optional sign and then digits only: blanks are refused, leading zeros are accepted.
sdk::Result<std::int64_t> ParseDecimalInt64(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return sdk::Error("invalid decimal number \"" + std::string(text) + "\"");
    // Accumulate as a negative number: its range is one larger.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return sdk::Error("invalid decimal number \"" + std::string(text) + "\"");
        }
        const int d = c - '0';
        // Tests before multiplying, as signed overflow is undefined. Division truncates toward
        // zero, so the limit is exact: after -922337203685477580 a digit 8 still fits and gives
        // the minimum, while a 9 makes the limit -922337203685477579 and is refused.
        if (value < (kMin + d) / 10) {
            return sdk::Error("decimal number \"" + std::string(text) + "\" is out of range");
        }
        value = value * 10 - d;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so 9223372036854775808 without a minus must be
        // refused before the negation.
        if (value == kMin) {
            return sdk::Error("decimal number \"" + std::string(text) + "\" is out of range");
        }
        value = -value;
    }
    return value;
}

sdk::Result<std::int64_t> ReadCryptoModuleIndex(std::string_view location) {
    const auto pieces = sdk::SplitAt(location, '.');
    if (pieces.size() != 4) return sdk::Error("Invalid Location entry in DOMAINS file.");
    std::int64_t index = 0;
    if (!insideAsNumber(pieces[2], kMaxModuleIndex, index)) {
        return sdk::Error("Invalid crypto module index in Location entry: '" +
                          std::string(pieces[2]) + "'");
    }
    return index;
}

sdk::Result<std::int64_t> ReadDomainIndex(std::string_view location) {
    const auto pieces = sdk::SplitAt(location, '.');
    if (pieces.size() != 4) {
        return sdk::Error("Error extracting domain index from location: invalid location format.");
    }
    std::int64_t index = 0;
    if (!insideAsNumber(pieces[3], kMaxDomainIndex, index)) {
        return sdk::Error("Invalid domain index in location data: '" + std::string(pieces[3]) +
                          "'");
    }
    return index;
}

// The module index is checked first, so its error wins when both are damaged. The first two pieces
// may hold anything.
sdk::Status CheckLocation(std::string_view location) {
    if (auto cm = GetCryptoModuleIndexFromLocation(location); !cm) return cm.error();
    if (auto domain = GetDomainIndexFromLocation(location); !domain) return domain.error();
    return {};
}

namespace {

// Damaged stored data: the command stops, with the reading's own text.
sdk::Error stopWith(const sdk::Error& err) {
    return sdk::Error(err.text(), sdk::ErrorKind::Stop);
}

}  // namespace

sdk::Result<std::int64_t> GetCryptoModuleIndexFromLocation(std::string_view location) {
    auto index = ReadCryptoModuleIndex(location);
    if (!index) return stopWith(index.error());
    return *index;
}

sdk::Result<std::int64_t> GetDomainIndexFromLocation(std::string_view location) {
    auto index = ReadDomainIndex(location);
    if (!index) return stopWith(index.error());
    return *index;
}

// Units of one module share this text: "[a].[b].[3].[5]" gives "[a].[b].[3]". The pieces keep
// their brackets, and the index is not checked here.
sdk::Result<std::string> GetPartialLocation(std::string_view location) {
    const auto pieces = sdk::SplitAt(location, '.');
    if (pieces.size() != 4) {
        return sdk::Error("Invalid location format: '" + std::string(location) + "'",
                          sdk::ErrorKind::Stop);
    }
    return std::string(pieces[0]) + "." + std::string(pieces[1]) + "." + std::string(pieces[2]);
}

sdk::Result<Location> ParseLocation(std::string_view location) {
    auto pieces = sdk::SplitAt(location, '.');
    if (pieces.size() != 4) {
        return sdk::Error("String \"" + std::string(location) + "\" does not contain 4 pieces");
    }
    // Changes the pieces in place: " [3] " becomes "3", and a bare "3" stays. Blanks inside the
    // brackets remain, so "[ 3 ]" later fails as a number.
    for (auto& p : pieces) {
        p = trimSpace(p);
        if (p.size() > 1) {
            if (p.back() == ']') p.remove_suffix(1);
            if (!p.empty() && p.front() == '[') p.remove_prefix(1);
        }
    }
    Location out;
    out.AvailZone = std::string(pieces[0]);
    out.HostSystem = std::string(pieces[1]);
    auto cm = convertStringToIndex(pieces[2]);
    if (!cm) return cm.error();
    // Only the upper limit is left to test, since convertStringToIndex has refused negative
    // values.
    if (*cm > kMaxModuleIndex) {
        return sdk::Error("CM index value " + std::to_string(*cm) + " is out of range");
    }
    out.CMIndex = *cm;
    auto domain = convertStringToIndex(pieces[3]);
    if (!domain) return domain.error();
    if (*domain > kMaxDomainIndex) {
        return sdk::Error("Domain index value " + std::to_string(*domain) + " is out of range");
    }
    out.DomainIndex = *domain;
    return out;
}

// Zero passes; the upper limit is left to the caller because it differs between the two indexes.
sdk::Result<std::int64_t> convertStringToIndex(std::string_view text) {
    auto n = ParseDecimalInt64(text);
    if (!n) return n.error();
    // The text is shared by both indexes.
    if (*n < 0) return sdk::Error("CM index value must be a positive number");
    return *n;
}

}  // namespace common
