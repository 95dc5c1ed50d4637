// The signature threshold display: both thresholds of crypto units, one table
// per run of units of the same service instance.
#pragma once

#include <vector>

#include "common/domains.h"
#include "qx40cmds/queryDomainAttributes.h"
#include "sdk/result.h"
#include "sdk/run.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

// Prints "SIGNATURE THRESHOLDS", the tables and the imprint-mode note. A failing
// query ends the display at once (tables not yet printed stay unprinted) and is
// returned for the caller to report.
[[nodiscard]] sdk::Status displayThresholds(sdk::UI& ui, const sdk::CommandRun& run,
                                            const std::vector<common::DomainEntry>& domains);
// The same display, also returning the attributes read, in the order of `domains`.
[[nodiscard]] sdk::Result<std::vector<qx40cmds::DomainAttributes>> readAndDisplayThresholds(
    sdk::UI& ui, const sdk::CommandRun& run, const std::vector<common::DomainEntry>& domains);

}  // namespace cuxfuncs
