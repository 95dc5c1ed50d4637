#include "qx40cmds/verifyOA2Certificate.h"

#include "qx40cmds/oaSignature.h"

namespace qx40cmds {

// The module's refusal of a certificate index beyond its chain.
static constexpr std::uint64_t kNoSuchCertificate = 96;
static constexpr std::uint64_t kEndOfChainReason = 60;

// A loop rather than recursion: the chain's length (up to kMaxOAChainLength) is the
// module's to decide.
sdk::Status VerifyOA2Certificate(const DeviceCertificateFetcher& fetch, std::uint32_t certIndex,
                                 const OA2CertificateX& aCertificate, const TrustAnchors& anchors) {
    OA2CertificateX cert = aCertificate;
    std::uint32_t length = 1;
    for (std::uint32_t index = certIndex;; ++index) {
        // The record holds copies, which are always present, so plain equality is
        // the same test as comparing two present byte strings.
        if (cert.MetaDataSubjectSKI == cert.MetaDataSignerSKI) {
            return sdk::Error("Self-signed OA certificates are not allowed");
        }

        sdk::Result<sdk::Bytes> parentBytes = fetch(index + 1);
        OA2CertificateX parent;
        bool signedByRoot = false;
        sdk::ByteView x, y;
        if (!parentBytes) {
            const auto& codes = parentBytes.error().codes();
            if (!codes || codes->returnCode != kNoSuchCertificate ||
                codes->reasonCode != kEndOfChainReason) {
                return parentBytes.error();
            }
            const OA2RootKey* root = nullptr;
            for (const OA2RootKey& candidate : anchors.OA2Roots) {
                if (cert.MetaDataSignerSKI == candidate.SKI) {
                    root = &candidate;
                    break;
                }
            }
            if (!root) return sdk::Error("Unrecognized Orvan root key in OA certificate chain.");
            signedByRoot = true;
            x = root->X;
            y = root->Y;
        } else {
            if (++length > kMaxOAChainLength) return sdk::Error(kOAChainTooLong);
            if (sdk::Status st = parent.Init(*parentBytes); !st) return st;
            if (cert.MetaDataSignerSKI != parent.MetaDataSubjectSKI) {
                return sdk::Error("Incorrect parent certificate fetched in OA certificate chain.");
            }
            x = parent.SpkiXCoordinate;
            y = parent.SpkiYCoordinate;
        }
        if (!VerifyOASignature(cert.Body, cert.SignerInfoR, cert.SignerInfoS, x, y)) {
            return sdk::Error("Invalid signature in OA certificate");
        }
        if (signedByRoot) return {};
        cert = std::move(parent);
    }
}

}  // namespace qx40cmds
