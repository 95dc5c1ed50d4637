/*
 * Fetches the control points of a unit's domain as raw bytes and tests single bits in them.
 */
#include "qx40cmds/queryDomainControlPoints.h"

#include "qx40cmds/adminExchange.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/queryExchange.h"

namespace qx40cmds {

std::string QueryDomainControlPointsReq(int cryptoModuleIndex, std::uint32_t domainIndex) {
    const AdminBlk block{
        IdBytes(XCP_ADMQ_DOM_CTRLPOINTS), BuildAdminDomainIndex(domainIndex), {}, {}, {}};
    return CreateQueryHTPRequest(cryptoModuleIndex, domainIndex, block);
}

bool ControlPointIsSet(sdk::ByteView controlPoints, std::uint32_t n) {
    // Control point 66 lies in byte 8 (66 / 8) under mask 0x20 (0x80 >> 2), so an output of only 8
    // bytes reports it as not set.
    const std::size_t byte = n / 8;
    if (byte >= controlPoints.size()) return false;
    return (controlPoints[byte] & (0x80u >> (n % 8))) != 0;
}

sdk::Result<sdk::Bytes> QueryDomainControlPoints(const sdk::CommandRun& run,
                                                 const common::DomainEntry& de) {
    auto ix = IndicesOf(de);
    if (!ix) return ix.error();
    auto block =
        ExchangeAdmin(run, de, QueryDomainControlPointsReq(ix->cryptoModuleIndex, ix->domainIndex));
    if (!block) return block.error();
    return std::move(block->CmdOutput);
}

}  // namespace qx40cmds
