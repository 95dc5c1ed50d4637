#include "cuxfuncs/steps/selecteddomains.h"

#include <string_view>
#include <unordered_set>

#include "common/location.h"
#include "common/workstation.h"
#include "cuxfuncs/steps/domaintable.h"
#include "qx40cmds/adminRsp.h"
#include "sdk/screentext.h"

namespace cuxfuncs {

namespace {

sdk::Error noneSelected() {
    return sdk::Error("No crypto units have been selected.")
        .WithHints({"You must select one or more crypto units using the '" +
                    sdk::CommandColor("nubira cux cryptounit-add") +
                    "' command before running this command."});
}

// Every answer of a unit is checked against the module key stored with it, so
// a key that cannot be one is damage, never a reason to check less. Every
// unit's key is checked, selected or not, but none is made into a key here:
// the answer checks build the selected units' keys when they need them. The
// units of a module share its key, which is checked once.
sdk::Status checkModuleKeys(const std::vector<common::DomainEntry>& entries) {
    const qx40cmds::ModuleKeyCheck check;
    std::unordered_set<std::string_view> good;
    for (const common::DomainEntry& d : entries) {
        if (good.count(d.Public_key) != 0) continue;
        if (sdk::Status st = check(d.Public_key); !st) {
            return sdk::Error("Error unmarshaling DOMAINS file.")
                .WithHints({"The crypto module public key of crypto unit " +
                                std::to_string(d.Domain_num) + " is not a valid P-521 point.",
                            "Use '" + sdk::CommandColor("nubira cux cryptounits") +
                                "' to list the crypto units again."});
        }
        good.insert(d.Public_key);
    }
    return {};
}

}  // namespace

sdk::Result<std::vector<common::DomainEntry>> GetSelectedDomains() {
    if (sdk::Status st = common::CheckSubdir(); !st) return st.error();
    auto stored = ReadDomains();
    if (!stored) return stored.error();
    // DOMAINS does not exist before the first listing. One that cannot be read
    // may well hold a selection: that is no "nothing selected".
    if (!stored->found && stored->missing) return noneSelected();
    if (!stored->found) {
        return sdk::Error("Error reading DOMAINS file.").WithHints({stored->readProblem});
    }
    if (sdk::Status st = checkModuleKeys(stored->entries); !st) return st.error();
    std::vector<common::DomainEntry> selected;
    for (common::DomainEntry& d : stored->entries) {
        if (d.Selected) selected.push_back(std::move(d));
    }
    if (selected.empty()) return noneSelected();
    // A damaged location stops the command before anything is sent.
    for (const common::DomainEntry& d : selected) {
        if (sdk::Status st = common::CheckLocation(d.Location); !st) return st.error();
    }
    return selected;
}

}  // namespace cuxfuncs
