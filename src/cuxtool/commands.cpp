#include <string_view>

#include "cuxtool/cuxtool.h"
#include "cuxtool/dispatch.h"
#include "sdk/terminal.h"

namespace cuxtool {
namespace {

struct Row {
    std::string_view name;
    std::string_view description;
};

// The host lists these in its help in this order.
constexpr Row kCommands[] = {
    {"mks", "Lists QX40 master key parts stored on this workstation."},
    {"mk-add", "Creates and saves a new QX40 master key part."},
    {"mk-rm", "Removes an QX40 master key part from this workstation."},
    {"sigkeys", "Lists the signature keys stored on this workstation."},
    {"sigkey-add", "Generates and saves a new signature key."},
    {"sigkey-rm", "Removes a signature key from this workstation."},
    {"sigkey-sel", "Selects the signature keys to use to sign commands."},
    {"cryptounits", "Displays the crypto units for the current resource group."},
    {"cryptounit-add", "Adds crypto units to the set of crypto units to work with."},
    {"cryptounit-rm", "Removes crypto units from the set of crypto units to work with."},
    {"cryptounit-admins", "Lists administrators installed in the selected crypto units."},
    {"cryptounit-admin-add", "Adds a crypto unit administrator to the selected crypto units."},
    {"cryptounit-admin-rm", "Removes a crypto unit administrator from the selected crypto units."},
    {"cryptounit-compare", "Compares configuration settings of the selected crypto units."},
    {"cryptounit-exit-impr", "Deprecated.  Use cryptounit-thrhld-set instead."},
    {"cryptounit-thrhlds", "Displays signature thresholds for the selected crypto units."},
    {"cryptounit-thrhld-set", "Sets the signature thresholds for the selected crypto units."},
    {"cryptounit-zeroize", "Zeroizes the selected crypto units."},
    {"cryptounit-mk", "Displays master key registers for the selected crypto units."},
    {"cryptounit-mk-clrcur", "Clears the current master key register."},
    {"cryptounit-mk-clrnew", "Clears the new master key register."},
    {"cryptounit-mk-commit", "Commits the new master key register."},
    {"cryptounit-mk-setimm", "Does set immediate on the master key registers."},
    {"cryptounit-mk-load", "Loads the new master key register."},
    {"cryptounit-cp-btc", "Enables BTC-related functionality in the selected crypto units."},
};

sdk::Command command(const Row& row) {
    sdk::Command c;
    c.Namespace = "cux";
    c.Name = std::string(row.name);
    c.Description = std::string(row.description);
    c.Usage = "nubira cux " + c.Name;
    if (row.name == "mk-add") {
        c.Usage = "nubira cux mk-add (--random | --value)";
        c.Flags = std::vector<sdk::Flag>{
            {"random", "Generate and save a random QX40 master key part.", false, false},
            {"value", "Enter and save a known key part value.", false, false},
        };
    }
    return c;
}

bool inCommandTable(std::string_view name) {
    for (const Row& row : kCommands) {
        if (row.name == name) return true;
    }
    return false;
}

}  // namespace

sdk::PluginMetadata CuxtoolPlugin::GetMetadata() {
    sdk::PluginMetadata m;
    m.Name = "cux";
    m.Version = {0, 2, 0};
    m.MinCliVersion = {0, 0, 0};
    m.Namespaces = std::vector<sdk::Namespace>{
        {"", "cux", std::nullopt, "A CLI plug-in to manage crypto units in the Nubira", ""}};
    std::vector<sdk::Command> commands;
    for (const Row& row : kCommands) commands.push_back(command(row));
    m.Commands = std::move(commands);
    return m;
}

void CuxtoolPlugin::Run(sdk::PluginContext& context, const std::vector<std::string>& args) {
    // Exact names only: no case folding, prefixes or aliases.
    if (!args.empty() && inCommandTable(args[0])) {
        for (const Dispatch& d : DispatchTable()) {
            if (d.name == args[0]) {
                d.handler(context, args);
                return;
            }
        }
    }
    sdk::TerminalUI ui;
    ui.Failed("Unrecognized cux subcommand");
}

}  // namespace cuxtool
