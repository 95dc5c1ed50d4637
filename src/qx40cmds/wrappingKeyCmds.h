// Moving the master key registers (the module calls them wrapping keys) through
// their states: clear the current or the new register, commit the new one, and
// finalize (the committed new key becomes the current one).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/domains.h"
#include "sdk/bytes.h"
#include "sdk/passwords.h"
#include "sdk/result.h"
#include "sdk/run.h"

namespace qx40cmds {

// Clearing takes no input.
[[nodiscard]] sdk::Result<std::string> ClearCurrentWKReq(const sdk::CommandRun& run,
                                                         sdk::PasswordSource& secrets,
                                                         const common::DomainEntry& de,
                                                         const std::vector<std::string>& skfiles);
[[nodiscard]] sdk::Status ClearCurrentWK(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                                         const common::DomainEntry& de,
                                         const std::vector<std::string>& skfiles);

[[nodiscard]] sdk::Result<std::string> ClearPendingWKReq(const sdk::CommandRun& run,
                                                         sdk::PasswordSource& secrets,
                                                         const common::DomainEntry& de,
                                                         const std::vector<std::string>& skfiles);
[[nodiscard]] sdk::Status ClearPendingWK(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                                         const common::DomainEntry& de,
                                         const std::vector<std::string>& skfiles);

// Commit and finalize name the key they act on by its verification pattern
// `vp` (32 bytes), so the module refuses them when the register holds another:
// an answer of success, signed by the module and bound to the command, proves
// the pattern that only the unsigned register query had reported.
[[nodiscard]] sdk::Result<std::string> CommitPendingWKReq(const sdk::CommandRun& run,
                                                          sdk::PasswordSource& secrets,
                                                          const common::DomainEntry& de,
                                                          sdk::ByteView vp,
                                                          const std::vector<std::string>& skfiles);
// What the pattern the register query reports must pass before a command
// signs it: that query's answer is not signed by the module.
using PatternCheck = std::function<sdk::Status(const common::DomainEntry& de, sdk::ByteView vp)>;

// First asks the unit for its registers (QueryDomainInfo), then `check` judges
// the pattern of the new register it reports, and that pattern is committed; a
// failed query or check sends nothing.
[[nodiscard]] sdk::Status CommitPendingWK(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                                          const common::DomainEntry& de,
                                          const std::vector<std::string>& skfiles,
                                          const PatternCheck& check = {});

[[nodiscard]] sdk::Result<std::string> FinalizeWKReq(const sdk::CommandRun& run,
                                                     sdk::PasswordSource& secrets,
                                                     const common::DomainEntry& de,
                                                     sdk::ByteView vp,
                                                     const std::vector<std::string>& skfiles);
// As CommitPendingWK.
[[nodiscard]] sdk::Status FinalizeWK(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                                     const common::DomainEntry& de,
                                     const std::vector<std::string>& skfiles,
                                     const PatternCheck& check = {});

}  // namespace qx40cmds
