// The administrator certificate of a signature key kept on this workstation,
// built from the key's unsealed PEM text, for installing the administrator in
// crypto units.
#pragma once

#include <string>
#include <string_view>

#include "common/keyfiles.h"
#include "sdk/bytes.h"
#include "sdk/passwords.h"
#include "sdk/result.h"
#include "sdk/secure.h"

namespace cuxfuncs {

// `pemBytes` is the unsealed key, `savedSKI` the file's "ski" and `adminName`
// its "name". The key must match `savedSKI` ("Miscompare on saved and
// calculated Subject Key Identifier." otherwise). Each returns the DER
// certificate.
[[nodiscard]] sdk::Result<sdk::Bytes> process2048RSAKey(const sdk::SecureBytes& pemBytes,
                                                        std::string_view savedSKI,
                                                        std::string_view adminName);
[[nodiscard]] sdk::Result<sdk::Bytes> processP521ECKey(const sdk::SecureBytes& pemBytes,
                                                       std::string_view savedSKI,
                                                       std::string_view adminName);

// Opens the key file `fileName` (its members `fields`) with `password` and builds
// the certificate its "keyType" calls for. "Invalid password." when the file
// does not open.
[[nodiscard]] sdk::Result<sdk::Bytes> AdminCertificateFromKeyFile(
    const std::string& fileName, const common::KeyFileFields& fields, const sdk::Secret& password);

// The certificate of a key held on a token (common/tokenkeys.h), signed there:
// the token's PIN is asked through `secrets` unless this run has logged in to
// it already.
[[nodiscard]] sdk::Result<sdk::Bytes> AdminCertificateFromTokenKey(
    sdk::PasswordSource& secrets, const std::string& fileName, const common::KeyFileFields& fields);

}  // namespace cuxfuncs
