// The domain-attribute query: signature thresholds, permissions and modes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/domains.h"
#include "qx40cmds/adminRecords.h"
#include "sdk/bytes.h"
#include "sdk/result.h"
#include "sdk/run.h"

namespace qx40cmds {

struct DomainAttributes {
    std::uint32_t SignatureThreshold = 999;
    std::uint32_t RevocationSignatureThreshold = 999;
    std::uint32_t Permissions = 0;
    std::uint32_t OperationalMode = 0;
    std::uint32_t StandardsCompliance = 0;
};

std::string QueryDomainAttributesReq(int cryptoModuleIndex, std::uint32_t domainIndex);

// Reads the attribute output: 8-byte entries (index, value), the later of two
// equal indices winning, a trailing piece shorter than 8 bytes ignored.
DomainAttributes ReadDomainAttributes(sdk::ByteView cmdOutput);

struct DomainAttributesRsp {
    DomainAttributes Attributes;
    // The module's domain and module identifiers and transaction counter, which
    // the signed commands build on, and its serial number for the listing.
    AdminRspBlk Block;
};

[[nodiscard]] sdk::Result<DomainAttributesRsp> QueryDomainAttributes(const sdk::CommandRun& run,
                                                                     const common::DomainEntry& de);

}  // namespace qx40cmds
