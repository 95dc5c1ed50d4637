// Signature key files (*.sigkey) and the two files that go with them: SIGKEYS,
// the KEYNUM numbering of the last listing, and SELECTED, the current signature
// keys.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/keyfiles.h"
#include "sdk/ossl.h"
#include "sdk/result.h"
#include "sdk/secure.h"

namespace common {

inline constexpr std::string_view kSigKeySuffix = ".sigkey";
inline constexpr const char* kSigKeysFileName = "SIGKEYS";
inline constexpr const char* kSelectedFileName = "SELECTED";
// "keyType" of a P-521 key; any other value, or none, means an RSA key.
inline constexpr const char* kP521KeyType = "p521ec";

// Listing rules: "name" 1 to 30 bytes, "ski" and "seaSalt" 64 characters,
// "enckey" more than 512 characters. "keyType" is not examined.
bool IsValidSigKeyFile(const KeyFileFields& fields);

// The *.sigkey names in the current folder, in ascending byte order.
[[nodiscard]] sdk::Result<std::vector<std::string>> ListSigKeyFiles();
[[nodiscard]] sdk::Result<std::string> find_fn_sigkey();

// Generates a P-521 key and returns the content of its key file: the key, as a
// SEC 1 structure in a "PRIVATE KEY" PEM block, sealed under `password`.
[[nodiscard]] sdk::Result<std::string> NewP521SigKeyFile(const std::string& name,
                                                         const sdk::Secret& password);

// Opens the private key of a signature key file with `password` and checks it
// against the stored "ski". Errors, in the order they are checked:
//   "Invalid password."                       the envelope does not open;
//   "PEM decode of signature key failed."     no "PRIVATE KEY" PEM block;
//   the parser's text                         the block is not the key "keyType" says;
//   "Miscompare on saved and calculated Subject Key Identifier."
// A bad "seaSalt" or "enckey" gives an error naming `fileName`.
[[nodiscard]] sdk::Result<sdk::EvpPkeyPtr> OpenSigKey(const std::string& fileName,
                                                      const KeyFileFields& fields,
                                                      const sdk::Secret& password);
// The same, reading the file first.
[[nodiscard]] sdk::Result<sdk::EvpPkeyPtr> OpenSigKeyFile(const std::string& fileName,
                                                          const sdk::Secret& password);

// SELECTED: key file name -> true.
struct SelectedFile {
    enum class State { Absent, Invalid, Parsed };
    State state = State::Absent;  // Absent also when it cannot be read
    std::map<std::string, bool> keys;
    std::string problem;  // why it is Invalid
};
SelectedFile ReadSelected();
[[nodiscard]] sdk::Status WriteSelected(const std::map<std::string, bool>& keys);

}  // namespace common
