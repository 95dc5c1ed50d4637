// What an emulated crypto module does with one administrative block: the
// queries, and the signed commands with their identifier, counter and
// signature checks. The envelope around them is module.cpp's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/module_state.h"
#include "sdk/bytes.h"

namespace sim {

struct AdminRequest {
    std::uint32_t command = 0;
    sdk::Bytes blockDer;            // the AdminBlk exactly as received: what was signed
    std::vector<sdk::Bytes> block;  // its five fields
    sdk::Bytes signerInfos;         // the AdminReq's SignerInfo field
};

struct CommandAnswer {
    std::uint32_t returnCode = 0;
    std::optional<std::uint32_t> reasonCode;
    sdk::Bytes output;
    bool changed = false;
};

// "query:..." or "command:..." for the request log.
std::string CommandKind(std::uint32_t command);

// `chain` replaces the module's own OA chain when a fault asks for it;
// `combineRepeatedParts` makes an import combine a key part its carrier holds
// twice instead of refusing the carrier (209), as a careless module would.
CommandAnswer RunAdminRequest(ModuleState& module, DomainState& domain, const AdminRequest& req,
                              const std::vector<sdk::Bytes>* chain,
                              bool combineRepeatedParts = false);

// The 80-byte answer of the domain-information query.
sdk::Bytes DomainInfoPayload(const DomainState& domain);

// The transaction counter advanced by one, in the same width (wrapping).
sdk::Bytes NextCounter(const sdk::Bytes& counter);

}  // namespace sim
