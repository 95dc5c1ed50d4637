// The device-certificate query: one OA certificate of the module; index 0 is the
// module's own, higher indices walk up its chain.
#pragma once

#include <cstdint>
#include <string>

#include "common/domains.h"
#include "qx40cmds/adminRsp.h"
#include "sdk/bytes.h"
#include "sdk/result.h"
#include "sdk/run.h"

namespace qx40cmds {

// The block names domain 0 of the module; the request itself still carries the
// unit's domain index.
std::string QueryDeviceCertificateReq(int cryptoModuleIndex, std::uint32_t domainIndex,
                                      std::uint32_t certificateIndex);

// The answer is about the module, so only its serial number is held to the
// unit's (where the unit has one). `signature` is NotChecked only for the
// listing's first fetch of a module's own certificate, whose chain is verified
// before its key is trusted.
[[nodiscard]] sdk::Result<sdk::Bytes> QueryDeviceCertificate(
    const sdk::CommandRun& run, const common::DomainEntry& de, std::uint32_t certificateIndex,
    ModuleSignature signature = ModuleSignature::Verify);

}  // namespace qx40cmds
