// Setting a crypto unit's attributes (thresholds, permissions, mode), adding
// control points, and zeroizing it.
#pragma once

#include <string>
#include <vector>

#include "common/domains.h"
#include "qx40cmds/queryDomainAttributes.h"
#include "sdk/bytes.h"
#include "sdk/passwords.h"
#include "sdk/result.h"
#include "sdk/run.h"

namespace qx40cmds {

// 32 bytes: the pairs (1, SignatureThreshold), (2, RevocationSignatureThreshold),
// (3, Permissions), (4, OperationalMode), each a 4-byte big-endian index and
// value. StandardsCompliance is not sent: the module sets it on its own.
sdk::Bytes SetDomainAttributesInput(const DomainAttributes& newAttributes);

[[nodiscard]] sdk::Result<std::string> SetDomainAttributesReq(
    const sdk::CommandRun& run, sdk::PasswordSource& secrets, const common::DomainEntry& de,
    const DomainAttributes& newAttributes, const std::vector<std::string>& skfiles);
[[nodiscard]] sdk::Status SetDomainAttributes(const sdk::CommandRun& run,
                                              sdk::PasswordSource& secrets,
                                              const common::DomainEntry& de,
                                              const DomainAttributes& newAttributes,
                                              const std::vector<std::string>& skfiles);

// `cpsToSet` is the control-point bit string to add (bit layout of
// queryDomainControlPoints.h), sent unchanged; the module only ever adds bits.
[[nodiscard]] sdk::Result<std::string> AddDomainControlPointsReq(
    const sdk::CommandRun& run, sdk::PasswordSource& secrets, const common::DomainEntry& de,
    sdk::ByteView cpsToSet, const std::vector<std::string>& skfiles);
[[nodiscard]] sdk::Status AddDomainControlPoints(const sdk::CommandRun& run,
                                                 sdk::PasswordSource& secrets,
                                                 const common::DomainEntry& de,
                                                 sdk::ByteView cpsToSet,
                                                 const std::vector<std::string>& skfiles);

// No input.
[[nodiscard]] sdk::Result<std::string> ZeroizeDomainReq(const sdk::CommandRun& run,
                                                        sdk::PasswordSource& secrets,
                                                        const common::DomainEntry& de,
                                                        const std::vector<std::string>& skfiles);
[[nodiscard]] sdk::Status ZeroizeDomain(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                                        const common::DomainEntry& de,
                                        const std::vector<std::string>& skfiles);

}  // namespace qx40cmds
