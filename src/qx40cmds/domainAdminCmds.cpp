/*
 * Turns a certificate or an SKI into an administrator login or logout block, has it signed with
 * `skfiles` and sends it to one unit. Installing keeps building and sending apart, so the signed
 * request can also be had without sending it; removal hands its unsigned block to
 * SendSignedCommand, which does both.
 */
#include "qx40cmds/domainAdminCmds.h"

#include "qx40cmds/signedCommand.h"

namespace qx40cmds {

sdk::Result<std::string> AddDomainAdminReq(sdk::PluginContext& ctx, sdk::PasswordSource& secrets,
                                           const common::DomainEntry& de, sdk::ByteView cert,
                                           const std::vector<std::string>& skfiles) {
    return CreateSignedHTPRequest(ctx, secrets, de, CommandBlock(XCP_ADM_DOM_ADMIN_LOGIN, cert),
                                  skfiles);
}

sdk::Status AddDomainAdmin(sdk::PluginContext& ctx, sdk::PasswordSource& secrets,
                           const common::DomainEntry& de, sdk::ByteView cert,
                           const std::vector<std::string>& skfiles) {
    // The Result goes on unopened: a request that could not be built or signed is not caught here
    // but left to SendCheckedRequest.
    return SendCheckedRequest(ctx, de, AddDomainAdminReq(ctx, secrets, de, cert, skfiles));
}

AdminBlk RemoveDomainAdministratorRequest(sdk::ByteView ski) {
    return CommandBlock(XCP_ADM_DOM_ADMIN_LOGOUT, ski);
}

sdk::Status RemoveDomainAdmin(sdk::PluginContext& ctx, sdk::PasswordSource& secrets,
                              const common::DomainEntry& de, sdk::ByteView ski,
                              const std::vector<std::string>& skfiles) {
    return SendSignedCommand(ctx, secrets, de, RemoveDomainAdministratorRequest(ski), skfiles);
}

}  // namespace qx40cmds
