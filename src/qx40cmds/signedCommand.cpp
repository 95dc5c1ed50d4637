/*
 * Turns a command identifier and input into a signed request and sends it. The attribute query
 * supplies the module's latest block, CompleteAdminBlk copies its identifiers and advances the
 * counter, and SignedAdminReq has the encoded result signed and wraps it. SendSignedCommand runs
 * the whole sequence, while SendCheckedRequest serves requests that are already built.
 */
#include "qx40cmds/signedCommand.h"

#include "qx40cmds/adminExchange.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/queryDomainAttributes.h"
#include "qx40cmds/queryExchange.h"
#include "qx40cmds/qx40cprb.h"
#include "qx40cmds/signerInfo.h"

namespace qx40cmds {

namespace {

constexpr std::size_t kReqDomainIDLength = 4;

}  // namespace

AdminBlk CommandBlock(const Id4& cmdID, sdk::ByteView cmdInput) {
    AdminBlk block;
    block.CmdID = IdBytes(cmdID);
    block.CmdInput.assign(cmdInput.begin(), cmdInput.end());
    return block;
}

// Overwrites whatever the caller put in these three fields, so a block from CommandBlock can come
// in with them unset.
AdminBlk CompleteAdminBlk(const AdminRspBlk& latest, AdminBlk adminBlock) {
    adminBlock.DomainID = latest.DomainID;
    adminBlock.ModuleID = latest.ModuleID;
    adminBlock.TransactionCounter = IncrementTransactionCounter(latest.TransactionCounter);
    return adminBlock;
}

sdk::Result<sdk::Bytes> SignedAdminReq(sdk::PasswordSource& secrets, sdk::RunJournal* journal,
                                       const AdminRspBlk& latest, sdk::ByteView encodedBlock,
                                       const std::vector<std::string>& skfiles) {
    // Checked before signing, so that no password is asked for a request that
    // cannot be built.
    if (latest.DomainID.size() < kReqDomainIDLength) {
        return sdk::Error("The crypto module reported a domain identifier shorter than 4 bytes.");
    }
    auto signerInfos = CreateSignerInfo(secrets, journal, encodedBlock, skfiles);
    if (!signerInfos) return signerInfos.error();
    // The domain identifier appears twice in a request: shortened to 4 bytes here, and in full
    // inside the encoded block.
    const AdminReq req{
        IdBytes(FNID_ADMIN),
        sdk::Bytes(latest.DomainID.begin(), latest.DomainID.begin() + kReqDomainIDLength),
        sdk::Bytes(encodedBlock.begin(), encodedBlock.end()), std::move(*signerInfos)};
    return Encode(req);
}

sdk::Result<std::string> CreateSignedHTPRequest(const sdk::CommandRun& run,
                                                sdk::PasswordSource& secrets,
                                                const common::DomainEntry& de, AdminBlk adminBlock,
                                                const std::vector<std::string>& skfiles) {
    auto latest = QueryDomainAttributes(run, de);
    if (!latest) return latest.error();
    // Encoded once, because the signatures cover exactly these bytes and the request must carry
    // the same ones.
    const sdk::Bytes encoded = Encode(CompleteAdminBlk(latest->Block, std::move(adminBlock)));
    auto req = SignedAdminReq(secrets, run.journal, latest->Block, encoded, skfiles);
    if (!req) return req.error();
    // The attribute query works out the indices for itself but does not return them, so they are
    // read again for the outer request.
    auto ix = IndicesOf(de);
    if (!ix) return ix.error();
    return NewXPNUMRequest(ix->cryptoModuleIndex, ix->domainIndex, *req);
}

// Taking the builder's Result lets a caller pass it straight on; a failed build ends here, before
// any exchange.
sdk::Status SendCheckedRequest(const sdk::CommandRun& run, const common::DomainEntry& de,
                               const sdk::Result<std::string>& htpRequest) {
    if (!htpRequest) return htpRequest.error();
    auto answer = ExchangeAdmin(run, de, *htpRequest);
    if (!answer) return answer.error();
    return {};
}

sdk::Status SendSignedCommand(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                              const common::DomainEntry& de, AdminBlk adminBlock,
                              const std::vector<std::string>& skfiles) {
    // The argument is evaluated first, so the query and the signing are finished before the
    // command goes out. Once the module's counter has moved on, a repeat has to start from this
    // function, since the old text holds the old counter under its signatures.
    return SendCheckedRequest(
        run, de, CreateSignedHTPRequest(run, secrets, de, std::move(adminBlock), skfiles));
}

}  // namespace qx40cmds
