// The module-information query for one domain: states and verification patterns
// of the current and the new master key registers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/domains.h"
#include "qx40cmds/queryExchange.h"
#include "sdk/bytes.h"
#include "sdk/result.h"
#include "sdk/run.h"

namespace qx40cmds {

inline constexpr std::uint32_t MK_STATUS_EMPTY = 0;
inline constexpr std::uint32_t CMK_STATUS_VALID = 1;
inline constexpr std::uint32_t NMK_STATUS_FULL_UNCOMMITTED = 2;
inline constexpr std::uint32_t NMK_STATUS_FULL_COMMITTED = 3;

struct DomainInfoRspInfo {
    sdk::Bytes CurrentMKVP;  // 32 bytes
    sdk::Bytes NewMKVP;      // 32 bytes
    std::uint32_t CurrentMKStatus = MK_STATUS_EMPTY;
    std::uint32_t NewMKStatus = MK_STATUS_EMPTY;
};

std::string QueryDomainInfoRequest(int cryptoModuleIndex, std::uint32_t domainIndex);

// The answer is not signed by the module; its XCPRsp return code is not examined.
[[nodiscard]] sdk::Result<DomainInfoRspInfo> QueryDomainInfoRsp(std::string_view theRsp);

// The unit's location is read as `reading` says (queryExchange.h).
[[nodiscard]] sdk::Result<DomainInfoRspInfo> QueryDomainInfo(
    const sdk::CommandRun& run, const common::DomainEntry& de,
    LocationReading reading = LocationReading::Strict);

}  // namespace qx40cmds
