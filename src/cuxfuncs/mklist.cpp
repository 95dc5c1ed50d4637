// mks: lists the master key parts on this workstation.
#include "common/workstation.h"
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/mkparts.h"

namespace cuxfuncs {

sdk::Result<Done> Mklist(const sdk::CommandRun& /*run*/, sdk::UI& ui,
                         sdk::PasswordSource& /*secrets*/, const Args& /*args*/) {
    if (sdk::Status st = common::CheckSubdir(); !st) return st.error();
    auto listed = displayMKFiles(ui, true);
    if (!listed) return listed.error();
    return Done::Said();
}

}  // namespace cuxfuncs
