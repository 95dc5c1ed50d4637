// The reader of a CA file: its PEM blocks, each certificate's subject read
// without decoding the rest, and a certificate decoded when a look-up names
// its subject. The input is read as the file itself, and as the DER of one
// certificate in a block of its own, so that mutations reach the DER.
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/trustroots.h"

namespace {

// Every name the seeds' certificates carry as subject or issuer.
constexpr const char* kNames[] = {"cux fuzz root", "cux fuzz server"};

void lookUp(X509_STORE* store) {
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    if (!ctx || X509_STORE_CTX_init(ctx, store, nullptr, nullptr) != 1) {
        X509_STORE_CTX_free(ctx);
        return;
    }
    for (const char* cn : kNames) {
        X509_NAME* name = X509_NAME_new();
        if (name && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                               reinterpret_cast<const unsigned char*>(cn), -1, -1,
                                               0) == 1) {
            // Twice: the second is answered from the store's cache.
            for (int i = 0; i < 2; ++i) {
                STACK_OF(X509)* certs = X509_STORE_CTX_get1_certs(ctx, name);
                sk_X509_pop_free(certs, X509_free);
            }
            X509_OBJECT_free(X509_STORE_CTX_get_obj_by_subject(ctx, X509_LU_X509, name));
        }
        X509_NAME_free(name);
    }
    X509_STORE_CTX_free(ctx);
}

std::string asPemBlock(const uint8_t* data, size_t size) {
    std::string b64(4 * ((size + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), data, static_cast<int>(size));
    b64.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t i = 0; i < b64.size(); i += 64) pem += b64.substr(i, 64) + "\n";
    return pem + "-----END CERTIFICATE-----\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (auto store = sdk::TrustedRootsFromPem(sdk::ByteView(data, size), "fuzz")) {
        lookUp(store->get());
    }
    if (size < 64 * 1024) {
        const std::string pem = asPemBlock(data, size);
        if (auto store = sdk::TrustedRootsFromPem(sdk::AsBytes(pem), "fuzz")) lookUp(store->get());
    }
    return 0;
}
