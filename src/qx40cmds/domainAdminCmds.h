// Installing and removing the administrators of a crypto unit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/domains.h"
#include "qx40cmds/adminRecords.h"
#include "sdk/bytes.h"
#include "sdk/passwords.h"
#include "sdk/result.h"
#include "sdk/run.h"

namespace qx40cmds {

// The signed request that installs the administrator of `cert` (the DER
// certificate of adminCertificate.h).
[[nodiscard]] sdk::Result<std::string> AddDomainAdminReq(const sdk::CommandRun& run,
                                                         sdk::PasswordSource& secrets,
                                                         const common::DomainEntry& de,
                                                         sdk::ByteView cert,
                                                         const std::vector<std::string>& skfiles);
// Sends it and checks the answer. A module that has the administrator already
// answers return code 256, which arrives as a VerbError with that code.
[[nodiscard]] sdk::Status AddDomainAdmin(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                                         const common::DomainEntry& de, sdk::ByteView cert,
                                         const std::vector<std::string>& skfiles);

// The removal block: the logout command with the administrator's 32-byte SKI.
AdminBlk RemoveDomainAdministratorRequest(sdk::ByteView ski);
// Removes the administrator `ski` from `de` alone: the block signed by
// `skfiles` for this unit, sent, and the answer checked.
[[nodiscard]] sdk::Status RemoveDomainAdmin(const sdk::CommandRun& run,
                                            sdk::PasswordSource& secrets,
                                            const common::DomainEntry& de, sdk::ByteView ski,
                                            const std::vector<std::string>& skfiles);

}  // namespace qx40cmds
