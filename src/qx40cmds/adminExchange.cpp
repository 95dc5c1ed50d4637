#include "qx40cmds/adminExchange.h"

#include "qx40cmds/adminRsp.h"
#include "qx40cmds/queryExchange.h"

namespace qx40cmds {

sdk::Result<AdminRspBlk> ExchangeAdmin(sdk::PluginContext& ctx, const common::DomainEntry& de,
                                       const std::string& htpRequest) {
    auto rsp = ExchangeHTP(ctx, de, htpRequest);
    if (!rsp) return rsp.error();
    return buildAdminRspBlk(*rsp, de);
}

}  // namespace qx40cmds
