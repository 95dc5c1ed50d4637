/*
 * Turns the stored crypto unit entries into the list of those marked as selected, or into an error
 * that tells the user how to select some. The folder check has to come first, because ReadDomains
 * is given no path.
 */
#include "cuxfuncs/selecteddomains.h"

#include "common/workstation.h"
#include "cuxfuncs/domaintable.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

namespace {

sdk::Error noneSelected() {
    return sdk::Error("No crypto units have been selected.")
        .WithHints({"You must select one or more crypto units using the '" +
                    sdk::CommandColor("nubira cux cryptounit-add") +
                    "' command before running this command."});
}

}  // namespace

sdk::Result<std::vector<common::DomainEntry>> GetSelectedDomains() {
    if (sdk::Status st = common::CheckSubdir(); !st) return st.error();
    auto stored = ReadDomains();
    if (!stored) return stored.error();
    // DOMAINS does not exist before the first listing.
    if (!stored->found) return noneSelected();
    std::vector<common::DomainEntry> selected;
    for (common::DomainEntry& d : stored->entries) {
        if (d.Selected) selected.push_back(std::move(d));
    }
    // Entries may exist with none selected; this ends like a missing file, so callers can take
    // front() without a test.
    if (selected.empty()) return noneSelected();
    return selected;
}

}  // namespace cuxfuncs
