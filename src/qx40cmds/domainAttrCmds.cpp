/*
 * Turns changes to a crypto unit (attributes, control points, zeroizing) into signed
 * administrative commands. The three operations share one shape: a Req function wraps the
 * command's input in a CommandBlock and has it signed for the unit, and its partner hands that
 * result to SendCheckedRequest. The attribute input alone is encoded here; control points go in as
 * given, and zeroizing has no input.
 */
#include "qx40cmds/domainAttrCmds.h"

#include "common/byteslices.h"
#include "qx40cmds/signedCommand.h"

namespace qx40cmds {

sdk::Bytes SetDomainAttributesInput(const DomainAttributes& newAttributes) {
    // The numbers are the attribute indices that go on the wire, so a value must stay beside its
    // own index. All four pairs are written even if only one attribute is to change, so the caller
    // has to fill in the current values of the others.
    const std::uint32_t pairs[4][2] = {
        {1, newAttributes.SignatureThreshold},
        {2, newAttributes.RevocationSignatureThreshold},
        {3, newAttributes.Permissions},
        {4, newAttributes.OperationalMode},
    };
    sdk::Bytes input;
    for (const auto& [index, value] : pairs) {
        // Index first, then value: a SignatureThreshold of 2 becomes 00 00 00 01 00 00 00 02, and
        // four such pairs of 8 bytes make the 32.
        for (const std::uint32_t v : {index, value}) {
            const sdk::Bytes four = common::Uint32To4ByteSlice(v);
            input.insert(input.end(), four.begin(), four.end());
        }
    }
    return input;
}

sdk::Result<std::string> SetDomainAttributesReq(const sdk::CommandRun& run,
                                                sdk::PasswordSource& secrets,
                                                const common::DomainEntry& de,
                                                const DomainAttributes& newAttributes,
                                                const std::vector<std::string>& skfiles) {
    return CreateSignedHTPRequest(
        run, secrets, de,
        CommandBlock(XCP_ADM_DOM_SET_ATTR, SetDomainAttributesInput(newAttributes)), skfiles);
}

sdk::Status SetDomainAttributes(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                                const common::DomainEntry& de,
                                const DomainAttributes& newAttributes,
                                const std::vector<std::string>& skfiles) {
    // A failed request is passed along as a Result rather than opened here, and the same holds for
    // the two other sending functions below.
    return SendCheckedRequest(run, de,
                              SetDomainAttributesReq(run, secrets, de, newAttributes, skfiles));
}

sdk::Result<std::string> AddDomainControlPointsReq(const sdk::CommandRun& run,
                                                   sdk::PasswordSource& secrets,
                                                   const common::DomainEntry& de,
                                                   sdk::ByteView cpsToSet,
                                                   const std::vector<std::string>& skfiles) {
    // The bits go in without being merged with those the unit already has, so a caller need not
    // query the current set first.
    return CreateSignedHTPRequest(run, secrets, de,
                                  CommandBlock(XCP_ADM_DOM_CONTROLPOINT_ADD, cpsToSet), skfiles);
}

sdk::Status AddDomainControlPoints(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                                   const common::DomainEntry& de, sdk::ByteView cpsToSet,
                                   const std::vector<std::string>& skfiles) {
    return SendCheckedRequest(run, de,
                              AddDomainControlPointsReq(run, secrets, de, cpsToSet, skfiles));
}

sdk::Result<std::string> ZeroizeDomainReq(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                                          const common::DomainEntry& de,
                                          const std::vector<std::string>& skfiles) {
    // The unit to be zeroized is named only by `de`, since the command has no input that could
    // narrow or confirm it.
    return CreateSignedHTPRequest(run, secrets, de, CommandBlock(XCP_ADM_DOM_ZEROIZE, {}), skfiles);
}

sdk::Status ZeroizeDomain(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                          const common::DomainEntry& de, const std::vector<std::string>& skfiles) {
    return SendCheckedRequest(run, de, ZeroizeDomainReq(run, secrets, de, skfiles));
}

}  // namespace qx40cmds
