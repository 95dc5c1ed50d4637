// Master key part files (*.mkpart) and MKPARTS, the KEYNUM numbering of the
// last listing.
#pragma once

#include <string>
#include <vector>

#include "common/keyfiles.h"
#include "sdk/passwords.h"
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

// A key part file chosen by its KEYNUM in the listing of the load.
struct KeyPartFile {
    std::size_t keynum = 0;
    std::string fileName;
};

// The 32 raw bytes of the chosen part, for loading it: the file is read again
// (the listing only chose it), "Encrypted key field not found in key file N"
// when it holds no sealed part; then the part this run opened from the file as
// it is now, or else its password is the one the run has for KEYNUM N or is
// asked ("Enter the password for key file N"), and the file is opened with
// OpenMkPart. The run keeps the part, not the password, once the file opened:
// every unit of a load gets the part of one opening. A password that does not
// open the file ends the load; it is not asked again. The bytes stay valid
// until the next call for this KEYNUM or the end of the run.
[[nodiscard]] sdk::Result<const sdk::SecureBytes*> UnsealKeyPart(sdk::PasswordSource& secrets,
                                                                 const KeyPartFile& part);

}  // namespace common
