// How every command ends, in one place. The dispatch makes the command's run
// (the counter memory and, for a command the table journals, the journal with
// its run line), calls the handler, and shows what the handler returned: "OK"
// with the sentence and the display, a plain line, or the failure report. It
// keeps the counters the run saw, writes the journal's result line, and only
// then ends the process: with exit status 2 for a stop (an interrupt, a
// password program's cancel, a workstation file that cannot be written, an
// exception nothing handled), otherwise by returning. Nothing below it ends
// the process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/done.h"
#include "sdk/context.h"
#include "sdk/result.h"
#include "sdk/terminal.h"

namespace cuxtool {

using Handler = sdk::Result<cuxfuncs::Done> (*)(const sdk::CommandRun&, sdk::UI&,
                                                sdk::PasswordSource&, const cuxfuncs::Args&);

// What the journal (CUX_JOURNAL) records of a command's run.
enum class Journaling {
    None,           // a purely local read: no line at all
    Run,            // the run and its result
    SelectedUnits,  // the same, with the selected units and signature keys it starts from
};

// The exit status a script asks for with CUX_EXIT_CODES=1, by how the
// command ended. Without it every command that ran to its end exits with 0.
enum class ExitStatus {
    Done = 0,      // "OK", or ran to its end with nothing to report
    Failed = 1,    // the failure report ("FAILED"), or the usage text
    Stopped = 2,   // a stop, with or without CUX_EXIT_CODES
    Declined = 3,  // the user declined the command's confirmation
};

// How a command ended, as the journal's result line has it.
struct Ending {
    enum class Outcome { Ok, Failed, Stopped };
    Outcome outcome = Outcome::Ok;
    // The success sentence, the failure text, or the stop's reason.
    std::string text;
    // A stop whose text is not shown (an interrupt: the user knows).
    bool silent = false;
    ExitStatus status = ExitStatus::Done;
};

// Whether the environment asks for ExitStatus: CUX_EXIT_CODES is exactly "1".
// Unset, empty or any other value: 0 after every command that ran to its end.
bool ExitCodesWanted();

// Shows `done` on `ui`: "OK" and the sentence, the plain line or warning, or
// the failure report; then the display, whose failure is then the ending. A
// stop shows nothing here: its text is written as the process ends.
Ending ShowEnding(sdk::UI& ui, const sdk::Result<cuxfuncs::Done>& done);

// Runs `handler` for `args` (element 0 the command name) on the process's
// terminal, as above. Returns after a command that ran to its end, failed or
// not, unless ExitCodesWanted and the ending's status is not 0; a stop does
// not return.
void Dispatch(Handler handler, Journaling journaling, sdk::PluginContext& host,
              const std::vector<std::string>& args);

// A name that is no command: "Unrecognized cux subcommand" as a failure report
// (ExitStatus::Failed when ExitCodesWanted).
void ReportUnrecognised();

// Ends the process with exit status 2 after writing `message` and a line break to
// the error output (nothing when it is empty). Only the dispatch and the program
// entry call it (the entry for what reaches it from the frame around the
// command: an exception, a host configuration file that cannot be read or
// created); everything below returns an error of kind Stop instead.
[[noreturn]] void Stop(std::string_view message);

}  // namespace cuxtool
