#include "qx40cmds/domainAttrCmds.h"

#include "common/byteslices.h"
#include "qx40cmds/signedCommand.h"

namespace qx40cmds {

sdk::Bytes SetDomainAttributesInput(const DomainAttributes& newAttributes) {
    const std::uint32_t pairs[4][2] = {
        {1, newAttributes.SignatureThreshold},
        {2, newAttributes.RevocationSignatureThreshold},
        {3, newAttributes.Permissions},
        {4, newAttributes.OperationalMode},
    };
    sdk::Bytes input;
    for (const auto& [index, value] : pairs) {
        for (const std::uint32_t v : {index, value}) {
            const sdk::Bytes four = common::Uint32To4ByteSlice(v);
            input.insert(input.end(), four.begin(), four.end());
        }
    }
    return input;
}

sdk::Result<std::string> SetDomainAttributesReq(sdk::PluginContext& ctx,
                                                sdk::PasswordSource& secrets,
                                                const common::DomainEntry& de,
                                                const DomainAttributes& newAttributes,
                                                const std::vector<std::string>& skfiles) {
    return CreateSignedHTPRequest(
        ctx, secrets, de,
        CommandBlock(XCP_ADM_DOM_SET_ATTR, SetDomainAttributesInput(newAttributes)), skfiles);
}

sdk::Status SetDomainAttributes(sdk::PluginContext& ctx, sdk::PasswordSource& secrets,
                                const common::DomainEntry& de,
                                const DomainAttributes& newAttributes,
                                const std::vector<std::string>& skfiles) {
    return SendCheckedRequest(ctx, de,
                              SetDomainAttributesReq(ctx, secrets, de, newAttributes, skfiles));
}

sdk::Result<std::string> AddDomainControlPointsReq(sdk::PluginContext& ctx,
                                                   sdk::PasswordSource& secrets,
                                                   const common::DomainEntry& de,
                                                   sdk::ByteView cpsToSet,
                                                   const std::vector<std::string>& skfiles) {
    return CreateSignedHTPRequest(ctx, secrets, de,
                                  CommandBlock(XCP_ADM_DOM_CONTROLPOINT_ADD, cpsToSet), skfiles);
}

sdk::Status AddDomainControlPoints(sdk::PluginContext& ctx, sdk::PasswordSource& secrets,
                                   const common::DomainEntry& de, sdk::ByteView cpsToSet,
                                   const std::vector<std::string>& skfiles) {
    return SendCheckedRequest(ctx, de,
                              AddDomainControlPointsReq(ctx, secrets, de, cpsToSet, skfiles));
}

sdk::Result<std::string> ZeroizeDomainReq(sdk::PluginContext& ctx, sdk::PasswordSource& secrets,
                                          const common::DomainEntry& de,
                                          const std::vector<std::string>& skfiles) {
    return CreateSignedHTPRequest(ctx, secrets, de, CommandBlock(XCP_ADM_DOM_ZEROIZE, {}), skfiles);
}

sdk::Status ZeroizeDomain(sdk::PluginContext& ctx, sdk::PasswordSource& secrets,
                          const common::DomainEntry& de, const std::vector<std::string>& skfiles) {
    return SendCheckedRequest(ctx, de, ZeroizeDomainReq(ctx, secrets, de, skfiles));
}

}  // namespace qx40cmds
