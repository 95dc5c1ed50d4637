/*
 * Queries the thresholds of the given units and prints them grouped by service instance.
 * QueryUnits may run queries in parallel but hands the results over in unit order on the calling
 * thread, so the callback can print and fill `read` without a lock.
 */
#include "cuxfuncs/steps/thresholds.h"

#include <optional>
#include <string>

#include "cuxfuncs/steps/unitqueries.h"
#include "cuxfuncs/steps/unittables.h"

namespace cuxfuncs {

sdk::Result<std::vector<qx40cmds::DomainAttributes>> readAndDisplayThresholds(
    sdk::UI& ui, const sdk::CommandRun& run, const std::vector<common::DomainEntry>& domains) {
    ui.Say("");
    ui.Say("SIGNATURE THRESHOLDS");
    InstanceTables tables(ui, {"CRYPTO UNIT NUM", "SIGNATURE THRESHOLD", "REVOCATION THRESHOLD"});
    std::vector<qx40cmds::DomainAttributes> read;
    // Each unit's row as soon as it and every unit before it have answered.
    std::optional<sdk::Error> failure;
    QueryUnits(
        run, domains,
        [&run](const common::DomainEntry& de) { return qx40cmds::QueryDomainAttributes(run, de); },
        [&](std::size_t i, const sdk::Result<qx40cmds::DomainAttributesRsp>& attrs) {
            if (!attrs) {
                // The callback returns nothing, so the error is kept for after the call;
                // QueryUnits shows no result past the first failure.
                failure = attrs.error();
                return;
            }
            const common::DomainEntry& de = domains[i];
            const qx40cmds::DomainAttributes& a = attrs->Attributes;
            // Must come before Add, which needs the table that Unit opens.
            tables.Unit(de.Crypto_instance_id);
            tables.Add({std::to_string(de.Domain_num), std::to_string(a.SignatureThreshold),
                        std::to_string(a.RevocationSignatureThreshold)});
            read.push_back(a);
        });
    // Leaving before Finish is what keeps the last, incomplete table off the screen.
    if (failure) return *failure;
    // False when there were no units, and then the note is left out too.
    if (tables.Finish()) {
        ui.Say("");
        ui.Say("==> Crypto units with a signature threshold of 0 are in IMPRINT MODE. <==");
        ui.Say("");
    }
    return read;
}

sdk::Status displayThresholds(sdk::UI& ui, const sdk::CommandRun& run,
                              const std::vector<common::DomainEntry>& domains) {
    auto read = readAndDisplayThresholds(ui, run, domains);
    if (!read) return read.error();
    return {};
}

}  // namespace cuxfuncs
