// cryptounit-mk-clrnew: clears the new master key register of the selected
// crypto units, whatever it holds.
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/registercmds.h"
#include "qx40cmds/wrappingKeyCmds.h"

namespace cuxfuncs {

static const RegisterCommand kClearNew = {
    .confirmation = std::nullopt,
    .gate = GateRule::NonZero,
    .signers = Signers::One,
    .requiredNewRegister = std::nullopt,
    .send = &qx40cmds::ClearPendingWK,
    .success = "The new master key register has been cleared in the selected crypto units.",
    .display = RegisterDisplay::None,
};

sdk::Result<Done> DmkClearNew(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
                              const Args& /*args*/) {
    return RunRegisterCommand(run, ui, secrets, kClearNew);
}

}  // namespace cuxfuncs
