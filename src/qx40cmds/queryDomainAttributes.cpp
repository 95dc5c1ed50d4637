/*
 * Asks a unit for its domain attributes and sorts the index-value pairs of the answer into named
 * fields, handing back the answer block with them.
 */
#include "qx40cmds/queryDomainAttributes.h"

#include <map>

#include "qx40cmds/adminExchange.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/queryExchange.h"

namespace qx40cmds {

std::string QueryDomainAttributesReq(int cryptoModuleIndex, std::uint32_t domainIndex) {
    const AdminBlk block{
        IdBytes(XCP_ADMQ_DOM_ATTRS), BuildAdminDomainIndex(domainIndex), {}, {}, {}};
    return CreateQueryHTPRequest(cryptoModuleIndex, domainIndex, block);
}

DomainAttributes ReadDomainAttributes(sdk::ByteView cmdOutput) {
    std::map<std::uint32_t, std::uint32_t> values;
    sdk::ByteReader r{cmdOutput};
    // The loop condition covers both reads, so neither dereference meets an empty result.
    while (r.left() >= 8) {
        const std::uint32_t index = *r.u32be();
        values[index] = *r.u32be();
    }
    auto valueOr = [&](std::uint32_t index, std::uint32_t absent) {
        const auto it = values.find(index);
        return it == values.end() ? absent : it->second;
    };
    DomainAttributes a;
    // An index absent from the answer gets the same value as the struct's default, so a threshold
    // of 999 can mean that none was reported.
    a.SignatureThreshold = valueOr(1, 999);
    a.RevocationSignatureThreshold = valueOr(2, 999);
    a.Permissions = valueOr(3, 0);
    a.OperationalMode = valueOr(4, 0);
    a.StandardsCompliance = valueOr(5, 0);
    return a;
}

sdk::Result<DomainAttributesRsp> QueryDomainAttributes(const sdk::CommandRun& run,
                                                       const common::DomainEntry& de) {
    auto ix = IndicesOf(de);
    if (!ix) return ix.error();
    auto block =
        ExchangeAdmin(run, de, QueryDomainAttributesReq(ix->cryptoModuleIndex, ix->domainIndex));
    if (!block) return block.error();
    // Braced initialisers run left to right: the attributes are read before the block is moved
    // away.
    return DomainAttributesRsp{ReadDomainAttributes(block->CmdOutput), std::move(*block)};
}

}  // namespace qx40cmds
