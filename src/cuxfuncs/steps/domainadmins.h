// The administrators installed in the selected crypto units: gathered from
// each unit's administrator list and certificates, and shown grouped by service
// instance. The removal command offers them by the ADMIN NUM of this listing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/domains.h"
#include "sdk/result.h"
#include "sdk/run.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

// One installed administrator as found in one crypto unit; the same
// administrator in three units gives three records.
struct AdminInfo {
    common::DomainEntry Domain;
    std::string Name;  // the certificate issuer's common name, trimmed
    std::string Ski;   // lower-case hexadecimal of the certificate's identifier
};

// The administrators of one crypto unit in the unit's own order.
[[nodiscard]] sdk::Result<std::vector<AdminInfo>> GatherUnitAdmins(const sdk::CommandRun& run,
                                                                   const common::DomainEntry& de);

// Gathers the administrators of `domains` by service instance (identifiers in
// ascending byte order, units in selection order within each), then prints one
// table per instance. With `listOnly` the columns are those of the listing;
// otherwise an ADMIN NUM column counts across instances, so that ADMIN NUM n is
// element n of the result. A failed query is returned before anything is printed.
[[nodiscard]] sdk::Result<std::vector<AdminInfo>> listDomainAdmins(
    const sdk::CommandRun& run, sdk::UI& ui, const std::vector<common::DomainEntry>& domains,
    bool listOnly);

// The SUBJECT KEY IDENTIFIER cell: the first 30 hexadecimal digits and "...".
// A shorter identifier (never made by this tool) is shown whole before "...".
std::string SkiCell(std::string_view skiHex);

}  // namespace cuxfuncs
