// The crypto units an administration command works on.
#pragma once

#include <vector>

#include "common/domains.h"
#include "sdk/result.h"

namespace cuxfuncs {

// Makes the workstation folder the current folder and returns the selected
// entries of DOMAINS in file order, never an empty list: when none is selected
// (or the folder or the file is not usable) the error says why, with the next
// step as its hint line.
[[nodiscard]] sdk::Result<std::vector<common::DomainEntry>> GetSelectedDomains();

}  // namespace cuxfuncs
