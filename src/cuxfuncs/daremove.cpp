// cryptounit-admin-rm: removes administrators chosen by their ADMIN NUM. Each
// removal goes only to the crypto unit of the chosen line.
#include <cstdint>
#include <string>
#include <vector>

#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/domainadmins.h"
#include "cuxfuncs/steps/journalnotes.h"
#include "cuxfuncs/steps/precheck.h"
#include "cuxfuncs/steps/prompts.h"
#include "qx40cmds/domainAdminCmds.h"

namespace cuxfuncs {

namespace {

// Every check of the answer comes before the first removal is sent.
sdk::Result<std::vector<std::size_t>> askAdminNums(sdk::UI& ui, std::size_t adminCount) {
    auto answer = Ask(ui,
                      "\nEnter the ADMIN NUM value(s) of the crypto unit administrator(s) you wish "
                      "to remove.\nMultiple values may be specified, separated by spaces.\n");
    if (!answer) return answer.error();
    const NumberListRules rules{
        .minCount = 1,
        .maxCount = adminCount,
        .largest = adminCount,
        .wrongCount = "An incorrect number of ADMIN NUM values was specified.",
        .invalidValue = "ADMIN NUM value ",
        .duplicates = "Duplicate ADMIN NUM values found.",
    };
    return CheckNumberList(SplitAnswer(*answer), rules);
}

// Each removal goes to the crypto unit of the chosen line only.
sdk::Status removeAdmin(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                        const AdminInfo& admin, const std::vector<std::string>& signers) {
    auto ski = sdk::HexDecode(admin.Ski);
    if (!ski) return ski.error();
    NoteAdministrator(run, admin.Name, admin.Ski);
    return qx40cmds::RemoveDomainAdmin(run, secrets, admin.Domain, *ski, signers);
}

}  // namespace

sdk::Result<Done> DARemove(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
                           const Args&) {
    auto units = OpenSelectedUnits(run);
    if (!units) return units.error();
    auto thr = PassThresholdGate(run, *units, ThresholdKind::Revocation, GateRule::ZeroAllowed);
    if (!thr) return thr.error();
    auto signers = CheckInstalledAdmins(run, *units, *thr);
    if (!signers) return InstalledAdminError(signers.error(), *thr);

    auto admins = listDomainAdmins(run, ui, *units, false);
    if (!admins) return admins.error();
    if (admins->empty()) return Done::Said();
    auto chosen = askAdminNums(ui, admins->size());
    if (!chosen) return chosen.error();

    // Removals already made stay made when a later one fails.
    for (const std::size_t n : *chosen) {
        if (sdk::Status st = removeAdmin(run, secrets, (*admins)[n - 1], *signers); !st) {
            return st.error();
        }
    }
    return Done::Ok(
        "The crypto unit administrator(s) have been removed from the selected crypto unit(s).");
}

}  // namespace cuxfuncs
