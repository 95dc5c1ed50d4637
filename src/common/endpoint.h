// Where the service requests go: the key-entry endpoint of the crypto service
// for the platform endpoint and region the host is set to.
#pragma once

#include <string>

#include "sdk/context.h"
#include "sdk/result.h"

namespace common {

// The base URL (scheme and host, no trailing "/") of every service request.
// CUX_PRIVATE_ADDR, when set and not empty, wins over everything and is used
// exactly as written. Evaluated anew for every request; nothing is cached.
[[nodiscard]] sdk::Result<std::string> mapAPIEndpoint(sdk::PluginContext& ctx);

}  // namespace common
