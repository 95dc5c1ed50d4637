/*
 * Works out from a request text what its answer must be about, then holds a decoded answer block
 * against that. ExpectAnswerTo reads the request back through its layers (text, AdminReq,
 * AdminBlk) and fills the fields of Expect that the request determines; the caller adds the unit
 * name, serial number and counter floor before CheckAnswerBinding compares them. The checks run
 * from the unit to the command to the administrator and stop comparing at the first mismatch, and
 * the counter floor comes last. No state is kept between calls.
 */
#include "qx40cmds/answerBinding.h"

#include <algorithm>

#include "common/byteslices.h"
#include "common/counters.h"
#include "qx40cmds/adminCertificate.h"
#include "qx40cmds/qx40cprb.h"

namespace qx40cmds {

namespace {

sdk::Error unreadable(std::string_view why) {
    return sdk::Error("The request sent to the crypto unit cannot be read back: " +
                      std::string(why));
}

// The size is compared first because std::equal reads as many bytes from the field as the prefix
// has; a field shorter than the prefix is a mismatch.
bool startsWith(const sdk::Bytes& field, sdk::ByteView prefix) {
    return field.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), field.begin());
}

constexpr std::size_t kSKILength = 32;

// A return code too short to be read as a number counts as no success, so such a block skips the
// checks kept for successful answers.
bool succeeded(const AdminRspBlk& block) {
    sdk::ByteReader r{block.ReturnCode};
    auto c = r.u32be();
    return c && *c == 0;
}

// The certificate answered for one administrator names that administrator,
// where it carries a key identifier of our size; one it cannot be read from is
// left to the reader of the certificate, which says why.
bool aboutAdministrator(const AdminRspBlk& block, const sdk::Bytes& ski) {
    auto cert = DecodeCertificate(block.CmdOutput);
    if (!cert) return true;
    const sdk::Bytes named = cert->GetSKI();
    return named.size() != kSKILength || named == ski;
}

}  // namespace

sdk::Result<Expect> ExpectAnswerTo(std::string_view htpRequest) {
    auto text = ReadRequestText(htpRequest);
    if (!text) return unreadable(text.error().text());
    auto req = DecodeAdminReq(text->payload);
    if (!req) return unreadable(req.error().text());
    auto block = DecodeAdminBlk(req->AdminBlock);
    if (!block) return unreadable(block.error().text());

    Expect expect;
    // Copied out while the block is still whole: the moves into SentBlock below empty its fields,
    // so they have to come last.
    if (block->CmdID != IdBytes(XCP_ADMQ_DEVICE_CERT)) expect.domainIndex = text->domainIndex;
    expect.cmdID = block->CmdID;
    // An administrator query whose input is not exactly 32 bytes leaves adminSKI unset, and no
    // certificate is compared.
    if (block->CmdID == IdBytes(XCP_ADMQ_DOMADMIN) && block->CmdInput.size() == kSKILength) {
        expect.adminSKI = block->CmdInput;
    }
    if (!IsQuery(block->CmdID)) {
        expect.command =
            SentBlock{std::move(block->CmdID), std::move(block->DomainID),
                      std::move(block->ModuleID), std::move(block->TransactionCounter)};
    }
    return expect;
}

sdk::Status CheckAnswerBinding(const AdminRspBlk& block, const Expect& expect) {
    bool bound = true;
    if (expect.domainIndex) {
        // Domain index 2 asks for a DomainID that begins 00 00 00 02; what follows those four
        // bytes is compared only for a successful command.
        bound = startsWith(block.DomainID, common::Uint32To4ByteSlice(*expect.domainIndex));
    }
    if (bound && expect.serial) {
        // With a serial number expected, a block whose own serial number cannot be read is a
        // mismatch.
        auto serial = block.GetSerialNumber();
        bound = serial && *serial == *expect.serial;
    }
    // The module echoes the command it answers, and signs it with the rest; an
    // answer that leaves it out says nothing of it either way.
    if (bound && !expect.cmdID.empty() && !block.CmdID.empty()) {
        bound = block.CmdID == expect.cmdID;
    }
    const bool success = succeeded(block);
    if (bound && success && expect.command) {
        bound = block.DomainID == expect.command->DomainID &&
                block.ModuleID == expect.command->ModuleID &&
                block.TransactionCounter == expect.command->TransactionCounter;
    }
    if (bound && success && expect.adminSKI) bound = aboutAdministrator(block, *expect.adminSKI);
    if (!bound) {
        return sdk::Error("The answer for " + expect.unit +
                          " does not belong to the request sent to it.");
    }
    // After the fields: only an answer of this unit says anything of its counter.
    if (expect.counterFloor && !block.TransactionCounter.empty() &&
        common::CompareCounters(block.TransactionCounter, *expect.counterFloor) < 0) {
        // A counter equal to the floor passes: with a floor of 7, an answer showing 7 is accepted
        // and one showing 6 ends here.
        return OlderAnswer(expect, block.TransactionCounter, *expect.counterFloor);
    }
    return {};
}

sdk::Error OlderAnswer(const Expect& expect, sdk::ByteView shown, sdk::ByteView floor) {
    std::string unit = expect.unit;
    if (expect.serial && expect.domainIndex) {
        unit += " (serial number " + *expect.serial + ", domain " +
                std::to_string(*expect.domainIndex) + ")";
    }
    return sdk::Error("The answer for " + unit + " shows transaction counter " +
                      common::CounterText(shown) + ", lower than the " +
                      common::CounterText(floor) +
                      " this workstation has already seen from that unit, so it is an old "
                      "answer replayed by the service unless the crypto module restarted its "
                      "counter; do not go on with this unit, and only once its operator confirms "
                      "such a restart remove the unit's entry from " +
                      common::CountersFileName + " in the workstation folder.");
}

}  // namespace qx40cmds
