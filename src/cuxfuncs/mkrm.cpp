// mk-rm: removes a master key part chosen by KEYNUM.
#include <string>

#include "common/keyfiles.h"
#include "common/mkpartfile.h"
#include "common/workstation.h"
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/keyremoval.h"
#include "cuxfuncs/steps/mkparts.h"
#include "sdk/plugin.h"

namespace cuxfuncs {

namespace {

constexpr std::size_t kVpShown = 30;

const KeyNumbering kMkParts{common::kMkPartsFileName, common::kMkPartSuffix,
                            "A list of available QX40 master key parts was not found.",
                            "nubira cux mks", "the available QX40 master key parts"};

}  // namespace

sdk::Result<Done> Mkrm(const sdk::CommandRun& /*run*/, sdk::UI& ui,
                       sdk::PasswordSource& /*secrets*/, const Args& args) {
    if (args.size() != 1) {
        sdk::PrintUsage(ui, "mk-rm");
        return Done::Usage();
    }
    if (sdk::Status st = common::CheckSubdir(); !st) return st.error();
    auto listed = displayMKFiles(ui, false);
    if (!listed) return listed.error();
    // With no parts there is no KEYNUM to ask for, so the command ends before the prompt.
    if (listed->empty()) return Done::Said();

    // Carries two separate outcomes: an error when the question itself failed, and an empty inner
    // value when no file matches the KEYNUM. Both must be ruled out before the name is read with
    // the double dereference.
    auto fileName = AskKeyToRemove(ui, kMkParts);
    if (!fileName) return fileName.error();
    if (!*fileName) {
        // Unlike the other failures, an unknown KEYNUM shows the parts again.
        return Done::Failed("The specified KEYNUM was not found.", ShowMKFilesAgain);
    }
    // Read before the question so that the user sees which part is meant; a file that cannot be
    // read ends the command and is not deleted.
    auto fields = common::ReadKeyFileFields(**fileName);
    if (!fields) return fields.error();
    ui.Warn("Are you sure you want to delete this key part?");
    ui.Say("DESCRIPTION: " + common::FieldOrEmpty(*fields, "desc"));
    // A missing field gives an empty string and a pattern under 30 characters is shown whole; the
    // dots follow in either case.
    ui.Say("VERIFICATION PATTERN: " + common::FieldOrEmpty(*fields, "vp").substr(0, kVpShown) +
           "...");
    auto deleted = ConfirmAndDelete(ui, **fileName);
    if (!deleted) return deleted.error();
    if (!*deleted) return Done::Declined(kDeleteCancelled);
    return Done::Ok("The key part was deleted.", ShowMKFilesAgain);
}

}  // namespace cuxfuncs
