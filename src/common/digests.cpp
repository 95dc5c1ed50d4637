/*
 * Computes SHA-2 digests in one call each through OpenSSL's EVP interface.
 */
#include "common/digests.h"

#include <openssl/evp.h>

#include <new>

#include "sdk/ossl.h"

namespace common {

namespace {

sdk::Bytes digest(sdk::ByteView data, const EVP_MD* md) {
    // EVP_Digest is not told the buffer's size, so it must fit beforehand: 32 bytes for SHA-256,
    // 64 for SHA-512.
    sdk::Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 ||
        len != out.size()) {
        sdk::ClearOpensslErrors();
        throw std::bad_alloc();
    }
    return out;
}

}  // namespace

sdk::Bytes Sha256(sdk::ByteView data) {
    return digest(data, EVP_sha256());
}

sdk::Bytes Sha512(sdk::ByteView data) {
    return digest(data, EVP_sha512());
}

}  // namespace common
