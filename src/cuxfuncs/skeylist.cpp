// sigkeys: lists the signature keys on this workstation and the selected ones.
#include "common/workstation.h"
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/report.h"
#include "cuxfuncs/sigkeys.h"

namespace cuxfuncs {

namespace {

sdk::Status skeylist(sdk::UI& ui) {
    if (sdk::Status st = common::CheckSubdir(); !st) return st;
    auto listed = displaySigkeyFiles(ui, true);
    if (!listed) return listed.error();
    return {};
}

}  // namespace

void Skeylist(const sdk::CommandRun& /*run*/, sdk::UI& ui, sdk::PasswordSource& /*secrets*/,
              const Args& /*args*/) {
    if (sdk::Status st = skeylist(ui); !st) ShowFailure(ui, st.error());
}

}  // namespace cuxfuncs
