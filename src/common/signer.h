// Signing with the administrators' keys: P-521 keys sign with ECDSA over
// SHA-512, 2048-bit RSA keys with an X9.31 block over SHA-256. Each key file is
// opened once per run: its password is asked and kept, as a Secret, by the
// run's password source until it opens the file; from then on the source keeps
// the private key instead.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "sdk/bytes.h"
#include "sdk/passwords.h"
#include "sdk/result.h"
#include "sdk/run.h"
#include "sdk/secure.h"

namespace common {

// Signs with the key in `fileName`: the one this run opened from the file as it
// is now, or opened with the password that `secrets` has or asks for; a key on
// a token (tokenkeys.h) is signed with by the token, whose PIN the run's tokens
// ask once per token. The file is read for every signature, and a file that
// changed is opened again. A password that does not unseal the file is
// forgotten again (ErrorKind::WrongPassword); one that opens a damaged file
// stays. With the run's `journal`, the key's public key goes into it once it is
// unlocked, before its first signature can be sent (none: nothing is written).
[[nodiscard]] sdk::Result<sdk::Bytes> SignWithSignatureKey(sdk::PasswordSource& secrets,
                                                           sdk::RunJournal* journal,
                                                           sdk::ByteView dataToSign,
                                                           const std::string& fileName);

// `pemBytes` is the unsealed PEM text; `savedSKI` the file's "ski" text, which
// must be the key's own identifier.
[[nodiscard]] sdk::Result<sdk::Bytes> SignWithP521ECKey(sdk::ByteView dataToSign,
                                                        const sdk::SecureBytes& pemBytes,
                                                        std::string_view savedSKI);
[[nodiscard]] sdk::Result<sdk::Bytes> SignWithRSA2048Key(sdk::ByteView dataToSign,
                                                         const sdk::SecureBytes& pemBytes,
                                                         std::string_view savedSKI);

// ECDSA over the whole 64-byte SHA-512 digest of `data`: the DER SEQUENCE {r, s}.
[[nodiscard]] sdk::Result<sdk::Bytes> SignP521SHA512(EVP_PKEY* ecKey, sdk::ByteView data);

// The raw RSA private-key operation on the X9.31 block of SHA-256(data); always
// 256 bytes, zero-padded on the left.
[[nodiscard]] sdk::Result<sdk::Bytes> Signature256(sdk::ByteView dataToSign, EVP_PKEY* rsaKey);

// 6B BB .. BB BA, `length` bytes of `data` from `offset`, 34 CC: sigbits / 8 bytes.
[[nodiscard]] sdk::Result<sdk::Bytes> PadANSIX931(sdk::ByteView data, std::size_t offset,
                                                  std::size_t length, std::size_t sigbits);

}  // namespace common
