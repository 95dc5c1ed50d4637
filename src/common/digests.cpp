#include "common/digests.h"

#include <openssl/evp.h>

namespace common {

sdk::Bytes Sha256(sdk::ByteView data) {
    sdk::Bytes out(32);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

sdk::Bytes Sha512(sdk::ByteView data) {
    sdk::Bytes out(64);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha512(), nullptr);
    return out;
}

}  // namespace common
