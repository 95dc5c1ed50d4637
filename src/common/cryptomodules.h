// CRYPTOMODULES: crypto modules whose certificate chain was verified, with the
// public key learnt from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sdk/result.h"

namespace common {

inline constexpr const char* CryptoModulesFileName = "CRYPTOMODULES";

struct CryptoModuleEntry {
    std::string Serial_num;
    std::string Public_key;  // lower-case hexadecimal
};

std::string EncodeCryptoModules(const std::vector<CryptoModuleEntry>& entries);
// Same reading rules as DOMAINS.
[[nodiscard]] sdk::Result<std::vector<CryptoModuleEntry>> DecodeCryptoModules(
    std::string_view json);

// As ReadDomainsFile, up to 128 MiB.
[[nodiscard]] sdk::Result<std::string> ReadCryptoModulesFile();
// Replaces CRYPTOMODULES whole. A failure, or a list over the reading limit,
// is a Stop: the command ends with exit status 2.
[[nodiscard]] sdk::Status WriteCryptoModules(const std::vector<CryptoModuleEntry>& entries);

}  // namespace common
