// The device-certificate query: one OA certificate of the module; index 0 is the
// module's own, higher indices walk up its chain.
#pragma once

#include <cstdint>
#include <string>

#include "common/domains.h"
#include "sdk/bytes.h"
#include "sdk/context.h"
#include "sdk/result.h"

namespace qx40cmds {

// The block names domain 0 of the module; the request itself still carries the
// unit's domain index.
std::string QueryDeviceCertificateReq(int cryptoModuleIndex, std::uint32_t domainIndex,
                                      std::uint32_t certificateIndex);

[[nodiscard]] sdk::Result<sdk::Bytes> QueryDeviceCertificate(sdk::PluginContext& ctx,
                                                             const common::DomainEntry& de,
                                                             std::uint32_t certificateIndex);

}  // namespace qx40cmds
