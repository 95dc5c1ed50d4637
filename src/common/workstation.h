// The workstation folder, named by CUXTOOLFILES. Once it is the current folder,
// every workstation file is opened by its bare name.
#pragma once

#include "sdk/result.h"

namespace common {

// Makes the folder the current folder; it is never created here.
[[nodiscard]] sdk::Status CheckSubdir();

}  // namespace common
