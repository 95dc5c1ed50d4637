/*
 * Builds the command blocks that install or remove a crypto unit's administrator and passes them
 * on to be signed and sent. Installing is split in two, so the signed request can also be had
 * without sending it; removal signs and sends in one call. Nothing is kept between calls.
 */
#include "qx40cmds/domainAdminCmds.h"

#include "qx40cmds/signedCommand.h"

namespace qx40cmds {

sdk::Result<std::string> AddDomainAdminReq(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                                           const common::DomainEntry& de, sdk::ByteView cert,
                                           const std::vector<std::string>& skfiles) {
    return CreateSignedHTPRequest(run, secrets, de, CommandBlock(XCP_ADM_DOM_ADMIN_LOGIN, cert),
                                  skfiles);
}

sdk::Status AddDomainAdmin(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                           const common::DomainEntry& de, sdk::ByteView cert,
                           const std::vector<std::string>& skfiles) {
    // The request goes on as a Result, so an error from building or signing it is not handled
    // here.
    return SendCheckedRequest(run, de, AddDomainAdminReq(run, secrets, de, cert, skfiles));
}

AdminBlk RemoveDomainAdministratorRequest(sdk::ByteView ski) {
    return CommandBlock(XCP_ADM_DOM_ADMIN_LOGOUT, ski);
}

sdk::Status RemoveDomainAdmin(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                              const common::DomainEntry& de, sdk::ByteView ski,
                              const std::vector<std::string>& skfiles) {
    return SendSignedCommand(run, secrets, de, RemoveDomainAdministratorRequest(ski), skfiles);
}

}  // namespace qx40cmds
