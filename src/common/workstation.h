// The workstation folder, named by CUXTOOLFILES. Once it is the current folder,
// every workstation file is opened by its bare name.
#pragma once

#include "sdk/result.h"

namespace common {

// Makes the folder the current folder; it is never created here. A folder that
// belongs to another user (root aside) or that its group or others can write
// is refused before it is entered, so no file in it has been read.
[[nodiscard]] sdk::Status CheckSubdir();

}  // namespace common
