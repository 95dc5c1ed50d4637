// Signed administrative commands: a block the administrators sign, completed
// with the module's own domain and module identifiers and the next value of its
// transaction counter, which the module accepts only when all of them match what
// it holds now. So every signed request is built from a fresh attribute query.
#pragma once

#include <string>
#include <vector>

#include "common/domains.h"
#include "qx40cmds/adminRecords.h"
#include "sdk/bytes.h"
#include "sdk/passwords.h"
#include "sdk/result.h"
#include "sdk/run.h"

namespace qx40cmds {

// A command's block before completion: its identifier and input, nothing else.
AdminBlk CommandBlock(const Id4& cmdID, sdk::ByteView cmdInput);

// `adminBlock` with DomainID and ModuleID of the module's latest answer block,
// and its counter advanced by one; CmdID and CmdInput are kept.
AdminBlk CompleteAdminBlk(const AdminRspBlk& latest, AdminBlk adminBlock);

// The encoded AdminReq that carries `encodedBlock`: FNID_ADMIN, the first 4
// bytes of the latest block's DomainID (the module keeps the rest in the block
// only), and one SignerInfo per key file over exactly `encodedBlock`; an empty
// list gives an empty SignerInfo. Each file is opened through `secrets` once per
// run, its password asked then, and each key unlocked goes into the run's `journal`. A DomainID
// shorter than 4 bytes is refused before any signing.
// The master-key load uses this for each key part and, with no key files, for
// the request that carries them all.
[[nodiscard]] sdk::Result<sdk::Bytes> SignedAdminReq(sdk::PasswordSource& secrets,
                                                     sdk::RunJournal* journal,
                                                     const AdminRspBlk& latest,
                                                     sdk::ByteView encodedBlock,
                                                     const std::vector<std::string>& skfiles);

// The HTP request text of a signed command: a fresh QueryDomainAttributes, the
// completed block encoded, signed by `skfiles` in order, wrapped for the unit.
// `adminBlock` needs only CmdID and CmdInput. Errors of the query and of
// signing come back unchanged; nothing is sent but the query.
[[nodiscard]] sdk::Result<std::string> CreateSignedHTPRequest(
    const sdk::CommandRun& run, sdk::PasswordSource& secrets, const common::DomainEntry& de,
    AdminBlk adminBlock, const std::vector<std::string>& skfiles);

// Sends a request built by one of the ...Req builders (their error comes back
// unchanged and nothing is sent) and checks the answer; only the error is kept.
[[nodiscard]] sdk::Status SendCheckedRequest(const sdk::CommandRun& run,
                                             const common::DomainEntry& de,
                                             const sdk::Result<std::string>& htpRequest);

// Creates the request, sends it and checks the answer (ExchangeAdmin); only the
// error is kept, a module's VerbError with its codes unchanged.
[[nodiscard]] sdk::Status SendSignedCommand(const sdk::CommandRun& run,
                                            sdk::PasswordSource& secrets,
                                            const common::DomainEntry& de, AdminBlk adminBlock,
                                            const std::vector<std::string>& skfiles);

}  // namespace qx40cmds
