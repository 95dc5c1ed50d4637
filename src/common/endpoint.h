// Where the service requests go: the key-entry endpoint of the crypto service
// for the platform endpoint and region the host is set to.
#pragma once

#include <string>

#include "sdk/context.h"
#include "sdk/result.h"

namespace common {

// The base URL (scheme and host, no trailing "/") of every service request.
// CUX_PRIVATE_ADDR, when set and not empty, wins over everything and is used
// exactly as written. A region the host targets goes into the host name only
// when it is a region name (one DNS label: a-z, 0-9 and "-", 1 to 63 of them);
// any other is refused with a sentence naming it. Evaluated anew for every
// request; nothing is cached.
[[nodiscard]] sdk::Result<std::string> mapAPIEndpoint(sdk::PluginContext& ctx);

}  // namespace common
