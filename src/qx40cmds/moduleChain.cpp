/*
 * Picks the parser by a certificate's first byte, fills a local record with Init, and turns it
 * into either the key's hex text or the outcome of the walk up its chain. Init's error is returned
 * before a field is used.
 */
#include "qx40cmds/moduleChain.h"

#include "qx40cmds/oa2CertificateX.h"
#include "qx40cmds/oaCertificateX.h"
#include "qx40cmds/verifyOA2Certificate.h"

namespace qx40cmds {

namespace {

// The second layout announces itself in its first byte.
bool isOA2(sdk::ByteView cert) {
    // An empty view falls to the first layout, whose Init then rejects it as too short.
    return !cert.empty() && cert[0] == OA2_CERTIFICATE_MAGIC;
}

}  // namespace

sdk::Result<std::string> ModuleCertificateKey(sdk::ByteView cert) {
    if (isOA2(cert)) {
        OA2CertificateX c;
        if (sdk::Status st = c.Init(cert); !st) return st.error();
        return sdk::HexLower(c.SpkiPublicKey);
    }
    OACertificateX c;
    if (sdk::Status st = c.Init(cert); !st) return st.error();
    // PublicKey is the whole key section with its leading fields, not the bare point in
    // ECCPublicKeyQ.
    return sdk::HexLower(c.PublicKey);
}

sdk::Result<sdk::Status> VerifyModuleChain(const DeviceCertificateFetcher& fetch,
                                           sdk::ByteView cert) {
    if (isOA2(cert)) {
        OA2CertificateX c;
        if (sdk::Status st = c.Init(cert); !st) return st.error();
        return VerifyOA2Certificate(fetch, 0, c);
    }
    OACertificateX c;
    if (sdk::Status st = c.Init(cert); !st) return st.error();
    return VerifyCertificate(fetch, 0, c);
}

}  // namespace qx40cmds
