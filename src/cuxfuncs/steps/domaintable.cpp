/*
 * Loads the stored crypto units and prints them as one table per run of entries with the same
 * service instance. ReadDomains keeps two kinds of trouble apart: a file that cannot be read is a
 * successful result with `found` false, while one that does not decode is an error.
 * redisplayDomains turns the first kind into an error too, then prints what was stored. The
 * printing neither sorts nor changes the entries.
 */
#include "cuxfuncs/steps/domaintable.h"

#include "sdk/screentext.h"

namespace cuxfuncs {

sdk::Result<StoredDomains> ReadDomains() {
    StoredDomains stored;
    auto text = common::ReadDomainsFile();
    if (!text) {
        // Only a NotFound error sets this. Other read failures leave it false, so a caller can
        // tell them from a DOMAINS that does not exist yet.
        stored.missing = text.error().kind() == sdk::ErrorKind::NotFound;
        stored.readProblem = text.error().text();
        return stored;
    }
    auto entries = common::DecodeDomains(*text);
    if (!entries) {
        return sdk::Error("Error unmarshaling DOMAINS file.").WithHints({entries.error().text()});
    }
    stored.found = true;
    stored.entries = std::move(*entries);
    return stored;
}

void outputDomains(const sdk::CommandRun& run, sdk::UI& ui,
                   const std::vector<common::DomainEntry>& entries) {
    const sdk::AccountInfo account = run.host.CurrentAccount();
    ui.Say("");
    ui.Say(sdk::EntityNameColor("API endpoint:     " + run.host.APIEndpoint()));
    ui.Say(sdk::EntityNameColor("Region:           " + run.host.CurrentRegion().Name));
    ui.Say(sdk::EntityNameColor("User:             " + run.host.UserEmail()));
    ui.Say(sdk::EntityNameColor("Account:          " + account.Name + " (" + account.GUID + ")"));
    ui.Say(sdk::EntityNameColor("Resource group:   " + run.host.CurrentResourceGroup().Name));
    ui.Say("");
    // Returning here also protects the call to front() below, which is undefined on an empty
    // vector.
    if (entries.empty()) {
        ui.Say("No service instances were found for the current resource group.");
        return;
    }
    const std::vector<std::string> headers = {"CRYPTO UNIT NUM", "SELECTED", "LOCATION"};
    ui.Say("SERVICE INSTANCE: " + sdk::EntityNameColor(entries.front().Crypto_instance_id));
    auto table = ui.Table(headers);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const common::DomainEntry& e = entries[i];
        // A change of identifier from the row before starts a new table. Identifiers A, A, B give
        // two tables, but A, B, A would give three, so entries of one instance need to be
        // adjacent. The test on `i` keeps the first row from looking at index -1.
        if (i > 0 && e.Crypto_instance_id != entries[i - 1].Crypto_instance_id) {
            // The finished table is printed before the next heading, so its rows appear under
            // their own instance.
            table->Print();
            ui.Say("");
            ui.Say("SERVICE INSTANCE: " + sdk::EntityNameColor(e.Crypto_instance_id));
            table = ui.Table(headers);
        }
        table->Add({std::to_string(e.Domain_num), e.Selected ? "true" : "false", e.Location});
    }
    // No change of instance follows the last group, so its table is printed here.
    table->Print();
    ui.Say("");
    ui.Say("Note: all crypto units in a service instance must be configured the same.");
    ui.Say("Use '" + sdk::CommandColor("nubira cux cryptounit-compare") +
           "' to check how crypto units are configured.");
}

sdk::Status redisplayDomains(const sdk::CommandRun& run, sdk::UI& ui) {
    auto stored = ReadDomains();
    if (!stored) return stored.error();
    // A DOMAINS that does not exist counts as a failure here as well, since there is nothing to
    // show again.
    if (!stored->found) {
        return sdk::Error("Error reading DOMAINS file.").WithHints({stored->readProblem});
    }
    outputDomains(run, ui, stored->entries);
    return {};
}

}  // namespace cuxfuncs
