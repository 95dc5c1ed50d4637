// The administrator queries: the list of installed administrators' key
// identifiers, and one administrator's certificate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/domains.h"
#include "qx40cmds/adminCertificate.h"
#include "qx40cmds/adminRecords.h"
#include "qx40cmds/queryExchange.h"
#include "sdk/bytes.h"
#include "sdk/result.h"
#include "sdk/run.h"

namespace qx40cmds {

// `aSKI` empty asks for the list; a 32-byte identifier asks for that administrator.
std::string QueryDomainAdminsReq(int cryptoModuleIndex, std::uint32_t domainIndex,
                                 sdk::ByteView aSKI);

// The readers take the answer block once ExchangeAdmin has checked it.
struct AdminsListRsp {
    AdminRspBlk Block;
    std::vector<sdk::Bytes> SKIs;
};
[[nodiscard]] sdk::Result<AdminsListRsp> QueryDomainAdminsListRsp(AdminRspBlk block);

struct AdminCertRsp {
    AdminRspBlk Block;
    Certificate Cert;
};
[[nodiscard]] sdk::Result<AdminCertRsp> QueryDomainAdminRsp(AdminRspBlk block);

[[nodiscard]] sdk::Result<std::vector<sdk::Bytes>> QueryDomainAdmins(const sdk::CommandRun& run,
                                                                     const common::DomainEntry& de);
// The certificate of every administrator installed in the unit, in the order
// of its list: the list query, then one certificate query per identifier. The
// unit's location is read as `reading` says (queryExchange.h).
[[nodiscard]] sdk::Result<std::vector<Certificate>> QueryDomainAdminCertificates(
    const sdk::CommandRun& run, const common::DomainEntry& de,
    LocationReading reading = LocationReading::Strict);
// The common name of the certificate's issuer, white space around it removed.
[[nodiscard]] sdk::Result<std::string> QueryDomainAdminName(const sdk::CommandRun& run,
                                                            const common::DomainEntry& de,
                                                            sdk::ByteView ski);

}  // namespace qx40cmds
