/*
 * Carries out one signed command on all selected units, steered by the row that describes it. Data
 * flows from the unit list to the threshold, from there to the signing key files, and with these
 * to the send function of the row. The checks that cover all units come before the first send, so
 * a failure there leaves the units unchanged.
 */
#include "cuxfuncs/steps/registercmds.h"

#include "cuxfuncs/steps/keycombination.h"
#include "cuxfuncs/steps/mkregisters.h"
#include "cuxfuncs/steps/prompts.h"
#include "cuxfuncs/steps/unitfates.h"
#include "sdk/screentext.h"

namespace cuxfuncs {

sdk::Result<Done> RunRegisterCommand(const sdk::CommandRun& run, sdk::UI& ui,
                                     sdk::PasswordSource& secrets, const RegisterCommand& command) {
    auto units = OpenSelectedUnits(run);
    if (!units) return units.error();

    // Asked before anything is queried, so a declined command leaves no trace
    // on the crypto units.
    if (const auto& c = command.confirmation) {
        ui.Warn(c->warning);
        ui.Say(c->question);
        if (!Confirm(ui)) return Done::Declined(std::string(c->cancelled));
    }

    auto threshold = PassThresholdGate(run, *units, ThresholdKind::Signature, command.gate);
    if (!threshold) return threshold.error();
    // The gate runs even for a single signer, so its rule on consistent thresholds still holds;
    // with a threshold of 3, Signers::One asks for one key.
    const std::uint32_t thr = command.signers == Signers::One ? 1 : *threshold;
    auto skfiles = CheckInstalledAdmins(run, *units, thr);
    if (!skfiles) return InstalledAdminError(skfiles.error(), thr);

    if (command.requiredNewRegister) {
        if (sdk::Status st =
                CheckPendingWrappingKeyRegister(run, *units, *command.requiredNewRegister);
            !st) {
            return st.error();
        }
    }

    std::vector<ForbiddenPattern> forbidden;
    if (command.sendPattern) {
        auto patterns = ForbiddenPatterns();
        if (!patterns) return patterns.error();
        forbidden = std::move(*patterns);
    }
    // Captures `forbidden` by reference, which works because ForEachUnit uses the check while this
    // function is still running.
    const qx40cmds::PatternCheck holdsCombination = [&](const common::DomainEntry& unit,
                                                        sdk::ByteView vp) {
        return CheckHoldsCombination(
            unit, vp, forbidden,
            {"Nothing was signed for it.  Clear its new master key register with '" +
             sdk::CommandColor("nubira cux cryptounit-mk-clrnew") +
             "' and load the key parts again."});
    };
    if (sdk::Status st = ForEachUnit(run, ui, *units,
                                     [&](std::size_t, const common::DomainEntry& unit) {
                                         if (command.sendPattern) {
                                             return command.sendPattern(run, secrets, unit,
                                                                        *skfiles, holdsCombination);
                                         }
                                         return command.send(run, secrets, unit, *skfiles);
                                     });
        !st) {
        return st.error();
    }

    if (command.display == RegisterDisplay::None) return Done::Ok(std::string(command.success));
    const bool both = command.display == RegisterDisplay::BothRegisters;
    // The closure runs after this function has returned, so it takes its own copy of the units.
    // `run` is held by reference and must outlive the returned Done.
    return Done::Ok(std::string(command.success), [&run, units = *units, both](sdk::UI& ui) {
        return displayMKData(ui, run, units, both);
    });
}

}  // namespace cuxfuncs
