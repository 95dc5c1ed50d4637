// cryptounit-mk-clrcur: clears the current master key register of the selected
// crypto units. What key storage holds under that key is lost with it.
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/registercmds.h"
#include "qx40cmds/wrappingKeyCmds.h"

namespace cuxfuncs {

static const RegisterCommand kClearCurrent = {
    .confirmation =
        Confirmation{
            .warning = "If the current master key register is cleared, all data saved in key "
                       "storage for the service instance will become unusable.",
            .question = "Do you want to continue?",
            .cancelled = "Clear current master key operation cancelled by user.",
        },
    .gate = GateRule::NonZero,
    .signers = Signers::One,
    .requiredNewRegister = std::nullopt,
    .send = &qx40cmds::ClearCurrentWK,
    .success = "The current master key register has been cleared in the selected crypto units.",
    .display = RegisterDisplay::None,
};

sdk::Result<Done> DmkClearCurrent(const sdk::CommandRun& run, sdk::UI& ui,
                                  sdk::PasswordSource& secrets, const Args& /*args*/) {
    return RunRegisterCommand(run, ui, secrets, kClearCurrent);
}

}  // namespace cuxfuncs
