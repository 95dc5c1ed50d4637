/*
 * Builds and sends the signed commands that clear, commit and finalize a domain's wrapping keys.
 * Each functions ending in Req wraps one command block in a signed request, and its counterpart
 * without the suffix passes that to SendCheckedRequest. Commit and finalize first query the unit
 * for the new register's pattern and carry it in the command, whereas the clear commands have an
 * empty payload.
 */
#include "qx40cmds/wrappingKeyCmds.h"

#include "qx40cmds/adminRecords.h"
#include "qx40cmds/queryDomainInfo.h"
#include "qx40cmds/signedCommand.h"

namespace qx40cmds {

sdk::Result<std::string> ClearCurrentWKReq(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                                           const common::DomainEntry& de,
                                           const std::vector<std::string>& skfiles) {
    return CreateSignedHTPRequest(run, secrets, de, CommandBlock(XCP_ADM_CLEAR_WK, {}), skfiles);
}

sdk::Status ClearCurrentWK(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                           const common::DomainEntry& de, const std::vector<std::string>& skfiles) {
    // The request is handed over as a Result, unopened, so a failure to build or sign it reaches
    // SendCheckedRequest in place of a request.
    return SendCheckedRequest(run, de, ClearCurrentWKReq(run, secrets, de, skfiles));
}

sdk::Result<std::string> ClearPendingWKReq(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                                           const common::DomainEntry& de,
                                           const std::vector<std::string>& skfiles) {
    // Differs from ClearCurrentWKReq in the command code alone, which selects the register to be
    // cleared.
    return CreateSignedHTPRequest(run, secrets, de, CommandBlock(XCP_ADM_CLEAR_NEXT_WK, {}),
                                  skfiles);
}

sdk::Status ClearPendingWK(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                           const common::DomainEntry& de, const std::vector<std::string>& skfiles) {
    return SendCheckedRequest(run, de, ClearPendingWKReq(run, secrets, de, skfiles));
}

sdk::Result<std::string> CommitPendingWKReq(const sdk::CommandRun& run,
                                            sdk::PasswordSource& secrets,
                                            const common::DomainEntry& de, sdk::ByteView vp,
                                            const std::vector<std::string>& skfiles) {
    // The pattern is the command's whole payload, and the caller supplies it; nothing here
    // compares it with the unit's register.
    return CreateSignedHTPRequest(run, secrets, de, CommandBlock(XCP_ADM_COMMIT_WK, vp), skfiles);
}

namespace {

// The new register's pattern as the unit reports it, once `check` has passed it.
sdk::Result<sdk::Bytes> checkedNewPattern(const sdk::CommandRun& run, const common::DomainEntry& de,
                                          const PatternCheck& check) {
    // Queried anew on each call, so the check and the command that follows both use this one
    // answer.
    auto info = QueryDomainInfo(run, de);
    if (!info) return info.error();
    // An empty check is allowed and lets the reported pattern through unexamined.
    if (check) {
        if (sdk::Status st = check(de, info->NewMKVP); !st) return st.error();
    }
    return std::move(info->NewMKVP);
}

}  // namespace

sdk::Status CommitPendingWK(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                            const common::DomainEntry& de, const std::vector<std::string>& skfiles,
                            const PatternCheck& check) {
    // Comes before the request is built, so a failed query or a pattern that `check` refuses ends
    // the call before any signature key is used.
    auto vp = checkedNewPattern(run, de, check);
    if (!vp) return vp.error();
    return SendCheckedRequest(run, de, CommitPendingWKReq(run, secrets, de, *vp, skfiles));
}

sdk::Result<std::string> FinalizeWKReq(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                                       const common::DomainEntry& de, sdk::ByteView vp,
                                       const std::vector<std::string>& skfiles) {
    return CreateSignedHTPRequest(run, secrets, de, CommandBlock(XCP_ADM_FINALIZE_WK, vp), skfiles);
}

sdk::Status FinalizeWK(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                       const common::DomainEntry& de, const std::vector<std::string>& skfiles,
                       const PatternCheck& check) {
    // Finalizing names the new register's pattern too, not the current one's, and follows the same
    // order as CommitPendingWK: query, check, sign, send.
    auto vp = checkedNewPattern(run, de, check);
    if (!vp) return vp.error();
    return SendCheckedRequest(run, de, FinalizeWKReq(run, secrets, de, *vp, skfiles));
}

}  // namespace qx40cmds
