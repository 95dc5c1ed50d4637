// cryptounit-mk-commit: commits the new master key register of the selected
// crypto units, which must all hold the same uncommitted key.
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/registercmds.h"
#include "qx40cmds/queryDomainInfo.h"
#include "qx40cmds/wrappingKeyCmds.h"

namespace cuxfuncs {

static const RegisterCommand kCommitNew = {
    .confirmation = std::nullopt,
    .gate = GateRule::NonZero,
    .signers = Signers::Threshold,
    .requiredNewRegister = qx40cmds::NMK_STATUS_FULL_UNCOMMITTED,
    .sendPattern = &qx40cmds::CommitPendingWK,
    .success = "The new master key register has been committed in the selected crypto units.",
    .display = RegisterDisplay::NewRegister,
};

sdk::Result<Done> DmkCommitNew(const sdk::CommandRun& run, sdk::UI& ui,
                               sdk::PasswordSource& secrets, const Args& /*args*/) {
    return RunRegisterCommand(run, ui, secrets, kCommitNew);
}

}  // namespace cuxfuncs
