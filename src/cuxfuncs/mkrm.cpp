// mk-rm: removes a master key part chosen by KEYNUM.
#include <string>

#include "common/keyfiles.h"
#include "common/mkpartfile.h"
#include "common/workstation.h"
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/keyremoval.h"
#include "cuxfuncs/mkparts.h"
#include "cuxfuncs/report.h"
#include "sdk/plugin.h"

namespace cuxfuncs {

namespace {

constexpr std::size_t kVpShown = 30;

const KeyNumbering kMkParts{common::kMkPartsFileName, common::kMkPartSuffix,
                            "A list of available QX40 master key parts was not found.",
                            "nubira cux mks", "the available QX40 master key parts"};

sdk::Status relist(sdk::UI& ui) {
    ui.Say("The available QX40 master key parts on this workstation are:");
    auto listed = displayMKFiles(ui, false);
    if (!listed) return listed.error();
    return {};
}

sdk::Status mkrm(sdk::UI& ui, const Args& args) {
    if (args.size() != 1) {
        sdk::PrintUsage(ui, "mk-rm");
        return {};
    }
    if (sdk::Status st = common::CheckSubdir(); !st) return st;
    auto listed = displayMKFiles(ui, false);
    if (!listed) return listed.error();
    if (listed->empty()) return {};

    auto fileName = AskKeyToRemove(ui, kMkParts);
    if (!fileName) return fileName.error();
    if (!*fileName) {
        // Unlike the other failures, an unknown KEYNUM shows the parts again.
        ui.Failed("The specified KEYNUM was not found.");
        return relist(ui);
    }
    auto fields = common::ReadKeyFileFields(**fileName);
    if (!fields) return fields.error();
    ui.Warn("Are you sure you want to delete this key part?");
    ui.Say("DESCRIPTION: " + common::FieldOrEmpty(*fields, "desc"));
    ui.Say("VERIFICATION PATTERN: " + common::FieldOrEmpty(*fields, "vp").substr(0, kVpShown) +
           "...");
    auto deleted = ConfirmAndDelete(ui, **fileName);
    if (!deleted) return deleted.error();
    if (!*deleted) return {};

    ui.Ok();
    ui.Say("The key part was deleted.");
    return relist(ui);
}

}  // namespace

void Mkrm(const sdk::CommandRun& /*run*/, sdk::UI& ui, sdk::PasswordSource& /*secrets*/,
          const Args& args) {
    if (sdk::Status st = mkrm(ui, args); !st) ShowFailure(ui, st.error());
}

}  // namespace cuxfuncs
