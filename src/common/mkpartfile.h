// Master key part files (*.mkpart) and MKPARTS, the KEYNUM numbering of the
// last listing.
#pragma once

#include <string>
#include <vector>

#include "common/keyfiles.h"
#include "sdk/result.h"
#include "sdk/secure.h"

namespace common {

inline constexpr std::string_view kMkPartSuffix = ".mkpart";
inline constexpr const char* kMkPartsFileName = "MKPARTS";
inline constexpr std::size_t kMkPartBytes = 32;

// Listing rules: "desc" at most 30 bytes (may be empty or absent), "vp" and
// "seaSalt" 64 characters, "enckey" 120 characters.
bool IsValidMkPartFile(const KeyFileFields& fields);

[[nodiscard]] sdk::Result<std::vector<std::string>> ListMkPartFiles();
[[nodiscard]] sdk::Result<std::string> find_fn_mkpart();

// The content of a key part file for the 32 raw bytes in `part`, sealed under
// `password`.
[[nodiscard]] sdk::Result<std::string> NewMkPartFile(const std::string& desc,
                                                     const sdk::SecureBytes& part,
                                                     const sdk::Secret& password);

// The 32 raw bytes of a key part file; "Invalid password." when the envelope does
// not open. A "seaSalt" that is missing, empty or not hexadecimal is a damaged
// file, named.
[[nodiscard]] sdk::Result<sdk::SecureBytes> OpenMkPart(const std::string& fileName,
                                                       const KeyFileFields& fields,
                                                       const sdk::Secret& password);

}  // namespace common
