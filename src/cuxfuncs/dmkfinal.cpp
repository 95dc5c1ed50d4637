// cryptounit-mk-setimm: set immediate, which makes the committed new master key
// of the selected crypto units their current one.
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/registercmds.h"
#include "qx40cmds/queryDomainInfo.h"
#include "qx40cmds/wrappingKeyCmds.h"

namespace cuxfuncs {

// The required status is the committed one, so this step follows cryptounit-mk-commit, whose
// record asks for the uncommitted status. One signer is enough here, while the commit takes the
// threshold. Like the commit, the record fills in sendPattern; the two clear commands fill in
// send.
static const RegisterCommand kSetImmediate = {
    .confirmation =
        Confirmation{
            .warning = "Warning!  Any key storage associated with the targeted service instance "
                       "must be prepared to accept the new master key value before running this "
                       "command.  Otherwise, key storage may become unusable.",
            .question = "Do you want to continue?",
            .cancelled = "Set immediate cancelled by user.",
        },
    .gate = GateRule::NonZero,
    .signers = Signers::One,
    .requiredNewRegister = qx40cmds::NMK_STATUS_FULL_COMMITTED,
    .sendPattern = &qx40cmds::FinalizeWK,
    .success = "Set immediate completed successfully in the selected crypto units.",
    .display = RegisterDisplay::BothRegisters,
};

sdk::Result<Done> DmkSetImmed(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
                              const Args& /*args*/) {
    // The handler adds no checks of its own: what sets this command apart is in the record, and an
    // error comes back unchanged.
    return RunRegisterCommand(run, ui, secrets, kSetImmediate);
}

}  // namespace cuxfuncs
