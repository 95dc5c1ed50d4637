// The master key part listing, shared by the key part commands and the master
// key loading command.
#pragma once

#include <string>
#include <vector>

#include "sdk/result.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

// Lists the valid *.mkpart files (KEYNUM, description, verification pattern over
// two rows), rewrites MKPARTS and returns the valid files in KEYNUM order (empty
// when there are none). With `listBadFiles`, each invalid file gets a warning.
[[nodiscard]] sdk::Result<std::vector<std::string>> displayMKFiles(sdk::UI& ui, bool listBadFiles);

// "The available QX40 master key parts on this workstation are:" and the
// listing, after a part was added or removed.
[[nodiscard]] sdk::Status ShowMKFilesAgain(sdk::UI& ui);

}  // namespace cuxfuncs
