/*
 * Builds the administrator certificate of a signature key, which is either unsealed from its key
 * file or held on a token. Both entry points take the name from the file's fields and then branch
 * on the key type. RSA keys of either origin end in rsaCertificate and differ only in the signing
 * function handed to it, while P-521 keys go to CreateAdminCertP521EC. The first step that fails
 * ends the work, and its error is returned unchanged.
 */
#include "cuxfuncs/steps/adminkeys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <functional>

#include "common/sigkeyfile.h"
#include "common/signer.h"
#include "common/tokenkeys.h"
#include "qx40cmds/adminCertECP521.h"
#include "qx40cmds/adminCertRSA2048.h"
#include "sdk/ossl.h"

namespace cuxfuncs {

namespace {

// 00 followed by the modulus without leading zeros: 257 bytes for a 2048-bit
// key, which is the only size the certificate holds.
sdk::Result<sdk::Bytes> modulusField(const EVP_PKEY* rsaKey) {
    BIGNUM* raw = nullptr;
    // With a null pointer passed in, OpenSSL allocates the number and the caller must free it,
    // which is why it goes straight into a BignumPtr.
    if (EVP_PKEY_get_bn_param(rsaKey, OSSL_PKEY_PARAM_RSA_N, &raw) != 1) {
        return sdk::OpensslError("Could not read the RSA modulus.");
    }
    const sdk::BignumPtr n{raw};
    // BN_num_bytes leaves out leading zeros, so a 2048-bit modulus gives 256. The field is then
    // 257 bytes long: offset 0 keeps its 00 and the modulus fills offsets 1 to 256.
    sdk::Bytes field(1 + static_cast<std::size_t>(BN_num_bytes(n.get())), 0x00);
    BN_bn2bin(n.get(), field.data() + 1);
    return field;
}

}  // namespace

// The RSA certificate of a public key whose private half `sign` signs with.
sdk::Result<sdk::Bytes> rsaCertificate(
    const EVP_PKEY* publicKey, std::string_view adminName,
    const std::function<sdk::Result<sdk::Bytes>(sdk::ByteView)>& sign) {
    auto modulus = modulusField(publicKey);
    if (!modulus) return modulus.error();
    qx40cmds::CertificateRSA2048 cert;
    cert.Initialize();
    if (sdk::Status st = cert.SetAdminName(adminName); !st) return st.error();
    if (sdk::Status st = cert.SetPublicKey(*modulus); !st) return st.error();
    // The name and public key are set before this step, in which the certificate obtains its
    // signature through the callback.
    if (sdk::Status st = cert.SetSignature(sign); !st) return st.error();
    return cert.Encode();
}

sdk::Result<sdk::Bytes> process2048RSAKey(const sdk::SecureBytes& pemBytes,
                                          std::string_view savedSKI, std::string_view adminName) {
    auto key = common::PrivateKeyFromPEM(pemBytes, common::SigKeyType::RSA2048, savedSKI);
    if (!key) return key.error();
    EVP_PKEY* rsaKey = key->get();
    // The lambda borrows the raw pointer. That holds because `key` owns it until this function
    // returns, and the certificate that uses the lambda is local to rsaCertificate.
    return rsaCertificate(rsaKey, adminName, [rsaKey](sdk::ByteView body) {
        return common::Signature256(body, rsaKey);
    });
}

sdk::Result<sdk::Bytes> processP521ECKey(const sdk::SecureBytes& pemBytes,
                                         std::string_view savedSKI, std::string_view adminName) {
    auto key = common::PrivateKeyFromPEM(pemBytes, common::SigKeyType::P521EC, savedSKI);
    if (!key) return key.error();
    // No signing function is passed, since this key includes its private half. The token path
    // hands over a public key and therefore must supply one.
    return qx40cmds::CreateAdminCertP521EC(key->get(), adminName);
}

sdk::Result<sdk::Bytes> AdminCertificateFromKeyFile(const std::string& fileName,
                                                    const common::KeyFileFields& fields,
                                                    const sdk::Secret& password) {
    // Unsealing comes first, so a wrong password ends the command before any certificate work
    // starts.
    auto pem = common::UnsealSigKey(fileName, fields, password);
    if (!pem) return pem.error();
    const std::string ski = common::FieldOrEmpty(fields, "ski");
    const std::string name = common::FieldOrEmpty(fields, "name");
    // Any type other than P521EC takes the RSA path below.
    if (common::SigKeyTypeOf(fields) == common::SigKeyType::P521EC) {
        return processP521ECKey(*pem, ski, name);
    }
    return process2048RSAKey(*pem, ski, name);
}

sdk::Result<sdk::Bytes> AdminCertificateFromTokenKey(sdk::PasswordSource& secrets,
                                                     const std::string& fileName,
                                                     const common::KeyFileFields& fields) {
    auto key = common::OpenTokenKeyFile(secrets, fileName, fields);
    if (!key) return key.error();
    const std::string name = common::FieldOrEmpty(fields, "name");
    // Captures the open key by reference, so `key` has to stay alive until the certificate is
    // finished. Both calls below finish before it goes out of scope.
    const auto sign = [&key](sdk::ByteView body) { return key->Sign(body); };
    // The type is taken from the opened key, not from the file's fields as in
    // AdminCertificateFromKeyFile.
    if (key->type() == common::SigKeyType::P521EC) {
        return qx40cmds::CreateAdminCertP521EC(key->publicKey(), name, sign);
    }
    return rsaCertificate(key->publicKey(), name, sign);
}

}  // namespace cuxfuncs
