// The administrator certificate for a P-521 signature key: a fixed 409-byte
// body in which only the name, the public point and its identifier vary.
#pragma once

#include <openssl/evp.h>

#include <string_view>

#include "sdk/bytes.h"
#include "sdk/result.h"

namespace qx40cmds {

// Self-signed with `ecKey` (a P-521 private key); the name may be at most 30 bytes.
[[nodiscard]] sdk::Result<sdk::Bytes> CreateAdminCertP521EC(EVP_PKEY* ecKey,
                                                            std::string_view adminName);

}  // namespace qx40cmds
