// Crypto-unit locations: "[zone].[host].[module index].[domain index]". The
// service writes each piece in square brackets; the partial location (the first
// three pieces) names the crypto module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/result.h"

namespace common {

struct Location {
    std::string AvailZone;
    std::string HostSystem;
    std::int64_t CMIndex = 0;
    std::int64_t DomainIndex = 0;
};

// A decimal integer with an optional sign, nothing else (no blanks).
[[nodiscard]] sdk::Result<std::int64_t> ParseDecimalInt64(std::string_view text);

// The index pieces of a stored location. These drop the first and last character
// of the piece whatever it is (a bracket in the service's form). A location that
// does not have four pieces or an index that is not a number (or is negative,
// or does not fit the 32-bit field it is sent in) is damaged data: the error is
// of kind Stop, and the command ends with exit status 2 and its text.
[[nodiscard]] sdk::Result<std::int64_t> GetCryptoModuleIndexFromLocation(std::string_view location);
[[nodiscard]] sdk::Result<std::int64_t> GetDomainIndexFromLocation(std::string_view location);
// The same readings with the same texts as plain errors, for the request texts
// of the queries, whose units were checked before they started.
[[nodiscard]] sdk::Result<std::int64_t> ReadCryptoModuleIndex(std::string_view location);
[[nodiscard]] sdk::Result<std::int64_t> ReadDomainIndex(std::string_view location);
// Both readings succeed; otherwise the Stop of the first that fails. The
// commands check the locations of the units they are about to query before
// the first query goes out.
[[nodiscard]] sdk::Status CheckLocation(std::string_view location);
// The first three pieces, brackets kept; a Stop like the above.
[[nodiscard]] sdk::Result<std::string> GetPartialLocation(std::string_view location);

// The lenient reading: blanks around pieces and missing brackets are accepted.
// Indexes beyond their 32-bit fields are refused.
[[nodiscard]] sdk::Result<Location> ParseLocation(std::string_view location);
// A non-negative index. The design gives -1 alongside a failure; a Result has no
// value then, so callers never see it.
[[nodiscard]] sdk::Result<std::int64_t> convertStringToIndex(std::string_view text);

}  // namespace common
