// What a service in the middle can do to the parts of the traffic that no
// crypto module signs: the carrier of a master key import (each key part
// inside it is signed by an administrator, the carrier around them is not)
// and the answer to the domain-information query (register states and
// verification patterns, never signed). The faults CarrierParts and
// DomainInfo (faults.h) play these rewrites; nothing here judges them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/faults.h"
#include "sdk/result.h"

namespace sim {

// The import request `requestText` with its carrier holding, in place of the
// key part requests it held, those at `parts` (places from 1, in that order,
// repeats kept). An error when the text is no import carrier or a place is
// beyond the parts it held.
[[nodiscard]] sdk::Result<std::string> RewriteCarrier(std::string_view requestText,
                                                      const std::vector<unsigned>& parts);

// The domain-information answer `responseText` with the register states and
// patterns that `forged` sets in place of the module's. An error when the
// text is no such answer.
[[nodiscard]] sdk::Result<std::string> ForgeDomainInfo(std::string_view responseText,
                                                       const Fault& forged);

}  // namespace sim
