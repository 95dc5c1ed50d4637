// The emulated module's own cryptography: reading administrator certificates,
// checking administrator signatures, signing answers, and the importer key.
// Certificates are read with OpenSSL's X.509 parser, not with the plug-in's
// decoder, so the two sides do not share a mistake.
#pragma once

#include <openssl/types.h>

#include "lib/module_der.h"
#include "sdk/bytes.h"
#include "sdk/result.h"
#include "sdk/secure.h"

namespace sim {

sdk::Bytes Sha256(sdk::ByteView data);

// The key identifier of an administrator certificate that the module accepts:
// a whole DER certificate with a P-521 or RSA-2048 key whose subject key
// identifier extension matches the key.
[[nodiscard]] sdk::Result<sdk::Bytes> AdminCertificateSKI(sdk::ByteView certDer);

// True when `signer` is a valid signature over `data` by the certificate's key,
// made with the algorithms this key kind signs with.
bool VerifyAdminSignature(sdk::ByteView certDer, const SignerInfoFields& signer,
                          sdk::ByteView data);

// ECDSA with SHA-512 under the module key (ModuleSigningKey's): DER SEQUENCE { r, s }.
[[nodiscard]] sdk::Result<sdk::Bytes> SignWithModuleKey(EVP_PKEY* key, sdk::ByteView data);

// A fresh RSA-2048 importer key, DER.
[[nodiscard]] sdk::Result<sdk::Bytes> GenerateImporterKey();
// Its public half as SEQUENCE { SEQUENCE { OID, NULL }, BIT STRING }, and the
// key identifier: SHA-256 over the RSA public key inside the BIT STRING.
struct ImporterPublic {
    sdk::Bytes publicKeyInfo;
    sdk::Bytes ski;
};
[[nodiscard]] sdk::Result<ImporterPublic> ImporterPublicKey(sdk::ByteView keyDer);
// PKCS #1 v1.5 decryption of one key part.
[[nodiscard]] sdk::Result<sdk::SecureBytes> ImporterDecrypt(sdk::ByteView keyDer,
                                                            sdk::ByteView ciphertext);

}  // namespace sim
