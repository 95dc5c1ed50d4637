// cryptounit-cp-btc: switches on the control point XCP_CPB_BTC in the selected
// crypto units.
#include <cstdint>

#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/registercmds.h"
#include "qx40cmds/domainAttrCmds.h"
#include "qx40cmds/queryDomainControlPoints.h"

namespace cuxfuncs {

// The module adds the bits that are set and leaves the others as they are, so
// the mask names this control point only: 16 bytes, bits counted from the most
// significant bit of the first byte (bit 66 is 0x20 in byte 8).
static sdk::Status addBTC(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                          const common::DomainEntry& unit,
                          const std::vector<std::string>& skfiles) {
    sdk::Bytes mask(16, 0);
    mask[qx40cmds::XCP_CPB_BTC / 8] =
        static_cast<std::uint8_t>(0x80u >> (qx40cmds::XCP_CPB_BTC % 8));
    return qx40cmds::AddDomainControlPoints(run, secrets, unit, mask, skfiles);
}

static const RegisterCommand kSetBTC = {
    .confirmation = std::nullopt,
    .gate = GateRule::NonZero,
    .signers = Signers::Threshold,
    .requiredNewRegister = std::nullopt,
    .send = &addBTC,
    .success = "If supported, BTC-related function is now enabled in the selected crypto units.",
    .display = RegisterDisplay::None,
};

sdk::Result<Done> DSetBTC(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
                          const Args& /*args*/) {
    return RunRegisterCommand(run, ui, secrets, kSetBTC);
}

}  // namespace cuxfuncs
