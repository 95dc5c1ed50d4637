#include "qx40cmds/wrappingKeyCmds.h"

#include "qx40cmds/adminRecords.h"
#include "qx40cmds/queryDomainInfo.h"
#include "qx40cmds/signedCommand.h"

namespace qx40cmds {

sdk::Result<std::string> ClearCurrentWKReq(sdk::PluginContext& ctx, sdk::PasswordSource& secrets,
                                           const common::DomainEntry& de,
                                           const std::vector<std::string>& skfiles) {
    return CreateSignedHTPRequest(ctx, secrets, de, CommandBlock(XCP_ADM_CLEAR_WK, {}), skfiles);
}

sdk::Status ClearCurrentWK(sdk::PluginContext& ctx, sdk::PasswordSource& secrets,
                           const common::DomainEntry& de, const std::vector<std::string>& skfiles) {
    return SendCheckedRequest(ctx, de, ClearCurrentWKReq(ctx, secrets, de, skfiles));
}

sdk::Result<std::string> ClearPendingWKReq(sdk::PluginContext& ctx, sdk::PasswordSource& secrets,
                                           const common::DomainEntry& de,
                                           const std::vector<std::string>& skfiles) {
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

namespace {

// The new register's pattern as the unit reports it, once `check` has passed it.
sdk::Result<sdk::Bytes> checkedNewPattern(sdk::PluginContext& ctx, const common::DomainEntry& de,
                                          const PatternCheck& check) {
    auto info = QueryDomainInfo(ctx, de);
    if (!info) return info.error();
    if (check) {
        if (sdk::Status st = check(de, info->NewMKVP); !st) return st.error();
    }
    return std::move(info->NewMKVP);
}

}  // namespace

sdk::Status CommitPendingWK(sdk::PluginContext& ctx, sdk::PasswordSource& secrets,
                            const common::DomainEntry& de, const std::vector<std::string>& skfiles,
                            const PatternCheck& check) {
    auto vp = checkedNewPattern(ctx, de, check);
    if (!vp) return vp.error();
    return SendCheckedRequest(ctx, de, CommitPendingWKReq(ctx, secrets, de, *vp, skfiles));
}

sdk::Result<std::string> FinalizeWKReq(sdk::PluginContext& ctx, sdk::PasswordSource& secrets,
                                       const common::DomainEntry& de, sdk::ByteView vp,
                                       const std::vector<std::string>& skfiles) {
    return CreateSignedHTPRequest(ctx, secrets, de, CommandBlock(XCP_ADM_FINALIZE_WK, vp), skfiles);
}

sdk::Status FinalizeWK(sdk::PluginContext& ctx, sdk::PasswordSource& secrets,
                       const common::DomainEntry& de, const std::vector<std::string>& skfiles,
                       const PatternCheck& check) {
    auto vp = checkedNewPattern(ctx, de, check);
    if (!vp) return vp.error();
    return SendCheckedRequest(ctx, de, FinalizeWKReq(ctx, secrets, de, *vp, skfiles));
}

}  // namespace qx40cmds
