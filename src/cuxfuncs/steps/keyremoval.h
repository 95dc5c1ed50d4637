// The removal dialogue that `sigkey-rm` and `mk-rm` share: the KEYNUM to remove,
// then the y/N question before the file goes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sdk/result.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

struct KeyNumbering {
    const char* fileName;      // SIGKEYS or MKPARTS, written by the listing just shown
    std::string_view suffix;   // of the files it may name
    const char* missing;       // the failure when it cannot be read
    const char* listCommand;   // the command that writes it again
    const char* listedThings;  // "the available signature keys", as the hint names them
};

// Says an empty line, prompts "Enter the KEYNUM to remove:\n" and looks the
// answer up exactly as typed ("01" is not KEYNUM 1). The key file's name, or
// nullopt when the numbering has no such KEYNUM.
[[nodiscard]] sdk::Result<std::optional<std::string>> AskKeyToRemove(sdk::UI& ui,
                                                                     const KeyNumbering& numbering);

// Asks the y/N question and deletes `fileName` on y. False on any other answer:
// the command then ends with kDeleteCancelled.
[[nodiscard]] sdk::Result<bool> ConfirmAndDelete(sdk::UI& ui, const std::string& fileName);
inline constexpr const char* kDeleteCancelled = "Delete canceled by user.";

}  // namespace cuxfuncs
