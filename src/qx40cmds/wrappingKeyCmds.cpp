/*
 * Builds signed commands that clear, commit or finalize a unit's master key registers, and sends
 * them. Each operation is a pair: the Req function wraps a command code and its input in a
 * CommandBlock and has it signed with the key files, and its partner hands that Result, success or
 * error, to SendCheckedRequest. Commit and finalize query the unit before signing, because the
 * pattern they name is part of the command block.
 */
#include "qx40cmds/wrappingKeyCmds.h"

#include "qx40cmds/adminRecords.h"
#include "qx40cmds/queryDomainInfo.h"
#include "qx40cmds/signedCommand.h"

namespace qx40cmds {

sdk::Result<std::string> ClearCurrentWKReq(sdk::PluginContext& ctx, sdk::PasswordSource& secrets,
                                           const common::DomainEntry& de,
                                           const std::vector<std::string>& skfiles) {
    // With an empty input the command names no key, so nothing in it ties the clearing to a
    // particular register content.
    return CreateSignedHTPRequest(ctx, secrets, de, CommandBlock(XCP_ADM_CLEAR_WK, {}), skfiles);
}

sdk::Status ClearCurrentWK(sdk::PluginContext& ctx, sdk::PasswordSource& secrets,
                           const common::DomainEntry& de, const std::vector<std::string>& skfiles) {
    return SendCheckedRequest(ctx, de, ClearCurrentWKReq(ctx, secrets, de, skfiles));
}

sdk::Result<std::string> ClearPendingWKReq(sdk::PluginContext& ctx, sdk::PasswordSource& secrets,
                                           const common::DomainEntry& de,
                                           const std::vector<std::string>& skfiles) {
    // Pending in the function names, NEXT in this command code and New in NewMKVP mean the same
    // register.
    return CreateSignedHTPRequest(ctx, secrets, de, CommandBlock(XCP_ADM_CLEAR_NEXT_WK, {}),
                                  skfiles);
}

sdk::Status ClearPendingWK(sdk::PluginContext& ctx, sdk::PasswordSource& secrets,
                           const common::DomainEntry& de, const std::vector<std::string>& skfiles) {
    return SendCheckedRequest(ctx, de, ClearPendingWKReq(ctx, secrets, de, skfiles));
}

sdk::Result<std::string> CommitPendingWKReq(sdk::PluginContext& ctx, sdk::PasswordSource& secrets,
                                            const common::DomainEntry& de, sdk::ByteView vp,
                                            const std::vector<std::string>& skfiles) {
    return CreateSignedHTPRequest(ctx, secrets, de, CommandBlock(XCP_ADM_COMMIT_WK, vp), skfiles);
}

sdk::Status CommitPendingWK(sdk::PluginContext& ctx, sdk::PasswordSource& secrets,
                            const common::DomainEntry& de,
                            const std::vector<std::string>& skfiles) {
    auto info = QueryDomainInfo(ctx, de);
    if (!info) return info.error();
    // The request takes the pattern as a view into info, so info must stay alive until the request
    // is built.
    return SendCheckedRequest(ctx, de,
                              CommitPendingWKReq(ctx, secrets, de, info->NewMKVP, skfiles));
}

sdk::Result<std::string> FinalizeWKReq(sdk::PluginContext& ctx, sdk::PasswordSource& secrets,
                                       const common::DomainEntry& de, sdk::ByteView vp,
                                       const std::vector<std::string>& skfiles) {
    return CreateSignedHTPRequest(ctx, secrets, de, CommandBlock(XCP_ADM_FINALIZE_WK, vp), skfiles);
}

sdk::Status FinalizeWK(sdk::PluginContext& ctx, sdk::PasswordSource& secrets,
                       const common::DomainEntry& de, const std::vector<std::string>& skfiles) {
    // Queried again rather than carried over from the commit. The pattern is still the new
    // register's, since that key is the one about to become current.
    auto info = QueryDomainInfo(ctx, de);
    if (!info) return info.error();
    return SendCheckedRequest(ctx, de, FinalizeWKReq(ctx, secrets, de, info->NewMKVP, skfiles));
}

}  // namespace qx40cmds
