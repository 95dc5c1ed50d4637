// Walks a second-layout OA certificate chain up to one of the two trusted root
// keys. Wired up like VerifyCertificate (see verifyCertificate.h); the end of the
// chain is the module's refusal with return code 96 and reason code 60.
#pragma once

#include <cstdint>

#include "qx40cmds/oa2CertificateX.h"
#include "qx40cmds/trustAnchors.h"
#include "qx40cmds/verifyCertificate.h"
#include "sdk/result.h"

namespace qx40cmds {

[[nodiscard]] sdk::Status VerifyOA2Certificate(const DeviceCertificateFetcher& fetch,
                                               std::uint32_t certIndex,
                                               const OA2CertificateX& aCertificate,
                                               const TrustAnchors& anchors = BuiltInTrustAnchors());

}  // namespace qx40cmds
