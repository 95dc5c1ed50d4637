#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/counters.h"
#include "common/domains.h"
#include "common/journal.h"
#include "common/keyfiles.h"
#include "common/sigkeyfile.h"
#include "common/workstation.h"
#include "cux_version.h"
#include "cuxfuncs/handlers.h"
#include "cuxtool/cuxtool.h"
#include "sdk/askpass.h"
#include "sdk/terminal.h"

namespace cuxtool {
namespace {

using Handler = void (*)(const sdk::CommandRun&, sdk::UI&, sdk::PasswordSource&,
                         const cuxfuncs::Args&);

// What the journal records of a command's run.
enum class Journaling {
    None,           // a purely local read: no line at all
    Run,            // the run and its result
    SelectedUnits,  // the same, with the selected units and signature keys it starts from
};

struct FlagRow {
    std::string_view name;
    std::string_view description;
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
    {"sigkey-add", &cuxfuncs::Skeyadd, Run, "Generates and saves a new signature key."},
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
            flags.push_back({std::string(f.name), std::string(f.description), false, false});
        }
        c.Flags = std::move(flags);
    }
    return c;
}

// The terminal, noting how the command ended for the journal's result line:
// the failure text, or the first line said after "OK" (the success sentence).
// A command that ends without either (a declined confirmation, an empty
// listing) has its last line.
class OutcomeUI final : public sdk::UI {
  public:
    explicit OutcomeUI(sdk::UI& terminal) : m_terminal(&terminal) {}
    void Say(std::string_view text) override {
        m_terminal->Say(text);
        if (m_failed) return;
        if (!m_okSaid || !m_success) m_last = std::string(text);
        if (m_okSaid && !m_success) m_success = std::string(text);
    }
    void Warn(std::string_view text) override {
        m_terminal->Warn(text);
        if (!m_failed && !m_okSaid) m_last = std::string(text);
    }
    void Ok() override {
        m_terminal->Ok();
        if (!m_failed) m_okSaid = true;
    }
    void Failed(std::string_view text) override {
        m_terminal->Failed(text);
        if (m_failed) return;
        m_failed = true;
        m_last = std::string(text);
    }
    sdk::Prompt Prompt(std::string message, sdk::PromptOptions options) override {
        return m_terminal->Prompt(std::move(message), options);
    }
    std::unique_ptr<sdk::PrintableTable> Table(std::vector<std::string> headers) override {
        return m_terminal->Table(std::move(headers));
    }

    bool failed() const { return m_failed; }
    std::string text() const {
        if (m_failed) return m_last;
        return m_success.value_or(m_last);
    }

  private:
    sdk::UI* m_terminal;
    bool m_failed = false;
    bool m_okSaid = false;
    std::optional<std::string> m_success;
    std::string m_last;
};

std::string versionText() {
    return std::to_string(cux_generated::kVersionMajor) + "." +
           std::to_string(cux_generated::kVersionMinor) + "." +
           std::to_string(cux_generated::kVersionPatch);
}

// The selected units and signature keys as the workstation folder has them
// when the run begins. Whatever cannot be read is left out: the command reads
// them again and says what is wrong.
void addSelection(common::JournalRun& run) {
    if (!common::CheckSubdir()) return;
    if (auto text = common::ReadDomainsFile()) {
        if (auto entries = common::DecodeDomains(*text)) {
            for (const common::DomainEntry& de : *entries) {
                if (de.Selected) run.units.push_back(de);
            }
        }
    }
    const common::SelectedFile selected = common::ReadSelected();
    for (const auto& [file, on] : selected.keys) {
        if (!on) continue;
        auto fields = common::ReadKeyFileFields(file);
        if (!fields) continue;
        run.signers.push_back(
            {file, common::FieldOrEmpty(*fields, "name"), common::FieldOrEmpty(*fields, "ski")});
    }
}

common::JournalEntry runEntry(sdk::PluginContext& context, const std::vector<std::string>& args,
                              Journaling journaling) {
    common::JournalRun run;
    run.command = args[0];
    run.args.assign(args.begin() + 1, args.end());
    run.version = versionText();
    // Who signed in, never with what: the access token stays out.
    if (context.IsLoggedIn()) {
        run.user = context.UserEmail();
        const sdk::AccountInfo account = context.CurrentAccount();
        run.accountGuid = account.GUID;
        run.accountName = account.Name;
    }
    if (journaling == Journaling::SelectedUnits) addSelection(run);
    return common::RunEntry(run);
}

// A command with its journal: the run line before anything is done, the
// result line after it. A journal that cannot be opened or written fails the
// command before anything is sent.
void runJournaled(const Row& row, sdk::PluginContext& context, sdk::CounterMemory& counters,
                  sdk::TerminalUI& terminal, common::Journal& journal,
                  const std::vector<std::string>& args, Journaling journaling) {
    if (auto seq = journal.Append(runEntry(context, args, journaling)); !seq) {
        terminal.Failed(seq.error().text());
        return;
    }
    const sdk::CommandRun run{context, &journal, &counters};
    OutcomeUI ui(terminal);
    {
        const std::unique_ptr<sdk::PasswordSource> secrets = sdk::PasswordSourceFor(ui);
        row.handler(run, ui, *secrets, args);
    }
    common::JournalEntry result = common::ResultEntry(!ui.failed(), ui.text());
    if (const nlohmann::ordered_json fates = journal.UnitFates(); !fates.empty()) {
        result.body["units"] = fates;
    }
    if (auto seq = journal.Append(result); !seq) terminal.Warn(seq.error().text());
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
    // Exact names only: no case folding, prefixes or aliases.
    for (const Row& row : kCommands) {
        if (args.empty() || row.name != args[0] || row.handler == nullptr) continue;
        common::WorkstationCounters counters;
        // What the run's queries showed, kept once it is done, like any
        // workstation file that cannot be written: a stop.
        const auto keepCounters = [&counters] {
            if (sdk::Status st = counters.Keep(); !st) sdk::Stop(st.error().text());
        };
        // The ceremony journal (CUX_JOURNAL), once per run, before anything
        // is sent: a journal that is refused or cannot be written fails the
        // command.
        const Journaling journaling = row.journaling;
        if (journaling != Journaling::None) {
            auto journal = common::OpenJournalFromEnvironment();
            if (!journal) {
                ui.Failed(journal.error().text());
                return;
            }
            if (*journal) {
                runJournaled(row, context, counters, ui, **journal, args, journaling);
                keepCounters();
                return;
            }
        }
        const sdk::CommandRun run{context, nullptr, &counters};
        {
            const std::unique_ptr<sdk::PasswordSource> secrets = sdk::PasswordSourceFor(ui);
            row.handler(run, ui, *secrets, args);
        }
        keepCounters();
        return;
    }
    ui.Failed("Unrecognized cux subcommand");
}

}  // namespace cuxtool
