// One administrative exchange with a crypto unit: the request text goes out
// through the service, and what comes back is the module's answer block, but
// only after the module's signature, both of its return codes, and what it is
// about have been checked. Queries and signed commands alike are a request
// plus this call; the expectation comes from the request text and the unit
// record here, so no command checks an answer for itself.
#pragma once

#include <string>
#include <vector>

#include "common/domains.h"
#include "qx40cmds/adminRecords.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/journalRecords.h"
#include "sdk/result.h"
#include "sdk/run.h"

namespace qx40cmds {

// With the run's counter memory (run.counters), an answer of a listed unit
// must not show a lower counter than the unit has shown this workstation
// before, and an accepted one raises that memory: at once for a command's
// answer, when the run ends for a query's; a memory that cannot be kept after
// a command is a Stop. With a journal (CUX_JOURNAL), the request line is on disk before the request
// goes out (a failure to write it is the error, and nothing is sent), and the
// answer line, with the verdict of the answer check, follows it. Errors of
// sending come back unchanged; failures the module reports are
// VerbErrors whose codes survive (256 on adding an administrator means it is
// installed already). A command (a request whose block carries identifiers
// and a counter) goes out at most once, on a connection of its own; when the
// transfer fails after it went out, the failure's hint line says it may have
// been carried out and which command shows the unit's state.
[[nodiscard]] sdk::Result<AdminRspBlk> ExchangeAdmin(
    const sdk::CommandRun& run, const common::DomainEntry& de, const std::string& htpRequest,
    ModuleSignature signature = ModuleSignature::Verify);

// ExchangeAdmin for the carrier of a master key import, whose key parts the
// run's journal records by `parts` (their KEYNUM, description and verification
// pattern, in the order carried) in place of their encryptions.
[[nodiscard]] sdk::Result<AdminRspBlk> ExchangeImport(const sdk::CommandRun& run,
                                                      const common::DomainEntry& de,
                                                      const std::string& htpRequest,
                                                      const std::vector<KeyPartLabel>& parts);

// What an answer through `de` to `htpRequest` must be about: ExpectAnswerTo
// with the unit's name and its recorded serial number, where there is one.
[[nodiscard]] sdk::Result<Expect> ExpectAnswerFrom(const common::DomainEntry& de,
                                                   std::string_view htpRequest);

}  // namespace qx40cmds
