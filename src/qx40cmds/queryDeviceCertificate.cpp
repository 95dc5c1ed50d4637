/*
 * Builds and sends the admin query that fetches one device certificate by its index. The domain
 * entry is resolved to module and domain indices first, and a failure there or in the exchange is
 * returned as it is.
 */
#include "qx40cmds/queryDeviceCertificate.h"

#include "common/byteslices.h"
#include "qx40cmds/adminExchange.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/queryExchange.h"

namespace qx40cmds {

std::string QueryDeviceCertificateReq(int cryptoModuleIndex, std::uint32_t domainIndex,
                                      std::uint32_t certificateIndex) {
    // The block names XCP_DOMAIN_0 whatever domainIndex is; the caller's domain goes only to
    // CreateQueryHTPRequest. The certificate index travels as four bytes.
    const AdminBlk block{IdBytes(XCP_ADMQ_DEVICE_CERT),
                         sdk::Bytes(XCP_DOMAIN_0.begin(), XCP_DOMAIN_0.end()),
                         {},
                         {},
                         common::Uint32To4ByteSlice(certificateIndex)};
    return CreateQueryHTPRequest(cryptoModuleIndex, domainIndex, block);
}

sdk::Result<sdk::Bytes> QueryDeviceCertificate(const sdk::CommandRun& run,
                                               const common::DomainEntry& de,
                                               std::uint32_t certificateIndex,
                                               ModuleSignature signature) {
    auto ix = IndicesOf(de);
    if (!ix) return ix.error();
    auto block = ExchangeAdmin(
        run, de,
        QueryDeviceCertificateReq(ix->cryptoModuleIndex, ix->domainIndex, certificateIndex),
        signature);
    if (!block) return block.error();
    // Only the command output is handed on, moved out of the local block.
    return std::move(block->CmdOutput);
}

}  // namespace qx40cmds
