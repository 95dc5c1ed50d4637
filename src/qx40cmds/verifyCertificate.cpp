#include "qx40cmds/verifyCertificate.h"

#include "qx40cmds/oaSignature.h"

namespace qx40cmds {

// The module's refusal of a certificate index beyond its chain.
static constexpr std::uint64_t kNoSuchCertificate = 96;
// A first-layout certificate that the root key signed names itself with this
// name type and a non-zero index.
static constexpr std::uint16_t kRootSignedNameType = 0x9000;

static sdk::Status checkKeyType(const OACertificateX& cert) {
    if (cert.HeaderTData != 1) return sdk::Error("Invalid OA certificate");
    if (cert.BodyTPublic == 0) {
        return sdk::Error("The plug-in does not support OA certificates with an RSA public key");
    }
    if (cert.BodyTPublic != 2) return sdk::Error("Unrecognized OA certificate key type");
    return {};
}

// A loop rather than recursion: the chain's length (up to kMaxOAChainLength) is the
// module's to decide, and each step costs one answer from it, so the walk should
// not cost stack as well.
static sdk::Status walk(const DeviceCertificateFetcher& fetch, std::uint32_t index,
                        OACertificateX cert, const TrustAnchors& anchors, bool checkFirst) {
    std::uint32_t length = 1;
    for (bool check = checkFirst;; check = true) {
        if (check) {
            if (sdk::Status st = checkKeyType(cert); !st) return st;
        }
        // The record holds copies, which are always present, so plain equality is
        // the same test as comparing two present byte strings.
        if (cert.BodyCkoName == cert.BodyParentName) {
            return sdk::Error("Self-signed OA certificates are not allowed");
        }

        sdk::Result<sdk::Bytes> parentBytes = fetch(index + 1);
        OACertificateX parent;
        bool signedByRoot = false;
        sdk::ByteView x, y;
        if (!parentBytes) {
            const auto& codes = parentBytes.error().codes();
            const bool endOfChain = codes && codes->returnCode == kNoSuchCertificate &&
                                    cert.BodyCkoNameNameType == kRootSignedNameType &&
                                    cert.BodyCkoNameIndex != 0;
            if (!endOfChain) return parentBytes.error();
            signedByRoot = true;
            x = anchors.OA1RootX;
            y = anchors.OA1RootY;
        } else {
            if (++length > kMaxOAChainLength) return sdk::Error(kOAChainTooLong);
            if (sdk::Status st = parent.Init(*parentBytes); !st) return st;
            if (parent.ECCCurveType != 0 || parent.ECCCurveSize != 521) {
                return sdk::Error("Unsupported ECC curve type or size in OA certificate");
            }
            x = parent.ECCPublicKeyX;
            y = parent.ECCPublicKeyY;
        }
        if (!VerifyOASignature(cert.Body, cert.ECCSignatureR, cert.ECCSignatureS, x, y)) {
            return sdk::Error("Invalid signature in OA certificate");
        }
        if (signedByRoot) return {};
        cert = std::move(parent);
        ++index;
    }
}

sdk::Status VerifyCertificate(const DeviceCertificateFetcher& fetch, std::uint32_t certIndex,
                              const OACertificateX& aCertificate, const TrustAnchors& anchors) {
    return walk(fetch, certIndex, aCertificate, anchors, true);
}

sdk::Status verifyECCCertificate(const DeviceCertificateFetcher& fetch, std::uint32_t certIndex,
                                 const OACertificateX& aCertificate, const TrustAnchors& anchors) {
    return walk(fetch, certIndex, aCertificate, anchors, false);
}

}  // namespace qx40cmds
