// Walks a crypto module's OA certificate chain from a given certificate up to a
// trusted root key: each certificate must be signed by the key of the next one,
// and the last by a root. The parents are fetched from the module one at a time.
//
// The fetcher is the module's device-certificate query for one crypto unit. The
// listing wires it up as
//     auto fetch = [&](std::uint32_t i) { return QueryDeviceCertificate(run, de, i); };
//     Status st = VerifyCertificate(fetch, 0, cert);
// A refusal by the module must come back as an Error carrying the module's return
// and reason codes: the refusal for the index past the last certificate is what
// marks the end of the chain.
#pragma once

#include <cstdint>
#include <functional>

#include "qx40cmds/oaCertificateX.h"
#include "qx40cmds/trustAnchors.h"
#include "sdk/bytes.h"
#include "sdk/result.h"

namespace qx40cmds {

// Real chains hold a handful of certificates. The bound stops a service that
// keeps inventing parents from holding the walk (one request each) for ever.
inline constexpr std::uint32_t kMaxOAChainLength = 16;
// The refusal of a longer chain.
inline constexpr const char* kOAChainTooLong =
    "The OA certificate chain is longer than 16 certificates; it is not accepted.";

using DeviceCertificateFetcher = std::function<sdk::Result<sdk::Bytes>(std::uint32_t certIndex)>;

// First layout. `aCertificate` is the certificate of index `certIndex`.
[[nodiscard]] sdk::Status VerifyCertificate(const DeviceCertificateFetcher& fetch,
                                            std::uint32_t certIndex,
                                            const OACertificateX& aCertificate,
                                            const TrustAnchors& anchors = BuiltInTrustAnchors());

// The elliptic-curve part of VerifyCertificate, for a certificate already known
// to hold an elliptic-curve key.
[[nodiscard]] sdk::Status verifyECCCertificate(const DeviceCertificateFetcher& fetch,
                                               std::uint32_t certIndex,
                                               const OACertificateX& aCertificate,
                                               const TrustAnchors& anchors = BuiltInTrustAnchors());

}  // namespace qx40cmds
