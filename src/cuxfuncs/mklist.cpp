// mks: lists the master key parts on this workstation.
#include "common/workstation.h"
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/mkparts.h"
#include "cuxfuncs/report.h"

namespace cuxfuncs {

namespace {

sdk::Status mklist(sdk::UI& ui) {
    if (sdk::Status st = common::CheckSubdir(); !st) return st;
    auto listed = displayMKFiles(ui, true);
    if (!listed) return listed.error();
    return {};
}

}  // namespace

void Mklist(const sdk::CommandRun& /*run*/, sdk::UI& ui, sdk::PasswordSource& /*secrets*/,
            const Args& /*args*/) {
    if (sdk::Status st = mklist(ui); !st) ShowFailure(ui, st.error());
}

}  // namespace cuxfuncs
