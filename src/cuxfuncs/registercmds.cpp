/*
 * Runs one signed command on the master key registers of all selected crypto units, as described
 * by the RegisterCommand it is given. The optional confirmation comes first, then the threshold,
 * administrator and optional register checks over the whole group, and only then is anything sent,
 * unit by unit. The signing keys found by the administrator check are used for each send. A
 * failing step returns its error at once, so the success text and the optional register display
 * appear only after all sends have succeeded.
 */
#include "cuxfuncs/registercmds.h"

#include "cuxfuncs/keycombination.h"
#include "cuxfuncs/mkregisters.h"
#include "cuxfuncs/prompts.h"
#include "cuxfuncs/unitfates.h"

namespace cuxfuncs {

sdk::Status RunRegisterCommand(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets,
                               const RegisterCommand& command) {
    auto units = OpenSelectedUnits(ctx);
    if (!units) return units.error();

    // Asked before anything is queried, so a declined command leaves no trace
    // on the crypto units.
    if (const auto& c = command.confirmation) {
        ui.Warn(c->warning);
        ui.Say(c->question);
        if (!Confirm(ui)) {
            ui.Say(c->cancelled);
            // A declined command returns success, so the caller cannot tell it from a completed
            // one by the status.
            return {};
        }
    }

    auto threshold = PassThresholdGate(ctx, *units, ThresholdKind::Signature, command.gate);
    if (!threshold) return threshold.error();
    // With a common threshold of 3, Signers::One asks for 1 key and otherwise 3 are needed. The
    // gate has run in both cases.
    const std::uint32_t thr = command.signers == Signers::One ? 1 : *threshold;
    auto skfiles = CheckInstalledAdmins(ctx, *units, thr);
    if (!skfiles) return InstalledAdminError(skfiles.error(), thr);

    if (command.requiredNewRegister) {
        if (sdk::Status st =
                CheckPendingWrappingKeyRegister(ctx, *units, *command.requiredNewRegister);
            !st) {
            return st;
        }
    }

    std::vector<ForbiddenPattern> forbidden;
    if (command.sendPattern) {
        auto patterns = ForbiddenPatterns();
        if (!patterns) return patterns.error();
        forbidden = std::move(*patterns);
    }
    // Holds `forbidden` by reference, so that list must stay alive and unchanged until the last
    // unit is done. It is filled once and serves all units.
    const qx40cmds::PatternCheck holdsCombination = [&](const common::DomainEntry& unit,
                                                        sdk::ByteView vp) {
        return CheckHoldsCombination(
            unit, vp, forbidden,
            {"Nothing was signed for it.  Clear its new master key register with '" +
             sdk::CommandColor("nubira cux cryptounit-mk-clrnew") +
             "' and load the key parts again."});
    };
    if (sdk::Status st = ForEachUnit(ctx, *units,
                                     [&](std::size_t, const common::DomainEntry& unit) {
                                         // When both functions are set, sendPattern is used and
                                         // send is not called.
                                         if (command.sendPattern) {
                                             return command.sendPattern(ctx, secrets, unit,
                                                                        *skfiles, holdsCombination);
                                         }
                                         return command.send(ctx, secrets, unit, *skfiles);
                                     });
        !st) {
        return st;
    }

    ui.Ok();
    ui.Say(command.success);
    if (command.display != RegisterDisplay::None) {
        return displayMKData(ui, ctx, *units, command.display == RegisterDisplay::BothRegisters);
    }
    return {};
}

}  // namespace cuxfuncs
