// Installing and removing the administrators of a crypto unit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/domains.h"
#include "qx40cmds/adminRecords.h"
#include "sdk/bytes.h"
#include "sdk/context.h"
#include "sdk/result.h"
#include "sdk/terminal.h"

namespace qx40cmds {

// The signed request that installs the administrator of `cert` (the DER
// certificate of adminCertificate.h).
[[nodiscard]] sdk::Result<std::string> AddDomainAdminReq(sdk::PluginContext& ctx, sdk::UI& ui,
                                                         const common::DomainEntry& de,
                                                         sdk::ByteView cert,
                                                         const std::vector<std::string>& skfiles);
// Sends it and checks the answer. A module that has the administrator already
// answers return code 256, which arrives as a VerbError with that code.
[[nodiscard]] sdk::Status AddDomainAdmin(sdk::PluginContext& ctx, sdk::UI& ui,
                                         const common::DomainEntry& de, sdk::ByteView cert,
                                         const std::vector<std::string>& skfiles);

// Removal is built and sent by the caller, which signs it for each unit:
// SendSignedCommand(ctx, ui, de, RemoveDomainAdministratorRequest(ski), skfiles).
AdminBlk RemoveDomainAdministratorRequest(sdk::ByteView ski);

}  // namespace qx40cmds
