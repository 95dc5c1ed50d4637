/*
 * Queries the administrators of the given crypto units and prints them in one table per service
 * instance. The units are grouped by instance, flattened into one list for QueryUnits, and the
 * results are then matched back to their units by position, so both walks must use the same group
 * order. The records are kept twice, grouped for printing and flat for the caller, and the flat
 * order has to follow the printed one for ADMIN NUM to point at the right record.
 */
#include "cuxfuncs/steps/domainadmins.h"

#include <map>

#include "cuxfuncs/steps/unitqueries.h"
#include "cuxfuncs/steps/unittables.h"
#include "qx40cmds/queryDomainAdmins.h"

namespace cuxfuncs {

namespace {

// 30 hexadecimal digits show the first 15 bytes of an identifier.
constexpr std::size_t kSkiCellDigits = 30;

std::string trimmed(std::string_view s) {
    const char* ws = " \t\n\v\f\r";
    const auto first = s.find_first_not_of(ws);
    // Text that is empty or all white space has no first character to keep. Otherwise " ab " gives
    // first 1 and last 2, hence a length of 2.
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(ws) - first + 1));
}

// Selected units by service instance; std::map orders the identifiers by their
// bytes, and each group keeps the selection order.
using UnitsByInstance = std::map<std::string, std::vector<const common::DomainEntry*>>;

UnitsByInstance groupByInstance(const std::vector<common::DomainEntry>& domains) {
    UnitsByInstance groups;
    // The groups hold pointers into `domains`, not copies, so that vector must outlive them and
    // must not be resized meanwhile.
    for (const common::DomainEntry& de : domains) groups[de.Crypto_instance_id].push_back(&de);
    return groups;
}

void printListing(sdk::UI& ui, const std::vector<std::string>& instances,
                  const std::map<std::string, std::vector<AdminInfo>>& byInstance, bool listOnly) {
    // Declared outside the loop so that numbering runs on: two administrators in the first
    // instance and one in the second get 1, 2 and 3.
    std::size_t adminNum = 0;
    for (const std::string& instance : instances) {
        const auto found = byInstance.find(instance);
        ui.Say("");
        // An instance gets a map entry only once an administrator is found in it, so one without
        // administrators is normally absent here. It still gets its own line.
        if (found == byInstance.end() || found->second.empty()) {
            ui.Say("No crypto unit administrators for service instance " + instance);
            continue;
        }
        ui.Say(ServiceInstanceLine(instance));
        std::vector<std::string> headers = {"CRYPTO UNIT NUM", "ADMIN NAME",
                                            "SUBJECT KEY IDENTIFIER"};
        // The heading and the cell in each row are added under the same condition; changing one
        // alone would shift the columns.
        if (!listOnly) headers.insert(headers.begin(), "ADMIN NUM");
        auto table = ui.Table(headers);
        for (const AdminInfo& admin : found->second) {
            std::vector<std::string> row = {std::to_string(admin.Domain.Domain_num), admin.Name,
                                            SkiCell(admin.Ski)};
            // Counting starts at 1, so ADMIN NUM 1 is at index 0 of the vector that
            // listDomainAdmins returns.
            if (!listOnly) row.insert(row.begin(), std::to_string(++adminNum));
            table->Add(row);
        }
        table->Print();
    }
}

}  // namespace

std::string SkiCell(std::string_view skiHex) {
    return std::string(skiHex.substr(0, kSkiCellDigits)) + "...";
}

sdk::Result<std::vector<AdminInfo>> GatherUnitAdmins(const sdk::CommandRun& run,
                                                     const common::DomainEntry& de) {
    // The lenient reading: a damaged location is this command's failure, not a stop.
    auto certs =
        qx40cmds::QueryDomainAdminCertificates(run, de, qx40cmds::LocationReading::Lenient);
    if (!certs) return certs.error();
    std::vector<AdminInfo> admins;
    for (const qx40cmds::Certificate& cert : *certs) {
        // Each record carries its own copy of the unit's entry, so it stays usable without the
        // caller's list.
        admins.push_back(AdminInfo{de, trimmed(cert.GetAdminName()), sdk::HexLower(cert.GetSKI())});
    }
    return admins;
}

sdk::Result<std::vector<AdminInfo>> listDomainAdmins(
    const sdk::CommandRun& run, sdk::UI& ui, const std::vector<common::DomainEntry>& domains,
    bool listOnly) {
    const UnitsByInstance groups = groupByInstance(domains);
    std::vector<std::string> instances;
    std::map<std::string, std::vector<AdminInfo>> byInstance;
    std::vector<AdminInfo> adminsInfo;
    // Everything is gathered before anything is printed, so a failing unit leaves
    // no half listing behind.
    std::vector<const common::DomainEntry*> ordered;
    for (const auto& [instance, units] : groups) {
        ordered.insert(ordered.end(), units.begin(), units.end());
    }
    auto gathered = QueryUnits(
        run, ordered, [&run](const common::DomainEntry& de) { return GatherUnitAdmins(run, de); });
    // Runs on across the groups and is not reset: with groups of two and one units, the first
    // takes results 0 and 1 and the second takes result 2.
    std::size_t next = 0;
    for (const auto& [instance, units] : groups) {
        instances.push_back(instance);
        for (std::size_t n = 0; n < units.size(); ++n) {
            auto& admins = gathered[next++];
            // When several units fail, the first one in listing order decides the error.
            if (!admins) return admins.error();
            for (AdminInfo& admin : *admins) {
                // The copy has to come before the move below, which leaves `admin` without its
                // contents.
                byInstance[instance].push_back(admin);
                adminsInfo.push_back(std::move(admin));
            }
        }
    }
    printListing(ui, instances, byInstance, listOnly);
    return adminsInfo;
}

}  // namespace cuxfuncs
