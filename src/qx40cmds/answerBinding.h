// What an administrative answer must be about. The module's signature says only
// who wrote the answer: one module holds many units and signs every answer with
// the one key, so a signed answer of another unit, or an earlier one of the same
// unit, verifies as well as the right one. The fields of the answer block say
// what it is about, and they are held against the unit and the request sent.
//
// The block's CmdID says which command or query the module answered, so an
// answer of another command, even one that carried the same counter, is not
// this one's. And a signed answer still says nothing of when it was written:
// the floor (the highest counter this workstation has seen from the unit) is
// what keeps a recorded older answer out.
//
// Everything here is a pure function of the texts and records it is given, so
// that recorded request and answer pairs can be checked again later.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qx40cmds/adminRecords.h"
#include "sdk/bytes.h"
#include "sdk/result.h"

namespace qx40cmds {

// The identifiers and counter a command carried in its block.
struct SentBlock {
    sdk::Bytes CmdID;  // which command it was (Expect::cmdID holds it too)
    sdk::Bytes DomainID;
    sdk::Bytes ModuleID;
    sdk::Bytes TransactionCounter;
};

struct Expect {
    // How a mismatch names the unit: "crypto unit 2".
    std::string unit;
    // The first 4 bytes of the answer's DomainID. None for the device
    // certificate, which is about the module, not one of its domains.
    std::optional<std::uint32_t> domainIndex;
    // The first 8 bytes of the answer's ModuleID, where the unit's serial
    // number is known (it is not while the listing learns it).
    std::optional<std::string> serial;
    // A command (signed, or the import carrier): its answer carries exactly the
    // identifiers and the counter that were sent.
    std::optional<SentBlock> command;
    // The CmdID of the block sent, query or command. An answer that carries a
    // CmdID carries this one; an answer that leaves it empty is not refused
    // for that. Empty here: not known, nothing compared.
    sdk::Bytes cmdID;
    // The one administrator asked about (the administrator query with a key
    // identifier): the certificate answered must name this identifier, where
    // it names one of 32 bytes.
    std::optional<sdk::Bytes> adminSKI;
    // The highest transaction counter seen from this unit: an answer that
    // shows a lower one is an older answer. Only set where domainIndex and
    // serial are, since it belongs to that unit.
    std::optional<sdk::Bytes> counterFloor;
};

// The expectation that follows from the HTP request text alone: the domain index
// the request was addressed to (none for the device certificate), the block's
// CmdID, the administrator asked about, and, for a command, its block's
// identifiers and counter. `unit`, `serial` and `counterFloor` come from the
// unit record and the workstation and are left empty. A text that is not an
// administrative request is an error.
[[nodiscard]] sdk::Result<Expect> ExpectAnswerTo(std::string_view htpRequest);

// Whether a block is about what `expect` names. Every block, a refusal too, must
// name the unit's domain and module, the command or query sent, and a counter
// not below the floor; a block that reports success must besides carry the
// identifiers and counter of the command sent, and the administrator asked
// about. A refusal carries the module's state rather than the request's, so
// its counter is only held to the floor. A mismatch is one sentence naming
// expect.unit; an answer below the floor gets a sentence of its own, which
// says what to do.
[[nodiscard]] sdk::Status CheckAnswerBinding(const AdminRspBlk& block, const Expect& expect);

// The refusal of an answer whose counter `shown` is below `floor`.
sdk::Error OlderAnswer(const Expect& expect, sdk::ByteView shown, sdk::ByteView floor);

}  // namespace qx40cmds
