#include "qx40cmds/oaSignature.h"

#include "common/p521.h"
#include "sdk/ossl.h"

namespace qx40cmds {

bool VerifyOASignature(sdk::ByteView body, sdk::ByteView r, sdk::ByteView s, sdk::ByteView x,
                       sdk::ByteView y) {
    sdk::EvpPkeyPtr key;
    if (x.size() == common::kP521CoordinateLength && y.size() == common::kP521CoordinateLength) {
        sdk::Bytes point{0x04};
        point.insert(point.end(), x.begin(), x.end());
        point.insert(point.end(), y.begin(), y.end());
        key = common::P521PublicKey(point);
    }
    // A certificate without r or s carries no signature at all.
    const sdk::Bytes der =
        (r.empty() || s.empty()) ? sdk::Bytes{} : common::EcdsaSignatureDer(r, s);
    sdk::EvpMdCtxPtr md{EVP_MD_CTX_new()};
    const bool ok =
        key && !der.empty() && md &&
        EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha512(), nullptr, key.get()) == 1 &&
        EVP_DigestVerify(md.get(), der.data(), der.size(), body.data(), body.size()) == 1;
    // A bad key or signature leaves entries that must not be blamed on a later call.
    sdk::ClearOpensslErrors();
    return ok;
}

}  // namespace qx40cmds
