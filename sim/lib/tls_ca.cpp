/*
 * Builds a two-level certificate chain in memory with OpenSSL and writes it out as PEM files.
 * WriteTestTlsFiles finishes the self-signed authority before it starts on the server certificate,
 * because the second takes its issuer name and authority key identifier from the first. Both
 * certificates take the same path: newCertificate for the basic fields, then the issuer name,
 * addExtension for each extension, and X509_sign last, since the signature covers all of these.
 * Writing starts only when every PEM text exists, so an OpenSSL failure leaves the folder
 * untouched. The authority's private key is never written and is freed on return.
 */
#include "lib/tls_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "sdk/files.h"
#include "sdk/ossl.h"
#include "sdk/secure.h"

namespace sim {
namespace {

using BioPtr = std::unique_ptr<BIO, sdk::FreeWith<&BIO_free_all>>;
using X509ExtPtr = std::unique_ptr<X509_EXTENSION, sdk::FreeWith<&X509_EXTENSION_free>>;

// Long enough for a day of simulator use; the files are remade on every start.
constexpr long kValiditySeconds = 30L * 24 * 60 * 60;
// Clocks of a client and a server started a moment apart may differ slightly.
constexpr long kBackdateSeconds = 60L * 60;

sdk::Result<sdk::EvpPkeyPtr> newKey() {
    sdk::EvpPkeyPtr key{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")};
    if (!key) return sdk::OpensslError("Could not make a key for the test certificates.");
    return key;
}

// OpenSSL computes some values from the certificates in the context: "hash" digests the public key
// of `cert`, and "keyid:always" copies the subject key identifier of `issuer`. So `cert` must
// already have its public key, and `issuer` its own identifier. For a self-signed certificate both
// arguments are the same object.
sdk::Status addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // No configuration database stands behind the values, so each must be complete in itself and
    // cannot refer to a named section.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509ExtPtr ext{X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value)};
    // X509_add_ext stores a copy, so `ext` still owns its object and frees it on return. The -1
    // appends, which keeps the extensions in the order of the calls.
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
        return sdk::OpensslError(std::string("Could not add the extension ") + OBJ_nid2sn(nid) +
                                 " to a test certificate.");
    }
    return {};
}

// Fills in everything but the extensions and the signature.
sdk::Result<sdk::X509Ptr> newCertificate(const char* commonName, EVP_PKEY* key) {
    sdk::X509Ptr cert{X509_new()};
    if (!cert) return sdk::OpensslError("Could not make a test certificate.");
    // A random serial keeps certificates of different runs apart in client caches.
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) {
        return sdk::OpensslError("Could not draw a certificate serial number.");
    }
    // With the top bit clear, the DER integer also needs no leading zero byte and fits in 16
    // bytes: a first byte of 0xf3 becomes 0x73.
    serial[0] &= 0x7f;  // serials are positive
    sdk::BignumPtr bn{BN_bin2bn(serial, sizeof serial, nullptr)};
    // This points into the certificate, which keeps ownership: entries added to it land in the
    // subject directly, and it must not be freed here.
    X509_NAME* name = X509_get_subject_name(cert.get());
    // The validity runs from 3,600 seconds before now to 2,592,000 seconds after it. The issuer
    // stays empty, so the caller has to set it before signing. The certificate takes its own
    // reference to the key, and the caller keeps its own.
    if (!bn || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
        !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) ||
        !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kBackdateSeconds) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                   0) != 1 ||
        X509_set_pubkey(cert.get(), key) != 1) {
        return sdk::OpensslError("Could not fill in a test certificate.");
    }
    return cert;
}

sdk::Result<std::string> certificatePem(X509* cert) {
    BioPtr bio{BIO_new(BIO_s_mem())};
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
        return sdk::OpensslError("Could not encode a test certificate.");
    }
    // The buffer belongs to the BIO and has no terminating zero, so the text is copied by length
    // before the BIO is freed.
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
}

