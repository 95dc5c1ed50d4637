// Signature key files (*.sigkey) and the two files that go with them: SIGKEYS,
// the KEYNUM numbering of the last listing, and SELECTED, the current signature
// keys.
#pragma once

#include <map>
#include <string>
#include <string_view>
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

// Listing rules: "name" 1 to 30 bytes and "ski" 64 characters; then a key
// kept in the file has "seaSalt" of 64 characters and "enckey" of more than
// 512, and a key on a token (a "pkcs11" member) the rules of
// IsValidTokenKeyFields (tokenkeys.h). "keyType" is not examined.
bool IsValidSigKeyFile(const KeyFileFields& fields);

// The *.sigkey names in the current folder, in ascending byte order.
[[nodiscard]] sdk::Result<std::vector<std::string>> ListSigKeyFiles();
[[nodiscard]] sdk::Result<std::string> find_fn_sigkey();

// Generates a P-521 key and returns the content of its key file: the key, as a
// SEC 1 structure in a "PRIVATE KEY" PEM block, sealed under `password`.
[[nodiscard]] sdk::Result<std::string> NewP521SigKeyFile(const std::string& name,
                                                         const sdk::Secret& password);

// The one way a signature key file is opened: sigkey-sel, signing and the
// administrator certificate all go through UnsealSigKey and PrivateKeyFromPEM,
// so one file gets one verdict everywhere.

// The two kinds of key a file can hold.
enum class SigKeyType { P521EC, RSA2048 };
// "keyType" exactly "p521ec" is a P-521 key; any other value, or none, RSA.
SigKeyType SigKeyTypeOf(const KeyFileFields& fields);

// The unsealed PEM text of a key file. "Invalid password." (WrongPassword, the
// one failure a signer forgets the password for) when the envelope does not
// open; a missing or bad "seaSalt" or "enckey" is a damaged file, named
// (KeyFileDamaged).
[[nodiscard]] sdk::Result<sdk::SecureBytes> UnsealSigKey(const std::string& fileName,
                                                         const KeyFileFields& fields,
                                                         const sdk::Secret& password);

// The private key in unsealed PEM text, which must be one "PRIVATE KEY" block
// holding the key kind's own structure (SEC 1 for P-521, PKCS #1 for RSA; a
// PKCS #8 body is refused), checked against `savedSKI` (the file's "ski").
// Errors, in order: "PEM decode of signature key failed.", the parser's text,
// "Miscompare on saved and calculated Subject Key Identifier.".
// The administrator certificate step calls this with the file's "keyType".
[[nodiscard]] sdk::Result<sdk::EvpPkeyPtr> PrivateKeyFromPEM(const sdk::SecureBytes& pem,
                                                             SigKeyType type,
                                                             std::string_view savedSKI);

// Opens the private key of a signature key file with `password` and checks it
// against the stored "ski" (UnsealSigKey, then PrivateKeyFromPEM). Errors, in
// the order they are checked:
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
