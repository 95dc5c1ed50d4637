/*
 * Turns a typed KEYNUM into a key file's name and, in a separate step, deletes a named file once
 * the user agrees; the two steps share no state, so the caller carries the name across.
 */
#include "cuxfuncs/steps/keyremoval.h"

#include "common/keyfiles.h"
#include "cuxfuncs/steps/prompts.h"
#include "sdk/screentext.h"

namespace cuxfuncs {

sdk::Result<std::optional<std::string>> AskKeyToRemove(sdk::UI& ui, const KeyNumbering& numbering) {
    ui.Say("");
    auto answer = Ask(ui, "Enter the KEYNUM to remove:\n");
    if (!answer) return answer.error();
    auto keynums = common::ReadKeynumFile(numbering.fileName, numbering.suffix);
    if (!keynums) {
        return sdk::Error(numbering.missing)
            .WithHints({"Issue the command '" + sdk::CommandColor(numbering.listCommand) +
                        "' to create and display a list of " + numbering.listedThings + "."});
    }
    // An unknown KEYNUM is a successful result holding nullopt, so a caller must test both the
    // Result and the optional before using the name.
    const auto found = keynums->find(*answer);
    if (found == keynums->end()) return std::optional<std::string>{};
    return std::optional<std::string>{found->second};
}

sdk::Result<bool> ConfirmAndDelete(sdk::UI& ui, const std::string& fileName) {
    auto agreed = AskYesNo(ui);
    if (!agreed) return agreed.error();
    if (!*agreed) return false;
    // False means the user declined; a failed removal is an error.
    if (sdk::Status st = common::RemoveWorkstationFile(fileName); !st) return st.error();
    return true;
}

}  // namespace cuxfuncs
