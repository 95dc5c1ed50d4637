#include "cuxfuncs/selecteddomains.h"

#include "common/workstation.h"

namespace cuxfuncs {

namespace {

void reportNoneSelected(sdk::UI& ui) {
    ui.Failed("No crypto units have been selected.");
    ui.Say("You must select one or more crypto units using the '" +
           sdk::CommandColor("nubira cux cryptounit-add") +
           "' command before running this command.");
}

}  // namespace

std::vector<common::DomainEntry> GetSelectedDomains(sdk::UI& ui) {
    if (sdk::Status st = common::CheckSubdir(); !st) {
        ui.Failed(st.error().text());
        return {};
    }
    // DOMAINS does not exist before the first listing.
    auto text = common::ReadDomainsFile();
    if (!text) {
        reportNoneSelected(ui);
        return {};
    }
    auto all = common::DecodeDomains(*text);
    if (!all) {
        ui.Failed("Error unmarshaling DOMAINS file.");
        ui.Say(all.error().text());
        return {};
    }
    std::vector<common::DomainEntry> selected;
    for (auto& d : *all) {
        if (d.Selected) selected.push_back(std::move(d));
    }
    if (selected.empty()) reportNoneSelected(ui);
    return selected;
}

}  // namespace cuxfuncs
