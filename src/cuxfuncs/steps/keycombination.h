// Whether a crypto unit's new master key register holds a combination of the
// key parts that were sent to it, as far as this workstation can tell without
// ever assembling the key. The carrier of a load is not signed, only each part
// inside it: whoever passes the carrier on may repeat a part or leave parts
// out. Two copies of one part cancel out (the parts are combined by XOR), so
// a repeat leaves the all-zero key or a single part in the register; those
// patterns can be recognised here, a dropped part of three cannot.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/domains.h"
#include "common/mkpartfile.h"
#include "sdk/bytes.h"
#include "sdk/result.h"

namespace cuxfuncs {

// A pattern no combination of the parts sent may have, and what it is the
// pattern of ("the all-zero key", "the key part of 2.mkpart alone").
struct ForbiddenPattern {
    sdk::Bytes vp;
    std::string of;
};

// The all-zero key's pattern, computed from no part, and the pattern of each
// key part file listed on this workstation and of each part of `used` (the
// parts of this load), as the files give it. Files that the listing would not
// show are left out. Reads the current folder (the workstation folder).
[[nodiscard]] sdk::Result<std::vector<ForbiddenPattern>> ForbiddenPatterns(
    const std::vector<common::KeyPartFile>& used = {});

// The refusal for a unit whose new register reports `vp`, one of `forbidden`:
// "Crypto unit N does not hold the combination of the parts sent: ...", with
// `hint` as its hint lines. None when `vp` is none of them.
[[nodiscard]] sdk::Status CheckHoldsCombination(const common::DomainEntry& unit, sdk::ByteView vp,
                                                const std::vector<ForbiddenPattern>& forbidden,
                                                std::vector<std::string> hint);

}  // namespace cuxfuncs
