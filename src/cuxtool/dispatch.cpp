#include "cuxtool/dispatch.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/counters.h"
#include "common/domains.h"
#include "common/journal.h"
#include "common/keyfiles.h"
#include "common/sigkeyfile.h"
#include "common/workstation.h"
#include "cux_version.h"
#include "cuxfuncs/steps/report.h"
#include "qx40cmds/moduleKeys.h"
#include "sdk/askpass.h"
#include "sdk/run.h"
#include "sdk/writer.h"

namespace cuxtool {

namespace {

using cuxfuncs::Done;
using Outcome = Ending::Outcome;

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

// A PKCS #11 URI carries a PIN only in its query (pin-value=); the command
// refuses such a URI, but its run line is written before, so the query of
// every URI argument is left out of it.
std::string journaledArg(const std::string& arg) {
    const std::size_t uri = arg.find("pkcs11:");
    if (uri == std::string::npos) return arg;
    const std::size_t query = arg.find('?', uri);
    return query == std::string::npos ? arg : arg.substr(0, query) + "?(left out)";
}

common::JournalEntry runEntry(sdk::PluginContext& host, const std::vector<std::string>& args,
                              Journaling journaling) {
    common::JournalRun run;
    run.command = args[0];
    for (std::size_t i = 1; i < args.size(); ++i) run.args.push_back(journaledArg(args[i]));
    run.version = cux_generated::kVersionText;
    // Who signed in, never with what: the access token stays out.
    if (host.IsLoggedIn()) {
        run.user = host.UserEmail();
        const sdk::AccountInfo account = host.CurrentAccount();
        run.accountGuid = account.GUID;
        run.accountName = account.Name;
    }
    if (journaling == Journaling::SelectedUnits) addSelection(run);
    return common::RunEntry(run);
}

Ending failure(sdk::UI& ui, const sdk::Error& err) {
    if (sdk::IsStop(err.kind())) {
        return {Outcome::Stopped, err.text(), err.kind() == sdk::ErrorKind::Interrupted,
                ExitStatus::Stopped};
    }
    cuxfuncs::ShowFailure(ui, err);
    return {Outcome::Failed, err.text(), false, ExitStatus::Failed};
}

Ending stopped(std::string text) {
    return {Outcome::Stopped, std::move(text), false, ExitStatus::Stopped};
}

// The process ends here for a script that asked for exit codes; everything the
// run made (the journal, the password source) is gone by then.
void endWith(ExitStatus status) {
    if (status != ExitStatus::Done && ExitCodesWanted()) std::exit(static_cast<int>(status));
}

// The handler and the ending it shows; an exception that gets this far is a
// fault nothing handled, and stops the command like any other stop.
Ending runHandler(Handler handler, const sdk::CommandRun& run, sdk::UI& ui,
                  const std::vector<std::string>& args) {
    // The one source of the command's secrets, which keeps the passwords asked
    // and the keys and key parts they opened until the command is done, and no
    // longer, whichever way it ends.
    const std::unique_ptr<sdk::PasswordSource> secrets = sdk::PasswordSourceFor(ui);
    try {
        return ShowEnding(ui, handler(run, ui, *secrets, args));
    } catch (const std::exception& e) {
        return stopped(std::string("unexpected error: ") + e.what());
    } catch (...) {
        return stopped("unexpected error: an exception of an unknown type");
    }
}

void writeResult(common::Journal& journal, const Ending& ending, sdk::UI& ui) {
    common::JournalEntry result =
        ending.outcome == Outcome::Stopped
            ? common::StoppedEntry(ending.text)
            : common::ResultEntry(ending.outcome == Outcome::Ok, ending.text);
    if (const nlohmann::ordered_json fates = journal.UnitFates(); !fates.empty()) {
        result.body["units"] = fates;
    }
    const nlohmann::ordered_json notes = journal.ResultNotes();
    for (const auto& [member, entries] : notes.items()) result.body[member] = entries;
    if (auto seq = journal.Append(result); !seq) ui.Warn(seq.error().text());
}

// The whole run, with everything it made (the password source, the journal)
// gone before the process may end: how it ended, or none when it could not
// begin (a journal that is refused fails the command before anything is sent,
// and has no line to end).
std::optional<Ending> runCommand(Handler handler, Journaling journaling, sdk::PluginContext& host,
                                 const std::vector<std::string>& args) {
    sdk::TerminalUI ui;
    std::unique_ptr<common::Journal> journal;
    if (journaling != Journaling::None) {
        auto opened = common::OpenJournalFromEnvironment();
        if (!opened) {
            ui.Failed(opened.error().text());
            return std::nullopt;
        }
        journal = std::move(*opened);
    }
    if (journal) {
        if (auto seq = journal->Append(runEntry(host, args, journaling)); !seq) {
            ui.Failed(seq.error().text());
            return std::nullopt;
        }
    }
    common::WorkstationCounters counters;
    qx40cmds::ModuleKeyMap moduleKeys;
    const sdk::CommandRun run{host, journal.get(), &counters, &moduleKeys};
    Ending ending = runHandler(handler, run, ui, args);
    // What the run's queries showed is kept once it is done, also after a
    // stop; a memory that cannot be kept is a stop like any workstation file
    // that cannot be written.
    if (sdk::Status st = counters.Keep(); !st && ending.outcome != Outcome::Stopped) {
        ending = stopped(st.error().text());
    }
    if (journal) writeResult(*journal, ending, ui);
    return ending;
}

}  // namespace

Ending ShowEnding(sdk::UI& ui, const sdk::Result<Done>& done) {
    if (!done) return failure(ui, done.error());
    Ending ending{Outcome::Ok, done->sentence};
    switch (done->ending) {
        case Done::Ending::Ok:
            ui.Ok();
            if (!done->sentence.empty()) ui.Say(done->sentence);
            break;
        case Done::Ending::Said:
            if (!done->sentence.empty()) ui.Say(done->sentence);
            break;
        case Done::Ending::Warned:
            ui.Warn(done->sentence);
            break;
        case Done::Ending::Failed:
            ui.Failed(done->sentence);
            ending.outcome = Outcome::Failed;
            ending.status = ExitStatus::Failed;
            break;
        case Done::Ending::Declined:
            if (!done->sentence.empty()) ui.Say(done->sentence);
            ending.status = ExitStatus::Declined;
            break;
        case Done::Ending::Usage:
            ending.status = ExitStatus::Failed;
            break;
    }
    if (done->display) {
        if (sdk::Status st = done->display(ui); !st) return failure(ui, st.error());
    }
    return ending;
}

void Dispatch(Handler handler, Journaling journaling, sdk::PluginContext& host,
              const std::vector<std::string>& args) {
    const std::optional<Ending> ending = runCommand(handler, journaling, host, args);
    if (ending && ending->outcome == Outcome::Stopped) {
        Stop(ending->silent ? std::string() : ending->text);
    }
    // A command that could not begin (its journal refused) has shown a
    // failure report.
    endWith(ending ? ending->status : ExitStatus::Failed);
}

bool ExitCodesWanted() {
    const char* wanted = std::getenv("CUX_EXIT_CODES");
    return wanted != nullptr && std::string_view(wanted) == "1";
}

void ReportUnrecognised() {
    {
        sdk::TerminalUI ui;
        ui.Failed("Unrecognized cux subcommand");
    }
    endWith(ExitStatus::Failed);
}

void Stop(std::string_view message) {
    if (!message.empty()) sdk::ErrOutput().Write(std::string(message) + "\n");
    std::exit(2);
}

}  // namespace cuxtool
