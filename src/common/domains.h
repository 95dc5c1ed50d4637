// DOMAINS: the crypto units found by the last listing, with the user's selection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/result.h"

namespace common {

inline constexpr const char* DomainsFileName = "DOMAINS";

struct DomainEntry {
    std::int64_t Domain_num = 0;  // CRYPTO UNIT NUM: 1 for the first entry
    std::string Hsm_id;
    std::string Crypto_instance_id;
    std::string Location;
    std::string Serial_num;
    std::string Public_key;  // lower-case hexadecimal
    bool Selected = false;

    // A damaged stored location is a Stop (location.h).
    [[nodiscard]] sdk::Result<std::int64_t> GetCryptoModuleIndex() const;
    [[nodiscard]] sdk::Result<std::int64_t> GetDomainIndex() const;
};

// Compact, keys in field order.
std::string EncodeDomains(const std::vector<DomainEntry>& entries);
// Keys are matched without regard to case; other keys are ignored. Anything but
// an array of such objects is an error.
[[nodiscard]] sdk::Result<std::vector<DomainEntry>> DecodeDomains(std::string_view json);

// Reads DOMAINS from the current folder, up to 128 MiB (about 270,000 crypto
// units); the error is the file system's (ErrorKind::NotFound when there is
// no DOMAINS) or names that limit.
[[nodiscard]] sdk::Result<std::string> ReadDomainsFile();
// Replaces DOMAINS whole. A failure, or a list over the reading limit, is a
// Stop: the command ends with exit status 2.
[[nodiscard]] sdk::Status WriteDomains(const std::vector<DomainEntry>& entries);

}  // namespace common
