// The master key register display: the state and verification pattern of the
// new and current registers of crypto units, one table per service instance.
// It ends the register display command and the load, commit and set-immediate
// commands.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/domains.h"
#include "qx40cmds/queryDomainInfo.h"
#include "sdk/result.h"
#include "sdk/run.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

// One register of one crypto unit as shown.
struct mkInfo {
    std::int64_t domainNum = 0;
    std::string mkStatus;  // "Empty", "Valid", "Full Uncommitted", "Full Committed"
    std::string vp;        // 64 lower-case hexadecimal digits
};

// The domain-information query of one crypto unit (register states and
// verification patterns). A location that cannot be read is an error.
[[nodiscard]] sdk::Result<qx40cmds::DomainInfoRspInfo> getDomainMKInfo(
    const sdk::CommandRun& run, const common::DomainEntry& domain);

// Queries every unit first, then prints "NEW MASTER KEY REGISTER" and, when
// `showCurrent`, "CURRENT MASTER KEY REGISTER", each grouped by service instance
// in ascending order. On the first failing query nothing is printed and the
// error is returned for the caller to report.
[[nodiscard]] sdk::Status displayMKData(sdk::UI& ui, const sdk::CommandRun& run,
                                        const std::vector<common::DomainEntry>& selDomains,
                                        bool showCurrent);

// Prints one register section: an empty line, `registerType`, then per service
// instance of `cryptoInstanceList` its heading and a table of two rows per unit.
void displayMKInfo(sdk::UI& ui, const std::string& registerType,
                   const std::vector<std::string>& cryptoInstanceList,
                   const std::map<std::string, std::vector<mkInfo>>& mkInfoMap);

}  // namespace cuxfuncs
