// The administrator certificate for a P-521 signature key: a fixed 409-byte
// body in which only the name, the public point and its identifier vary.
#pragma once

#include <openssl/evp.h>

#include <functional>
#include <string_view>

#include "sdk/bytes.h"
#include "sdk/result.h"

namespace qx40cmds {

// Self-signed with `ecKey` (a P-521 private key); the name may be at most 30 bytes.
[[nodiscard]] sdk::Result<sdk::Bytes> CreateAdminCertP521EC(EVP_PKEY* ecKey,
                                                            std::string_view adminName);

// The same for a key whose private half signs elsewhere (on a token): the
// certificate carries `publicKey`, and `sign` gives the DER (r, s) of ECDSA
// over the SHA-512 digest of the bytes it is handed, as SignP521SHA512 does.
using P521Signer = std::function<sdk::Result<sdk::Bytes>(sdk::ByteView data)>;
[[nodiscard]] sdk::Result<sdk::Bytes> CreateAdminCertP521EC(const EVP_PKEY* publicKey,
                                                            std::string_view adminName,
                                                            const P521Signer& sign);

}  // namespace qx40cmds
