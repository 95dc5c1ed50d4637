// How a command that ran to its end ended: what its handler returns, and what
// the dispatch (cuxtool/dispatch.h) shows, journals and ends the process with.
// A handler shows its own progress (listings, warnings, prompts) as it goes,
// never its ending: no handler prints "OK" or "FAILED".
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "sdk/result.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

// What follows the ending's line: the registers or thresholds after "OK", the
// key parts listed again after a failure. It may fail in turn, and that
// failure is then how the command ends.
using Display = std::function<sdk::Status(sdk::UI& ui)>;

struct Done {
    enum class Ending {
        Ok,      // "OK", then the sentence when there is one
        Said,    // the sentence as a plain line, when there is one
        Warned,  // the sentence as a warning
        Failed,  // the failure report with the sentence as its text
        // The sentence as a plain line, as Said: the user declined the
        // command's confirmation, and nothing was done.
        Declined,
        // Nothing more: the usage text was shown, the arguments did not fit.
        Usage,
    };
    Ending ending = Ending::Said;
    // What the journal's result line says, after "OK" or "FAILED".
    std::string sentence;
    Display display;  // none: nothing follows

    // Did what was asked.
    static Done Ok(std::string sentence = {}, Display display = {}) {
        return {Ending::Ok, std::move(sentence), std::move(display)};
    }
    // Ran to its end with nothing done to report: a listing, "No action
    // taken.".
    static Done Said(std::string line = {}, Display display = {}) {
        return {Ending::Said, std::move(line), std::move(display)};
    }
    static Done Warned(std::string line) { return {Ending::Warned, std::move(line), {}}; }
    // "… cancelled by user.": the answer to the confirmation was not "y".
    static Done Declined(std::string line) { return {Ending::Declined, std::move(line), {}}; }
    // After sdk::PrintUsage.
    static Done Usage() { return {Ending::Usage, {}, {}}; }
    // A failure that is followed by a display; any other failure is the
    // handler's error.
    static Done Failed(std::string text, Display display) {
        return {Ending::Failed, std::move(text), std::move(display)};
    }
};

}  // namespace cuxfuncs
