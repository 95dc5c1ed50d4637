/*
 * Queries the master key registers of the selected crypto units and prints them as one table per
 * service instance. displayMKData groups the units by instance, has them queried through
 * QueryUnits, turns the answers into rows and hands these to displayMKInfo, once for the new
 * registers and, on request, once more for the current ones. The instance list sets the order of
 * the tables, while the maps only supply their rows.
 */
#include "cuxfuncs/steps/mkregisters.h"

#include <algorithm>
#include <memory>

#include "cuxfuncs/steps/unitqueries.h"
#include "cuxfuncs/steps/unittables.h"
#include "qx40cmds/queryDomainInfo.h"
#include "sdk/bytes.h"
#include "sdk/screentext.h"

namespace cuxfuncs {

namespace {

// Each half of a 32-byte verification pattern fills one table row.
constexpr std::size_t kHalfDigits = 32;

// The new register can only be empty, loaded or committed; whatever else a
// module reports is shown as empty.
std::string newRegisterName(std::uint32_t status) {
    if (status == qx40cmds::NMK_STATUS_FULL_UNCOMMITTED) return "Full Uncommitted";
    if (status == qx40cmds::NMK_STATUS_FULL_COMMITTED) return "Full Committed";
    return "Empty";
}

// Any status but CMK_STATUS_VALID reads as "Empty", so the text alone does not prove that the
// register is empty.
std::string currentRegisterName(std::uint32_t status) {
    return status == qx40cmds::CMK_STATUS_VALID ? "Valid" : "Empty";
}

}  // namespace

sdk::Result<qx40cmds::DomainInfoRspInfo> getDomainMKInfo(const sdk::CommandRun& run,
                                                         const common::DomainEntry& domain) {
    return qx40cmds::QueryDomainInfo(run, domain, qx40cmds::LocationReading::Lenient);
}

sdk::Status displayMKData(sdk::UI& ui, const sdk::CommandRun& run,
                          const std::vector<common::DomainEntry>& selDomains, bool showCurrent) {
    std::vector<std::string> instances;
    for (const common::DomainEntry& de : selDomains) {
        if (std::find(instances.begin(), instances.end(), de.Crypto_instance_id) ==
            instances.end()) {
            instances.push_back(de.Crypto_instance_id);
        }
    }
    std::sort(instances.begin(), instances.end());

    // Everything is queried before anything is shown, so a failure leaves no
    // half-printed section behind.
    std::vector<const common::DomainEntry*> ordered;
    // Units keep their selection order within an instance: units 1, 2 and 3 of instances B, A and
    // B are queried and shown as 2, 1, 3. The pointers refer into `selDomains`, which must stay
    // unchanged until the answers are used.
    for (const std::string& instance : instances) {
        for (const common::DomainEntry& de : selDomains) {
            if (de.Crypto_instance_id == instance) ordered.push_back(&de);
        }
    }
    const auto answers = QueryUnits(
        run, ordered, [&run](const common::DomainEntry& de) { return getDomainMKInfo(run, de); });
    std::map<std::string, std::vector<mkInfo>> newRegisters;
    std::map<std::string, std::vector<mkInfo>> currentRegisters;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const common::DomainEntry& de = *ordered[i];
        const std::string& instance = de.Crypto_instance_id;
        // Answers are matched to units by position alone, so `ordered` must not change after the
        // query. If several units failed, the error returned is that of the first in this order.
        const auto& info = answers[i];
        if (!info) return info.error();
        newRegisters[instance].push_back(
            {de.Domain_num, newRegisterName(info->NewMKStatus), sdk::HexLower(info->NewMKVP)});
        currentRegisters[instance].push_back({de.Domain_num,
                                              currentRegisterName(info->CurrentMKStatus),
                                              sdk::HexLower(info->CurrentMKVP)});
    }

    // Both sections come from the same answer of each unit, so showing the current registers costs
    // no further query.
    displayMKInfo(ui, "NEW MASTER KEY REGISTER", instances, newRegisters);
    if (showCurrent) displayMKInfo(ui, "CURRENT MASTER KEY REGISTER", instances, currentRegisters);
    return {};
}

void displayMKInfo(sdk::UI& ui, const std::string& registerType,
                   const std::vector<std::string>& cryptoInstanceList,
                   const std::map<std::string, std::vector<mkInfo>>& mkInfoMap) {
    ui.Say("");
    ui.Say(registerType);
    for (const std::string& instance : cryptoInstanceList) {
        ui.Say(ServiceInstanceLine(instance));
        std::unique_ptr<sdk::PrintableTable> table =
            ui.Table({"CRYPTO UNIT NUM", "STATUS", "VERIFICATION PATTERN"});
        // An instance without rows in the map still gets its heading and an empty table.
        if (auto it = mkInfoMap.find(instance); it != mkInfoMap.end()) {
            for (const mkInfo& info : it->second) {
                const std::string first = info.vp.substr(0, kHalfDigits);
                // substr throws when it starts past the end, hence the size test: 64 digits split
                // into 32 and 32, while a pattern of 32 digits or fewer leaves the second row
                // blank.
                const std::string second =
                    info.vp.size() > kHalfDigits ? info.vp.substr(kHalfDigits) : std::string();
                table->Add(
                    {sdk::EntityNameColor(std::to_string(info.domainNum)), info.mkStatus, first});
                table->Add({"", "", second});
            }
        }
        table->Print();
        ui.Say("");
    }
}

}  // namespace cuxfuncs