// Null cipher and passphrase arguments give an unencrypted PEM, which a server can load without a
// prompt. The secure-memory BIO and the SecureBytes result keep the key text out of an ordinary
// string.
sdk::Result<sdk::SecureBytes> privateKeyPem(EVP_PKEY* key) {
    BioPtr bio{BIO_new(BIO_s_secmem())};
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return sdk::OpensslError("Could not encode the test server's key.");
    }
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return sdk::SecureBytes(data, data + len);
}

}  // namespace

sdk::Result<TlsFiles> WriteTestTlsFiles(const std::string& folder) {
    auto caKey = newKey();
    if (!caKey) return caKey.error();
    auto serverKey = newKey();
    if (!serverKey) return serverKey.error();

    auto ca = newCertificate("cux local test authority", caKey->get());
    if (!ca) return ca.error();
    X509* caCert = ca->get();
    // Issuer equal to subject is what marks this certificate as a root.
    if (X509_set_issuer_name(caCert, X509_get_subject_name(caCert)) != 1) {
        return sdk::OpensslError("Could not fill in the test authority's certificate.");
    }
    // Extensions as a strict verifier expects them of a root: CA flag, key
    // usage, and a key identifier that the server certificate can point at.
    for (const auto& [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                                     std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"},
                                     std::pair{NID_subject_key_identifier, "hash"},
                                     std::pair{NID_authority_key_identifier, "keyid:always"}}) {
        // The order of the list matters: "keyid:always" looks up the subject key identifier in the
        // issuer, here this same certificate, and fails if that has not been added yet. The path
        // length of 0 lets this authority sign server certificates but no further authorities.
        if (sdk::Status st = addExtension(caCert, caCert, nid, value); !st) return st.error();
    }
    // X509_sign returns the signature's length, so 0 is the failure value.
    if (X509_sign(caCert, caKey->get(), EVP_sha256()) == 0) {
        return sdk::OpensslError("Could not sign the test authority's certificate.");
    }

    auto server = newCertificate("localhost", serverKey->get());
    if (!server) return server.error();
    X509* serverCert = server->get();
    if (X509_set_issuer_name(serverCert, X509_get_subject_name(caCert)) != 1) {
        return sdk::OpensslError("Could not fill in the test server's certificate.");
    }
    // Clients check the name they dialled against the SANs only, never the CN.
    for (const auto& [nid, value] :
         {std::pair{NID_basic_constraints, "critical,CA:FALSE"},
          std::pair{NID_key_usage, "critical,digitalSignature"},
          std::pair{NID_ext_key_usage, "serverAuth"},
          std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1"},
          std::pair{NID_subject_key_identifier, "hash"},
          std::pair{NID_authority_key_identifier, "keyid:always"}}) {
        // With the authority as issuer, "keyid:always" now copies the authority's identifier,
        // while "hash" still describes the server's own key.
        if (sdk::Status st = addExtension(serverCert, caCert, nid, value); !st) return st.error();
    }
    // Signed with the authority's key, not the server's own; that is what links the two
    // certificates.
    if (X509_sign(serverCert, caKey->get(), EVP_sha256()) == 0) {
        return sdk::OpensslError("Could not sign the test server's certificate.");
    }

    auto caPem = certificatePem(caCert);
    if (!caPem) return caPem.error();
    auto serverPem = certificatePem(serverCert);
    if (!serverPem) return serverPem.error();
    auto keyPem = privateKeyPem(serverKey->get());
    if (!keyPem) return keyPem.error();

    TlsFiles files{folder + "/ca.pem", folder + "/server.pem", folder + "/server-key.pem"};
    if (sdk::Status st = sdk::WriteFileAtomic(files.caCert, *caPem, 0644); !st) return st.error();
    if (sdk::Status st = sdk::WriteFileAtomic(files.serverCert, *serverPem, 0644); !st) {
        return st.error();
    }
    if (sdk::Status st = sdk::WriteFileAtomic(files.serverKey, sdk::ByteView(*keyPem), 0600); !st) {
        return st.error();
    }
    return files;
}

}  // namespace sim
