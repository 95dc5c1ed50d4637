// The crypto-unit listing shared by `cryptounits`, `cryptounit-add` and
// `cryptounit-rm`.
#pragma once

#include <vector>

#include "common/domains.h"
#include "sdk/context.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

// Lists the crypto units of the targeted resource group after checking each
// crypto module's serial number and certificate chain, and rewrites DOMAINS.
// True when at least one crypto unit was listed; every reason for listing none
// has already been shown on `ui`.
bool displayDomains(sdk::PluginContext& ctx, sdk::UI& ui);

void outputDomains(sdk::PluginContext& ctx, sdk::UI& ui,
                   const std::vector<common::DomainEntry>& entries);

// Shows DOMAINS again without asking the service anything.
void redisplayDomains(sdk::PluginContext& ctx, sdk::UI& ui);

}  // namespace cuxfuncs
