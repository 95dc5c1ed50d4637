/*
 * Works out from a sent request what its answer must carry, and later holds a decoded answer block
 * to that. ExpectAnswerTo unwraps the request text from the outside in, CPRB, request record, then
 * admin block, and notes the domain index and, for a command, the block's identifiers and counter.
 * CheckAnswerBinding compares just those fields that are set, so an Expect with none set accepts
 * any block.
 */
#include "qx40cmds/answerBinding.h"

#include <algorithm>

#include "common/misc.h"
#include "qx40cmds/qx40cprb.h"

namespace qx40cmds {

namespace {

sdk::Error unreadable(std::string_view why) {
    return sdk::Error("The request sent to the crypto unit cannot be read back: " +
                      std::string(why));
}

bool startsWith(const sdk::Bytes& field, sdk::ByteView prefix) {
    return field.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), field.begin());
}

// The administrative queries are the XCP_ADMQ_ family, 00 01 xx xx; every
// other block changes the unit and carries its identifiers and counter.
bool isQuery(const sdk::Bytes& cmdID) {
    return cmdID.size() == 4 && cmdID[0] == 0x00 && cmdID[1] == 0x01;
}

}  // namespace

sdk::Result<Expect> ExpectAnswerTo(std::string_view htpRequest) {
    // The CPRB is the last field: "N;PCI request;XPNUM   ;index;        ;HEX".
    const std::size_t semi = htpRequest.rfind(';');
    if (semi == std::string_view::npos) return unreadable("it has no CPRB.");
    auto cprb = ReadRequestCPRB(htpRequest.substr(semi + 1));
    if (!cprb) return unreadable(cprb.error().text());
    auto req = DecodeAdminReq(cprb->payload);
    if (!req) return unreadable(req.error().text());
    auto block = DecodeAdminBlk(req->AdminBlock);
    if (!block) return unreadable(block.error().text());

    Expect expect;
    if (block->CmdID != IdBytes(XCP_ADMQ_DEVICE_CERT)) expect.domainIndex = cprb->domainIndex;
    if (!isQuery(block->CmdID)) {
        // These moves take the block's fields away, so both tests of CmdID have to come before
        // them.
        expect.command =
            SentBlock{std::move(block->CmdID), std::move(block->DomainID),
                      std::move(block->ModuleID), std::move(block->TransactionCounter)};
    }
    return expect;
}

sdk::Status CheckAnswerBinding(const AdminRspBlk& block, const Expect& expect) {
    bool bound = true;
    if (expect.domainIndex) {
        // Only the first four bytes count here, so what follows them in DomainID may differ; a
        // field shorter than that fails.
        bound = startsWith(block.DomainID, common::Uint32To4ByteSlice(*expect.domainIndex));
    }
    if (bound && expect.serial) {
        auto serial = block.GetSerialNumber();
        // A serial number that cannot be read counts as a mismatch, not as an error of its own.
        bound = serial && *serial == *expect.serial;
    }
    if (bound && expect.command) {
        bound = block.DomainID == expect.command->DomainID &&
                block.ModuleID == expect.command->ModuleID &&
                block.TransactionCounter == expect.command->TransactionCounter;
    }
    if (bound) return {};
    return sdk::Error("The answer for " + expect.unit +
                      " does not belong to the request sent to it.");
}

}  // namespace qx40cmds
