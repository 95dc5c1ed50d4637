// The emulated crypto module's one entry point: it answers an HTP request text
// the way a module behind the service would. Its state is module_state.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/faults.h"
#include "lib/module_state.h"

namespace sim {

struct HTPOutcome {
    std::string responseText;
    // What the request was, for the request log: "query:attributes",
    // "query:admins", "query:admin", "query:control-points", "query:device-cert",
    // "query:domain-info", "command:admin-add", "command:admin-remove",
    // "command:set-attributes", "command:control-point-add", "command:zeroize",
    // "command:clear-current", "command:clear-new", "command:commit",
    // "command:finalize", "command:gen-importer", "command:import", or
    // "malformed" when the request could not be read that far.
    std::string kind;
    // The first failure in the answer, at whichever layer: the service status
    // record (layer "service"), the CPRB ("cprb"), the administrative answer
    // ("admin") or the command ("command"); all zero and "" on success.
    std::string layer;
    std::uint32_t returnCode = 0;
    std::uint32_t reasonCode = 0;
    // SignerInfos the AdminReq carried (for an import, those of its key parts;
    // 0 for queries and unreadable ones), so a test can see who signed what.
    std::size_t signatures = 0;
    bool stateChanged = false;  // the world must be written back
};

// What an HTP request text asks for, as HTPOutcome::kind names it, without
// answering it; "malformed" when it cannot be read that far.
std::string HTPRequestKind(std::string_view requestText);
// The transaction counter a command's block carries; none for a query or a
// text that cannot be read that far.
std::optional<sdk::Bytes> HTPRequestCounter(std::string_view requestText);

// Answers one HTP request text addressed to the unit at `domainIndex` of
// `module`. It never fails: every refusal is itself an answer. `fault` holds the
// module-level faults active for this request (faults.h); a forced module code
// replaces the administrative answer (signed as usual) without running the request.
HTPOutcome HandleHTPRequest(ModuleState& module, std::uint32_t domainIndex,
                            std::string_view requestText, const ModuleFault& fault = {});

}  // namespace sim
