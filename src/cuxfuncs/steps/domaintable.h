// DOMAINS as the commands read it, and the crypto-unit listing layout shared by
// `cryptounits`, `cryptounit-add` and `cryptounit-rm`.
#pragma once

#include <string>
#include <vector>

#include "common/domains.h"
#include "sdk/result.h"
#include "sdk/run.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

struct StoredDomains {
    // False when DOMAINS cannot be read; `readProblem` then says why, and
    // `missing` whether that is only because there is no DOMAINS yet, as
    // before the first listing. Any other reason (a file over the size limit,
    // one that may not be read) must be reported: the file holds the
    // selection.
    bool found = false;
    bool missing = false;
    std::string readProblem;
    std::vector<common::DomainEntry> entries;
};
// Reads and decodes DOMAINS from the workstation folder. A file that does not
// decode is the failure "Error unmarshaling DOMAINS file." with the decoder's
// text as its hint line.
[[nodiscard]] sdk::Result<StoredDomains> ReadDomains();

// The listing of `entries`: the sign-in values, then one table per service
// instance.
void outputDomains(const sdk::CommandRun& run, sdk::UI& ui,
                   const std::vector<common::DomainEntry>& entries);

// Shows DOMAINS again without asking the service anything.
[[nodiscard]] sdk::Status redisplayDomains(const sdk::CommandRun& run, sdk::UI& ui);

}  // namespace cuxfuncs
