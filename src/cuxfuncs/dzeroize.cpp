// cryptounit-zeroize: returns the selected crypto units to their initial state
// (no administrators, cleared master key registers, imprint mode).
#include <cstdint>
#include <string>
#include <vector>

#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/precheck.h"
#include "cuxfuncs/steps/prompts.h"
#include "cuxfuncs/steps/unitfates.h"
#include "qx40cmds/domainAttrCmds.h"
#include "qx40cmds/queryDomainAttributes.h"
#include "sdk/screentext.h"

namespace cuxfuncs {

// The signing key check runs over the units out of imprint mode only, so its
// failures get an explanation of their own.
static sdk::Error zeroizeKeyError(const sdk::Error& err) {
    if (err.kind() != sdk::ErrorKind::NoSigningKeys) return err;
    return sdk::Error(err).WithHints(
        {"In order to run this command, at least one signature key must be selected as a current "
         "signature key and the administrator corresponding to this signature key must be "
         "installed on all target crypto units that are not in imprint mode.",
         "",
         "To see what signature keys are selected as current signature keys, use the command '" +
             sdk::CommandColor("nubira cux sigkeys") + "'.",
         "To see what crypto units are in imprint mode and what admininistrators are installed, "
         "use the command '" +
             sdk::CommandColor("nubira cux cryptounit-compare") + "'."});
}

sdk::Result<Done> Dzeroize(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
                           const Args& /*args*/) {
    auto units = OpenSelectedUnits(run);
    if (!units) return units.error();

    ui.Warn(
        "Zeroizing a crypto unit completely clears the crypto unit.  This includes removing all "
        "crypto unit administrators, clearing the master key registers, and placing the crypto "
        "unit back in imprint mode.");
    ui.Say("Are you sure you want to zeroize the selected crypto units?");
    if (!Confirm(ui)) return Done::Declined("Crypto unit zeroize cancelled by user.");

    // A unit in imprint mode (threshold 0) has no administrators to sign, and
    // the module takes its zeroize unsigned.
    std::vector<bool> inImprintMode;
    std::vector<common::DomainEntry> signing;
    for (const common::DomainEntry& unit : *units) {
        auto attrs = qx40cmds::QueryDomainAttributes(run, unit);
        if (!attrs) return attrs.error();
        const bool imprint = attrs->Attributes.SignatureThreshold == 0;
        inImprintMode.push_back(imprint);
        if (!imprint) signing.push_back(unit);
    }
    // One administrator signs, whatever the thresholds; with every unit in
    // imprint mode this still asks for one selected key.
    auto skfiles = CheckInstalledAdmins(run, signing, 1);
    if (!skfiles) return zeroizeKeyError(skfiles.error());

    const std::vector<std::string> unsigned_;
    if (sdk::Status st = ForEachUnit(run, ui, *units,
                                     [&](std::size_t i, const common::DomainEntry& unit) {
                                         const auto& keys = inImprintMode[i] ? unsigned_ : *skfiles;
                                         return qx40cmds::ZeroizeDomain(run, secrets, unit, keys);
                                     });
        !st) {
        return st.error();
    }
    return Done::Ok("The selected crypto units have been zeroized.");
}

}  // namespace cuxfuncs
