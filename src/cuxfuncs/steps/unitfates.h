// A command over the selected crypto units: each unit in turn, the first
// failure ends it, and the units done keep their change. The run's journal
// (CUX_JOURNAL) lists each unit's fate in its result line, and a person
// watching on a terminal sees each unit as it is done.
#pragma once

#include <functional>
#include <vector>

#include "common/domains.h"
#include "common/journal.h"
#include "sdk/result.h"
#include "sdk/run.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

// Runs `act` on each unit in order and stops at the first failure, which it
// returns. The fates go to the journal: changed up to the failure, failed,
// and not tried after it. Over several units, each unit done is one progress
// line on `ui` ("Crypto unit 3 done (2 of 3)."), which only a terminal shows.
[[nodiscard]] sdk::Status ForEachUnit(
    const sdk::CommandRun& run, sdk::UI& ui, const std::vector<common::DomainEntry>& units,
    const std::function<sdk::Status(std::size_t index, const common::DomainEntry& unit)>& act);

// The same for a command that may find a unit already as asked: `act` says
// whether it changed the unit (Changed) or left it as it was (Unchanged).
[[nodiscard]] sdk::Status ForEachUnitWithFate(
    const sdk::CommandRun& run, sdk::UI& ui, const std::vector<common::DomainEntry>& units,
    const std::function<sdk::Result<common::UnitFate>(std::size_t index,
                                                      const common::DomainEntry& unit)>& act);

}  // namespace cuxfuncs
