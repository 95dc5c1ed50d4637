// The control-point query: the domain's control points as a bit string.
#pragma once

#include <cstdint>
#include <string>

#include "common/domains.h"
#include "sdk/bytes.h"
#include "sdk/result.h"
#include "sdk/run.h"

namespace qx40cmds {

// Shown under the heading "XCP_CPB_BTC".
inline constexpr std::uint32_t XCP_CPB_BTC = 66;

std::string QueryDomainControlPointsReq(int cryptoModuleIndex, std::uint32_t domainIndex);

// Bits count from the most significant bit of the first byte; a control point
// past the end of the output is not set.
bool ControlPointIsSet(sdk::ByteView controlPoints, std::uint32_t n);

[[nodiscard]] sdk::Result<sdk::Bytes> QueryDomainControlPoints(const sdk::CommandRun& run,
                                                               const common::DomainEntry& de);

}  // namespace qx40cmds
