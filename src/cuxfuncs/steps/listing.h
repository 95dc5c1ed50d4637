// The crypto-unit listing shared by `cryptounits`, `cryptounit-add` and
// `cryptounit-rm`.
#pragma once

#include "sdk/result.h"
#include "sdk/run.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

// Lists the crypto units of the targeted resource group after checking each
// crypto module's serial number and certificate chain, and rewrites DOMAINS.
// True when at least one crypto unit was listed; a listing of none has said so.
[[nodiscard]] sdk::Result<bool> displayDomains(const sdk::CommandRun& run, sdk::UI& ui);

}  // namespace cuxfuncs
