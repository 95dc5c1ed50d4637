// sigkeys: lists the signature keys on this workstation and the selected ones.
#include "common/workstation.h"
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/sigkeys.h"

namespace cuxfuncs {

sdk::Result<Done> Skeylist(const sdk::CommandRun& /*run*/, sdk::UI& ui,
                           sdk::PasswordSource& /*secrets*/, const Args& /*args*/) {
    if (sdk::Status st = common::CheckSubdir(); !st) return st.error();
    auto listed = displaySigkeyFiles(ui, true);
    if (!listed) return listed.error();
    return Done::Said();
}

}  // namespace cuxfuncs
