#include <memory>
#include <span>
#include <string_view>

#include "cux_version.h"
#include "cuxfuncs/handlers.h"
#include "cuxtool/cuxtool.h"
#include "sdk/askpass.h"
#include "sdk/terminal.h"

namespace cuxtool {
namespace {

using Handler = void (*)(sdk::PluginContext&, sdk::UI&, sdk::PasswordSource&,
                         const cuxfuncs::Args&);

struct FlagRow {
    std::string_view name;
    std::string_view description;
};

struct Row {
    std::string_view name;
    std::string_view description;
    // Null while the command is not built: it is then reported as unrecognised.
    Handler handler;
    std::string_view usage = {};  // empty: "nubira cux " and the name
    std::span<const FlagRow> flags = {};
};

constexpr FlagRow kMkAddFlags[] = {
    {"random", "Generate and save a random QX40 master key part."},
    {"value", "Enter and save a known key part value."},
};

// The host lists these in its help in this order.
constexpr Row kCommands[] = {
    {"mks", "Lists QX40 master key parts stored on this workstation.", &cuxfuncs::Mklist},
    {"mk-add", "Creates and saves a new QX40 master key part.", &cuxfuncs::Mkadd,
     "nubira cux mk-add (--random | --value)", kMkAddFlags},
    {"mk-rm", "Removes an QX40 master key part from this workstation.", &cuxfuncs::Mkrm},
    {"sigkeys", "Lists the signature keys stored on this workstation.", &cuxfuncs::Skeylist},
    {"sigkey-add", "Generates and saves a new signature key.", &cuxfuncs::Skeyadd},
    {"sigkey-rm", "Removes a signature key from this workstation.", &cuxfuncs::Skeyrm},
    {"sigkey-sel", "Selects the signature keys to use to sign commands.", &cuxfuncs::Skeysel},
    {"cryptounits", "Displays the crypto units for the current resource group.", &cuxfuncs::Dlist},
    {"cryptounit-add", "Adds crypto units to the set of crypto units to work with.",
     &cuxfuncs::Dadd},
    {"cryptounit-rm", "Removes crypto units from the set of crypto units to work with.",
     &cuxfuncs::Dremove},
    {"cryptounit-admins", "Lists administrators installed in the selected crypto units.",
     &cuxfuncs::DAlist},
    {"cryptounit-admin-add", "Adds a crypto unit administrator to the selected crypto units.",
     &cuxfuncs::DAAdd},
    {"cryptounit-admin-rm", "Removes a crypto unit administrator from the selected crypto units.",
     &cuxfuncs::DARemove},
    {"cryptounit-compare", "Compares configuration settings of the selected crypto units.",
     &cuxfuncs::Dcompare},
    {"cryptounit-exit-impr", "Deprecated.  Use cryptounit-thrhld-set instead.",
     &cuxfuncs::Dexitimp},
    {"cryptounit-thrhlds", "Displays signature thresholds for the selected crypto units.",
     &cuxfuncs::Dthr},
    {"cryptounit-thrhld-set", "Sets the signature thresholds for the selected crypto units.",
     &cuxfuncs::Dthrset},
    {"cryptounit-zeroize", "Zeroizes the selected crypto units.", &cuxfuncs::Dzeroize},
    {"cryptounit-mk", "Displays master key registers for the selected crypto units.",
     &cuxfuncs::Dmk},
    {"cryptounit-mk-clrcur", "Clears the current master key register.", &cuxfuncs::DmkClearCurrent},
    {"cryptounit-mk-clrnew", "Clears the new master key register.", &cuxfuncs::DmkClearNew},
    {"cryptounit-mk-commit", "Commits the new master key register.", &cuxfuncs::DmkCommitNew},
    {"cryptounit-mk-setimm", "Does set immediate on the master key registers.",
     &cuxfuncs::DmkSetImmed},
    {"cryptounit-mk-load", "Loads the new master key register.", &cuxfuncs::DMKLoad},
    {"cryptounit-cp-btc", "Enables BTC-related functionality in the selected crypto units.",
     &cuxfuncs::DSetBTC},
};

sdk::Command command(const Row& row) {
    sdk::Command c;
    c.Namespace = "cux";
    c.Name = std::string(row.name);
    c.Description = std::string(row.description);
    c.Usage = row.usage.empty() ? "nubira cux " + c.Name : std::string(row.usage);
    if (!row.flags.empty()) {
        std::vector<sdk::Flag> flags;
        for (const FlagRow& f : row.flags) {
            flags.push_back({std::string(f.name), std::string(f.description), false, false});
        }
        c.Flags = std::move(flags);
    }
    return c;
}

}  // namespace

sdk::PluginMetadata CuxtoolPlugin::GetMetadata() {
    sdk::PluginMetadata m;
    m.Name = "cux";
    m.Version = {cux_generated::kVersionMajor, cux_generated::kVersionMinor,
                 cux_generated::kVersionPatch};
    m.MinCliVersion = {0, 0, 0};
    m.Namespaces = std::vector<sdk::Namespace>{
        {"", "cux", std::nullopt, "A CLI plug-in to manage crypto units in the Nubira", ""}};
    std::vector<sdk::Command> commands;
    for (const Row& row : kCommands) commands.push_back(command(row));
    m.Commands = std::move(commands);
    return m;
}

void CuxtoolPlugin::Run(sdk::PluginContext& context, const std::vector<std::string>& args) {
    // The one terminal of this command, and the one source of its secrets,
    // which keeps the passwords asked until the command is done.
    sdk::TerminalUI ui;
    const std::unique_ptr<sdk::PasswordSource> secrets = sdk::PasswordSourceFor(ui);
    // Exact names only: no case folding, prefixes or aliases.
    for (const Row& row : kCommands) {
        if (!args.empty() && row.name == args[0] && row.handler != nullptr) {
            row.handler(context, ui, *secrets, args);
            return;
        }
    }
    ui.Failed("Unrecognized cux subcommand");
}

}  // namespace cuxtool
