// The crypto units an administration command works on.
#pragma once

#include <vector>

#include "common/domains.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

// The selected entries of DOMAINS in file order. When there are none (or the
// folder or the file is not usable) the reason has been reported on `ui` and the
// list is empty; the caller then simply returns.
std::vector<common::DomainEntry> GetSelectedDomains(sdk::UI& ui);

}  // namespace cuxfuncs
