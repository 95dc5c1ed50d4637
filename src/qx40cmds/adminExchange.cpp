#include "qx40cmds/adminExchange.h"

#include "qx40cmds/queryExchange.h"
#include "sdk/terminal.h"

namespace qx40cmds {

namespace {

std::string unitName(const common::DomainEntry& de) {
    // Units get their numbers from the listing; while it runs they have none.
    if (de.Domain_num > 0) return "crypto unit " + std::to_string(de.Domain_num);
    return "the crypto unit at " + de.Location;
}

// The display command that shows what a command changes.
std::string displayCommandFor(const sdk::Bytes& cmdID) {
    if (cmdID == IdBytes(XCP_ADM_DOM_ADMIN_LOGIN) || cmdID == IdBytes(XCP_ADM_DOM_ADMIN_LOGOUT) ||
        cmdID == IdBytes(XCP_ADM_DOM_ZEROIZE)) {
        return "nubira cux cryptounit-admins";
    }
    if (cmdID == IdBytes(XCP_ADM_DOM_SET_ATTR)) return "nubira cux cryptounit-thrhlds";
    if (cmdID == IdBytes(XCP_ADM_DOM_CONTROLPOINT_ADD)) return "nubira cux cryptounit-compare";
    return "nubira cux cryptounit-mk";
}

}  // namespace

sdk::Result<Expect> ExpectAnswerFrom(const common::DomainEntry& de, std::string_view htpRequest) {
    auto expect = ExpectAnswerTo(htpRequest);
    if (!expect) return expect.error();
    expect->unit = unitName(de);
    if (!de.Serial_num.empty()) expect->serial = de.Serial_num;
    return expect;
}

sdk::Result<AdminRspBlk> ExchangeAdmin(sdk::PluginContext& ctx, const common::DomainEntry& de,
                                       const std::string& htpRequest, ModuleSignature signature) {
    auto expect = ExpectAnswerFrom(de, htpRequest);
    if (!expect) return expect.error();
    Delivery delivery;
    if (expect->command) {
        // A second copy would find the counter moved on and be refused, which
        // would hide that the first one took effect.
        delivery.atMostOnce = true;
        delivery.hintIfLost =
            "The crypto unit may have carried out the command before the connection was lost.  "
            "Use '" +
            sdk::CommandColor(displayCommandFor(expect->command->CmdID)) + "' to see its state.";
    }
    auto rsp = ExchangeHTP(ctx, de, htpRequest, delivery);
    if (!rsp) return rsp.error();
    return buildAdminRspBlk(*rsp, de.Public_key, *expect, signature);
}

}  // namespace qx40cmds
