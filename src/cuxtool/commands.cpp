// The command table: the commands the host shows in its help and routes to
// this plug-in, each with its handler (src/cuxfuncs, one file each) and
// whether its runs are journaled. Read a command from here to its handler; how
// every command ends is the dispatch's (dispatch.h).
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cux_version.h"
#include "cuxfuncs/handlers.h"
#include "cuxtool/cuxtool.h"
#include "cuxtool/dispatch.h"

namespace cuxtool {
namespace {

struct FlagRow {
    std::string_view name;
    std::string_view description;
    bool hasValue = false;
};

struct Row {
    std::string_view name;
    // Null while the command is not built: it is then reported as unrecognised.
    Handler handler;
    Journaling journaling;
    std::string_view description;
    std::string_view usage = {};  // empty: "nubira cux " and the name
    std::span<const FlagRow> flags = {};
};

constexpr FlagRow kMkAddFlags[] = {
    {"random", "Generate and save a random QX40 master key part."},
    {"value", "Enter and save a known key part value."},
};

constexpr FlagRow kSigkeyAddFlags[] = {
    {"pkcs11",
     "Register a signature key held on a token (smart card, USB token), named by its PKCS #11 URI; "
     "CUX_PKCS11_MODULE names the token's PKCS #11 module.",
     true},
    {"generate", "With --pkcs11: first generate a new P-521 key pair on the token."},
};

using enum Journaling;

// The host lists these in its help in this order. Adding and removing units
// edits the selection: the units they edit are in the lines of the listing
// that found them, so their run lines need not carry the selection.
constexpr Row kCommands[] = {
    {"mks", &cuxfuncs::Mklist, None, "Lists QX40 master key parts stored on this workstation."},
    {"mk-add", &cuxfuncs::Mkadd, Run, "Creates and saves a new QX40 master key part.",
     "nubira cux mk-add (--random | --value)", kMkAddFlags},
    {"mk-rm", &cuxfuncs::Mkrm, Run, "Removes an QX40 master key part from this workstation."},
    {"sigkeys", &cuxfuncs::Skeylist, None, "Lists the signature keys stored on this workstation."},
    {"sigkey-add", &cuxfuncs::Skeyadd, Run, "Generates and saves a new signature key.",
     "nubira cux sigkey-add [--pkcs11 URI [--generate]]", kSigkeyAddFlags},
    {"sigkey-rm", &cuxfuncs::Skeyrm, Run, "Removes a signature key from this workstation."},
    {"sigkey-sel", &cuxfuncs::Skeysel, Run, "Selects the signature keys to use to sign commands."},
    {"cryptounits", &cuxfuncs::Dlist, Run,
     "Displays the crypto units for the current resource group."},
    {"cryptounit-add", &cuxfuncs::Dadd, Run,
     "Adds crypto units to the set of crypto units to work with."},
    {"cryptounit-rm", &cuxfuncs::Dremove, Run,
     "Removes crypto units from the set of crypto units to work with."},
    {"cryptounit-admins", &cuxfuncs::DAlist, SelectedUnits,
     "Lists administrators installed in the selected crypto units."},
    {"cryptounit-admin-add", &cuxfuncs::DAAdd, SelectedUnits,
     "Adds a crypto unit administrator to the selected crypto units."},
    {"cryptounit-admin-rm", &cuxfuncs::DARemove, SelectedUnits,
     "Removes a crypto unit administrator from the selected crypto units."},
    {"cryptounit-compare", &cuxfuncs::Dcompare, SelectedUnits,
     "Compares configuration settings of the selected crypto units."},
    {"cryptounit-exit-impr", &cuxfuncs::Dexitimp, SelectedUnits,
     "Deprecated.  Use cryptounit-thrhld-set instead."},
    {"cryptounit-thrhlds", &cuxfuncs::Dthr, SelectedUnits,
     "Displays signature thresholds for the selected crypto units."},
    {"cryptounit-thrhld-set", &cuxfuncs::Dthrset, SelectedUnits,
     "Sets the signature thresholds for the selected crypto units."},
    {"cryptounit-zeroize", &cuxfuncs::Dzeroize, SelectedUnits,
     "Zeroizes the selected crypto units."},
    {"cryptounit-mk", &cuxfuncs::Dmk, SelectedUnits,
     "Displays master key registers for the selected crypto units."},
    {"cryptounit-mk-clrcur", &cuxfuncs::DmkClearCurrent, SelectedUnits,
     "Clears the current master key register."},
    {"cryptounit-mk-clrnew", &cuxfuncs::DmkClearNew, SelectedUnits,
     "Clears the new master key register."},
    {"cryptounit-mk-commit", &cuxfuncs::DmkCommitNew, SelectedUnits,
     "Commits the new master key register."},
    {"cryptounit-mk-setimm", &cuxfuncs::DmkSetImmed, SelectedUnits,
     "Does set immediate on the master key registers."},
    {"cryptounit-mk-load", &cuxfuncs::DMKLoad, SelectedUnits, "Loads the new master key register."},
    {"cryptounit-cp-btc", &cuxfuncs::DSetBTC, SelectedUnits,
     "Enables BTC-related functionality in the selected crypto units."},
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
            flags.push_back({std::string(f.name), std::string(f.description), f.hasValue, false});
        }
        c.Flags = std::move(flags);
    }
    return c;
}

// A build that trusts the simulator's published root keys says so where the
// host shows the plug-in, since the version the host shows is numbers only.
std::string namespaceDescription() {
    std::string about = "A CLI plug-in to manage crypto units in the Nubira";
    if (cux_generated::kSimulationBuild) {
        about += std::string(" (") + cux_generated::kVersionText +
                 ": a simulation build, for cux-sim only)";
    }
    return about;
}

}  // namespace

sdk::PluginMetadata CuxtoolPlugin::GetMetadata() {
    sdk::PluginMetadata m;
    m.Name = "cux";
    m.Version = {cux_generated::kVersionMajor, cux_generated::kVersionMinor,
                 cux_generated::kVersionPatch};
    m.MinCliVersion = {0, 0, 0};
    m.Namespaces =
        std::vector<sdk::Namespace>{{"", "cux", std::nullopt, namespaceDescription(), ""}};
    std::vector<sdk::Command> commands;
    for (const Row& row : kCommands) commands.push_back(command(row));
    m.Commands = std::move(commands);
    return m;
}

std::string CuxtoolPlugin::VersionText() {
    return cux_generated::kVersionText;
}

void CuxtoolPlugin::Run(sdk::PluginContext& context, const std::vector<std::string>& args) {
    // Exact names only: no case folding, prefixes or aliases.
    for (const Row& row : kCommands) {
        if (args.empty() || row.name != args[0] || row.handler == nullptr) continue;
        Dispatch(row.handler, row.journaling, context, args);
        return;
    }
    ReportUnrecognised();
}

}  // namespace cuxtool
