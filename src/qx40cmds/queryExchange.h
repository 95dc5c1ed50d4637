// The exchange every query and command shares: a request text posted to one
// crypto unit through the service, and the response text that comes back.
#pragma once

#include <cstdint>
#include <string>

#include "common/domains.h"
#include "sdk/context.h"
#include "sdk/result.h"

namespace qx40cmds {

// The two indices of the request text, from the unit's stored location. A
// damaged location is an error here, never a stop: queries run on worker
// threads too. The commands check every selected location before they start.
struct UnitIndices {
    int cryptoModuleIndex = 0;
    std::uint32_t domainIndex = 0;
};
[[nodiscard]] sdk::Result<UnitIndices> IndicesOf(const common::DomainEntry& de);

// Posts `htpRequest` to the unit and returns the HTP response text; errors of
// building or sending the request come back unchanged. For the module
// information query, whose answer is not an administrative one; every
// administrative request goes through ExchangeAdmin (adminExchange.h).
[[nodiscard]] sdk::Result<std::string> ExchangeHTP(sdk::PluginContext& ctx,
                                                   const common::DomainEntry& de,
                                                   const std::string& htpRequest);

}  // namespace qx40cmds
