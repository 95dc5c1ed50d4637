// cryptounit-mk-load: loads a new master key into the new master key register
// of every selected crypto unit. The key is given as two or three key parts,
// each in its own password-protected file; each part travels to the unit
// separately, encrypted under an importer key the unit generates for this
// load and signed by one administrator, so the key is never assembled here.
#include <string>
#include <vector>

#include "common/mkpartfile.h"
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/mkparts.h"
#include "cuxfuncs/mkregisters.h"
#include "cuxfuncs/precheck.h"
#include "cuxfuncs/prompts.h"
#include "cuxfuncs/report.h"
#include "cuxfuncs/unitfates.h"
#include "qx40cmds/importWK.h"

namespace cuxfuncs {

namespace {

sdk::Status checkNewRegistersEmpty(sdk::PluginContext& ctx,
                                   const std::vector<common::DomainEntry>& units);
sdk::Result<std::vector<common::KeyPartFile>> askKeyParts(sdk::UI& ui,
                                                          const std::vector<std::string>& files);

sdk::Status dmkLoad(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets) {
    auto units = OpenSelectedUnits(ctx);
    if (!units) return units.error();
    auto gate = PassThresholdGate(ctx, *units, ThresholdKind::Signature, GateRule::NonZero);
    if (!gate) return gate.error();
    // One administrator signs each part, whatever the signature threshold.
    auto signers = CheckInstalledAdmins(ctx, *units, 1);
    if (!signers) return InstalledAdminError(signers.error(), 1);
    if (sdk::Status st = checkNewRegistersEmpty(ctx, *units); !st) return st;

    auto files = displayMKFiles(ui, true);
    if (!files) return files.error();
    if (files->empty()) return {};  // the listing has said why
    auto parts = askKeyParts(ui, *files);
    if (!parts) return parts.error();

    // Each part's password is asked once, while the first unit is loaded.
    if (sdk::Status st = ForEachUnit(ctx, *units,
                                     [&](std::size_t, const common::DomainEntry& unit) {
                                         return qx40cmds::ImportWK(ctx, secrets, unit, *parts,
                                                                   *signers);
                                     });
        !st) {
        return st;
    }
    ui.Ok();
    ui.Say("The new master key register has been loaded in the selected crypto units.");
    return displayMKData(ui, ctx, *units, false);
}

}  // namespace

void DMKLoad(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets,
             const Args& /*args*/) {
    if (sdk::Status st = dmkLoad(ctx, ui, secrets); !st) ShowFailure(ui, st.error());
}

namespace {

// Units are queried in order up to the first whose new register holds anything.
sdk::Status checkNewRegistersEmpty(sdk::PluginContext& ctx,
                                   const std::vector<common::DomainEntry>& units) {
    for (const common::DomainEntry& unit : units) {
        auto info = getDomainMKInfo(ctx, unit);
        if (!info) return info.error();
        if (info->NewMKStatus != qx40cmds::MK_STATUS_EMPTY) {
            return sdk::Error(
                       "The new master key register for one or more selected crypto units is "
                       "not empty.")
                .WithHints({"The new master key register must be empty in all selected crypto "
                            "units to perform a load operation.  To clear the new master key "
                            "register, use the '" +
                            sdk::CommandColor("nubira cux cryptounit-mk-clrnew") + "' command."});
        }
    }
    return {};
}

// The KEYNUMs of the parts to load, checked for count, then each value, then
// duplicates; `files` is the listing just shown, in KEYNUM order.
sdk::Result<std::vector<common::KeyPartFile>> askKeyParts(sdk::UI& ui,
                                                          const std::vector<std::string>& files) {
    auto answer = Ask(ui,
                      "\nEnter the KEYNUM values of the master key parts you wish to load.\n"
                      "2 or 3 values must be specified, separated by spaces.\n");
    if (!answer) return answer.error();
    NumberListRules rules;
    rules.minCount = 2;
    rules.maxCount = 3;
    rules.largest = files.size();
    rules.wrongCount = "An incorrect number of KEYNUM values was specified.";
    rules.invalidValue = "KEYNUM value ";
    rules.duplicates = "Duplicate KEYNUM values found.";
    auto keynums = CheckNumberList(SplitAnswer(*answer), rules);
    if (!keynums) return keynums.error();
    std::vector<common::KeyPartFile> parts;
    for (const std::size_t keynum : *keynums) parts.push_back({keynum, files[keynum - 1]});
    return parts;
}

}  // namespace

}  // namespace cuxfuncs
