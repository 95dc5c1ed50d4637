// What an administrative answer must be about. The module's signature says only
// who wrote the answer: one module holds many units and signs every answer with
// the one key, so a signed answer of another unit, or an earlier one of the same
// unit, verifies as well as the right one. The fields of the answer block say
// what it is about, and they are held against the unit and the request sent.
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
    sdk::Bytes CmdID;  // which command it was; the answer's own is not compared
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
};

// The expectation that follows from the HTP request text alone: the domain index
// the request was addressed to (none for the device certificate) and, for a
// command, its block's identifiers and counter. `unit` and `serial` come from
// the unit record and are left empty. A text that is not an administrative
// request is an error.
[[nodiscard]] sdk::Result<Expect> ExpectAnswerTo(std::string_view htpRequest);

// Whether a block that reports success is about what `expect` names. A mismatch
// is one sentence naming expect.unit. Only answers of return code 0 are held
// to this: a refusal carries the module's state, not the request's.
[[nodiscard]] sdk::Status CheckAnswerBinding(const AdminRspBlk& block, const Expect& expect);

}  // namespace qx40cmds
