/*
 * Builds one administrator query whose last block field decides between two answers, a packed list
 * of key identifiers or a single certificate, and reads both kinds. The functions that take a run
 * share one path: indices from the unit's location, request text, ExchangeAdmin, then the reader
 * that fits what was asked. The first error on that path ends the call and is returned as it came.
 * The certificate listing feeds the identifiers of the list answer back into the same request
 * builder.
 */
#include "qx40cmds/queryDomainAdmins.h"

#include "qx40cmds/adminExchange.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/queryExchange.h"

namespace qx40cmds {

namespace {

// The list answer carries no count and no separators, so this stride alone splits it.
constexpr std::size_t kSKILength = 32;

// Text of nothing but white space gives an empty string. Without that early return, substr would
// be called with npos as its start and throw.
std::string trimmed(const std::string& s) {
    const char* ws = " \t\n\v\f\r";
    const auto first = s.find_first_not_of(ws);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

}  // namespace

std::string QueryDomainAdminsReq(int cryptoModuleIndex, std::uint32_t domainIndex,
                                 sdk::ByteView aSKI) {
    const AdminBlk block{IdBytes(XCP_ADMQ_DOMADMIN),
                         BuildAdminDomainIndex(domainIndex),
                         {},
                         {},
                         sdk::Bytes(aSKI.begin(), aSKI.end())};
    return CreateQueryHTPRequest(cryptoModuleIndex, domainIndex, block);
}

sdk::Result<AdminsListRsp> QueryDomainAdminsListRsp(AdminRspBlk block) {
    const sdk::Bytes& out = block.CmdOutput;
    // An empty output passes (0 % 32 is 0) and gives an empty list; 70 bytes are refused, as 6
    // would be left over.
    if (out.size() % kSKILength != 0) {
        return sdk::Error("Command output length is not a multiple of 32");
    }
    std::vector<sdk::Bytes> skis;
    for (std::size_t i = 0; i < out.size(); i += kSKILength) {
        skis.emplace_back(out.begin() + static_cast<long>(i),
                          out.begin() + static_cast<long>(i + kSKILength));
    }
    // The identifiers are copies, so moving the block that `out` refers to does not disturb them.
    return AdminsListRsp{std::move(block), std::move(skis)};
}

sdk::Result<AdminCertRsp> QueryDomainAdminRsp(AdminRspBlk block) {
    auto cert = DecodeCertificate(block.CmdOutput);
    if (!cert) return cert.error();
    return AdminCertRsp{std::move(block), std::move(*cert)};
}

sdk::Result<std::vector<sdk::Bytes>> QueryDomainAdmins(const sdk::CommandRun& run,
                                                       const common::DomainEntry& de) {
    auto ix = IndicesOf(de);
    if (!ix) return ix.error();
    auto block =
        ExchangeAdmin(run, de, QueryDomainAdminsReq(ix->cryptoModuleIndex, ix->domainIndex, {}));
    if (!block) return block.error();
    auto list = QueryDomainAdminsListRsp(std::move(*block));
    if (!list) return list.error();
    return std::move(list->SKIs);
}

sdk::Result<std::vector<Certificate>> QueryDomainAdminCertificates(const sdk::CommandRun& run,
                                                                   const common::DomainEntry& de,
                                                                   LocationReading reading) {
    auto ix = IndicesOf(de, reading);
    if (!ix) return ix.error();
    auto listed =
        ExchangeAdmin(run, de, QueryDomainAdminsReq(ix->cryptoModuleIndex, ix->domainIndex, {}));
    if (!listed) return listed.error();
    auto list = QueryDomainAdminsListRsp(std::move(*listed));
    if (!list) return list.error();
    std::vector<Certificate> certs;
    // One exchange per identifier, in sequence. A single failure discards the certificates
    // gathered so far, so a caller gets the full list or an error.
    for (const sdk::Bytes& ski : list->SKIs) {
        auto block = ExchangeAdmin(
            run, de, QueryDomainAdminsReq(ix->cryptoModuleIndex, ix->domainIndex, ski));
        if (!block) return block.error();
        auto admin = QueryDomainAdminRsp(std::move(*block));
        if (!admin) return admin.error();
        certs.push_back(std::move(admin->Cert));
    }
    return certs;
}

// `ski` must not be empty: the builder would then ask for the list, and its output would go to the
// certificate decoder.
sdk::Result<std::string> QueryDomainAdminName(const sdk::CommandRun& run,
                                              const common::DomainEntry& de, sdk::ByteView ski) {
    auto ix = IndicesOf(de);
    if (!ix) return ix.error();
    auto block =
        ExchangeAdmin(run, de, QueryDomainAdminsReq(ix->cryptoModuleIndex, ix->domainIndex, ski));
    if (!block) return block.error();
    auto admin = QueryDomainAdminRsp(std::move(*block));
    if (!admin) return admin.error();
    return trimmed(admin->Cert.GetAdminName());
}

}  // namespace qx40cmds
