// cryptounit-thrhld-set: new signature and revocation thresholds on all selected
// crypto units; also how a crypto unit leaves imprint mode.
#include <cstdint>
#include <string>
#include <vector>

#include "common/location.h"
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/precheck.h"
#include "cuxfuncs/steps/prompts.h"
#include "cuxfuncs/steps/thresholds.h"
#include "cuxfuncs/steps/unitfates.h"
#include "qx40cmds/domainAttrCmds.h"
#include "qx40cmds/queryDomainAttributes.h"
#include "sdk/screentext.h"

namespace cuxfuncs {

namespace {

constexpr std::int64_t kLowestThreshold = 1;
constexpr std::int64_t kHighestThreshold = 8;

// Every run leaves the units with these permission bits cleared and the one
// below set, whatever they held before.
constexpr std::uint32_t kPermissionsCleared = 0x2 | 0x20000 | 0x1000000;
constexpr std::uint32_t kPermissionsSet = 0x40;

sdk::Error thresholdsDiffer() {
    return sdk::Error("The signature thresholds on the selected crypto units are not all the same.")
        .WithHints({
            "In order to run a signed command on a group of crypto units, the signature threshold "
            "on all selected crypto units must be the same and a common set of administrators "
            "must be installed.  Current signature keys must be selected corresponding to the "
            "common administrators.",
            "",
            "To see how signature thresholds are set and what administrators are installed, run "
            "the '" +
                sdk::CommandColor("nubira cux cryptounit-compare") + "' command.",
            "To see what signature keys are selected as current signature keys, use the command '" +
                sdk::CommandColor("nubira cux sigkeys") + "'.",
        });
}

// Asks after an empty line; anything but a whole number from 1 to 8 is refused
// with `invalid`. An answer that cannot be read ends the command as well.
sdk::Result<std::uint32_t> askThreshold(sdk::UI& ui, const std::string& question,
                                        const std::string& invalid) {
    ui.Say("");
    auto answer = Ask(ui, question);
    if (!answer) return answer.error();
    auto n = common::ParseDecimalInt64(*answer);
    if (!n || *n < kLowestThreshold || *n > kHighestThreshold) return sdk::Error(invalid);
    return static_cast<std::uint32_t>(*n);
}

}  // namespace

sdk::Result<Done> Dthrset(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
                          const Args& /*args*/) {
    auto units = OpenSelectedUnits(run);
    if (!units) return units.error();

    auto current = CheckConsistentSigThr(run, *units);
    if (!current) return current.error();
    if (!current->consistent) return thresholdsDiffer();

    auto sigThr = askThreshold(
        ui, "Enter the new signature threshold value:\n",
        "Invalid signature threshold value.  Must be an integer number between 1 and 8.");
    if (!sigThr) return sigThr.error();
    auto revThr = askThreshold(ui, "Enter the new revocation signature threshold value:\n",
                               "Invalid revocation signature threshold value.  Must be an integer "
                               "number between 1 and 8.");
    if (!revThr) return revThr.error();

    // A unit in imprint mode has no threshold of its own yet, so the command is
    // signed by as many administrators as the new threshold will require.
    const std::uint32_t needed = current->threshold == 0 ? *sigThr : current->threshold;
    auto skfiles = CheckInstalledAdmins(run, *units, needed);
    if (!skfiles) return InstalledAdminError(skfiles.error(), needed);

    auto first = qx40cmds::QueryDomainAttributes(run, units->front());
    if (!first) return first.error();
    qx40cmds::DomainAttributes attrs = first->Attributes;
    attrs.SignatureThreshold = *sigThr;
    attrs.RevocationSignatureThreshold = *revThr;
    attrs.Permissions = (attrs.Permissions & ~kPermissionsCleared) | kPermissionsSet;

    if (sdk::Status st = ForEachUnit(run, ui, *units,
                                     [&](std::size_t, const common::DomainEntry& de) {
                                         return qx40cmds::SetDomainAttributes(run, secrets, de,
                                                                              attrs, *skfiles);
                                     });
        !st) {
        return st.error();
    }

    return Done::Ok(
        "New signature threshold values have been set in the selected crypto units.",
        [&run, units = *units](sdk::UI& ui) { return displayThresholds(ui, run, units); });
}

}  // namespace cuxfuncs
