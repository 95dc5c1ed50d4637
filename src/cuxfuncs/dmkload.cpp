// cryptounit-mk-load: loads a new master key into the new master key register
// of every selected crypto unit. The key is given as two or three key parts,
// each in its own password-protected file; each part travels to the unit
// separately, encrypted under an importer key the unit generates for this
// load and signed by one administrator, so the key is never assembled here.
// The carrier around the parts is not signed, so each unit's new pattern is
// checked against the patterns a repeated part leaves, and shown for the
// custodians to compare with one they obtained independently.
#include <string>
#include <vector>

#include "common/mkpartfile.h"
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/keycombination.h"
#include "cuxfuncs/steps/mkparts.h"
#include "cuxfuncs/steps/mkregisters.h"
#include "cuxfuncs/steps/precheck.h"
#include "cuxfuncs/steps/prompts.h"
#include "cuxfuncs/steps/unitfates.h"
#include "qx40cmds/importWK.h"
#include "sdk/screentext.h"

namespace cuxfuncs {

namespace {

sdk::Status checkNewRegistersEmpty(const sdk::CommandRun& run,
                                   const std::vector<common::DomainEntry>& units);
sdk::Result<std::vector<common::KeyPartFile>> askKeyParts(sdk::UI& ui,
                                                          const std::vector<std::string>& files);
sdk::Status checkLoadedPattern(const sdk::CommandRun& run, sdk::UI& ui,
                               const common::DomainEntry& unit,
                               const std::vector<ForbiddenPattern>& forbidden);

}  // namespace

sdk::Result<Done> DMKLoad(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
                          const Args& /*args*/) {
    auto units = OpenSelectedUnits(run);
    if (!units) return units.error();
    auto gate = PassThresholdGate(run, *units, ThresholdKind::Signature, GateRule::NonZero);
    if (!gate) return gate.error();
    // One administrator signs each part, whatever the signature threshold.
    auto signers = CheckInstalledAdmins(run, *units, 1);
    if (!signers) return InstalledAdminError(signers.error(), 1);
    if (sdk::Status st = checkNewRegistersEmpty(run, *units); !st) return st.error();

    auto files = displayMKFiles(ui, true);
    if (!files) return files.error();
    if (files->empty()) return Done::Said();  // the listing has said why
    auto parts = askKeyParts(ui, *files);
    if (!parts) return parts.error();
    auto forbidden = ForbiddenPatterns(*parts);
    if (!forbidden) return forbidden.error();

    // Each part's password is asked once, while the first unit is loaded.
    if (sdk::Status st = ForEachUnit(run, ui, *units,
                                     [&](std::size_t, const common::DomainEntry& unit) {
                                         if (sdk::Status loaded = qx40cmds::ImportWK(
                                                 run, secrets, unit, *parts, *signers);
                                             !loaded) {
                                             return loaded;
                                         }
                                         return checkLoadedPattern(run, ui, unit, *forbidden);
                                     });
        !st) {
        return st.error();
    }
    return Done::Ok("The new master key register has been loaded in the selected crypto units.",
                    [&run, units = *units](sdk::UI& ui) {
                        if (sdk::Status st = displayMKData(ui, run, units, false); !st) return st;
                        // Left out of three, a part leaves a key no check here can
                        // tell from the right one; a pattern obtained apart from
                        // this service can.
                        ui.Say(
                            "Before committing, compare each crypto unit's verification "
                            "pattern with one obtained independently, for example in a "
                            "rehearsal with the same key parts.");
                        return sdk::Status{};
                    });
}

namespace {

// Units are queried in order up to the first whose new register holds anything.
sdk::Status checkNewRegistersEmpty(const sdk::CommandRun& run,
                                   const std::vector<common::DomainEntry>& units) {
    for (const common::DomainEntry& unit : units) {
        auto info = getDomainMKInfo(run, unit);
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

// What the unit's new register reports once its import was answered: the
// answer is not signed, but a pattern a repeated part leaves is refused before
// any commit could sign it, and the pattern is shown for comparing.
sdk::Status checkLoadedPattern(const sdk::CommandRun& run, sdk::UI& ui,
                               const common::DomainEntry& unit,
                               const std::vector<ForbiddenPattern>& forbidden) {
    auto info = getDomainMKInfo(run, unit);
    if (!info) return info.error();
    if (sdk::Status st = CheckHoldsCombination(
            unit, info->NewMKVP, forbidden,
            {"A key part was sent more than once on the way to the crypto unit, or parts were "
             "left out.  Nothing has been committed.  Clear its new master key register with '" +
             sdk::CommandColor("nubira cux cryptounit-mk-clrnew") +
             "' and load the key parts again."});
        !st) {
        return st;
    }
    ui.Say("Crypto unit " + sdk::EntityNameColor(std::to_string(unit.Domain_num)) +
           " reports the verification pattern " + sdk::HexLower(info->NewMKVP) +
           " for its new master key register.");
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
