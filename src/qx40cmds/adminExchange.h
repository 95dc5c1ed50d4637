// One administrative exchange with a crypto unit: the request text goes out
// through the service, and what comes back is the module's answer block, but
// only after the module's signature and both of its return codes have been
// checked. Queries and signed commands alike are a request plus this call.
#pragma once

#include <string>

#include "common/domains.h"
#include "qx40cmds/adminRecords.h"
#include "sdk/context.h"
#include "sdk/result.h"

namespace qx40cmds {

// Errors of sending come back unchanged; failures the module reports are
// VerbErrors whose codes survive (256 on adding an administrator means it is
// installed already).
[[nodiscard]] sdk::Result<AdminRspBlk> ExchangeAdmin(sdk::PluginContext& ctx,
                                                     const common::DomainEntry& de,
                                                     const std::string& htpRequest);

}  // namespace qx40cmds
