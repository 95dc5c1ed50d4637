// The crypto units an administration command works on.
#pragma once

#include <vector>

#include "common/domains.h"
#include "sdk/result.h"

namespace cuxfuncs {

// Makes the workstation folder the current folder and returns the selected
// entries of DOMAINS in file order, never an empty list: when none is selected
// (or the folder or the file is not usable) the error says why, with the next
// step as its hint line. A module key in DOMAINS that is not a P-521 point makes
// the file damaged. A selected unit whose location cannot be read is a Stop,
// before anything is sent.
[[nodiscard]] sdk::Result<std::vector<common::DomainEntry>> GetSelectedDomains();

}  // namespace cuxfuncs
