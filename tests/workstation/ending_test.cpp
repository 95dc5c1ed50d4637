// How the dispatch shows a command's ending, and what it hands the journal:
// every kind of ending a handler returns, on a scripted terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cuxtool/dispatch.h"
#include "sdk/terminal.h"
#include "support/testing.h"

namespace {

// Plain text: colour is decided once, at first use, which is after this.
const bool kNoColour = (::setenv("NUBIRA_COLOR", "false", 1), true);

using cuxfuncs::Done;
using Outcome = cuxtool::Ending::Outcome;

// Succeeds after one line on the UI, so a row using it expects "the listing" in out and keeps the
// outcome its Done already carried.
sdk::Status listed(sdk::UI& ui) {
    ui.Say("the listing");
    return {};
}
// Writes before it fails, so the row using it shows that a line already said stays in out. The
// error's text then goes to err under FAILED, while its hint goes to out.
sdk::Status listingFails(sdk::UI& ui) {
    ui.Say("the first line of the listing");
    return sdk::Error("The listing failed.").WithHints({"A hint."});
}
// Fails with kind Stop and says nothing itself; the row using it expects out to end at "It was
// done." and the message to travel only in the ending's text.
sdk::Status listingStops(sdk::UI&) {
    return sdk::Error("DOMAINS could not be written.", sdk::ErrorKind::Stop);
}

TEST(ShowEnding, EachEndingShowsItsLinesAndHandsOnItsOutcome) {
    (void)kNoColour;
    // When a display fails, its error replaces both outcome and text: "It was done." with
    // listingFails ends as Failed with "The listing failed." Output and errors are captured apart,
    // so a row fixes the order within each stream but not between the two.
    const struct {
        const char* why;
        sdk::Result<Done> done;
        std::string out, err;
        Outcome outcome;
        std::string text;
        // Defaulted so that rows may leave it out; the interrupt row alone sets it, which tells it
        // from the other Stopped rows.
        bool silent = false;
    } cases[] = {
        {"done, with a display", Done::Ok("It was done.", listed),
         "OK\nIt was done.\nthe listing\n", "", Outcome::Ok, "It was done."},
        {"done, with nothing to say", Done::Ok({}, listed), "OK\nthe listing\n", "", Outcome::Ok,
         ""},
        {"a listing says nothing more", Done::Said(), "", "", Outcome::Ok, ""},
        {"a declined confirmation", Done::Said("Cancelled by user."), "Cancelled by user.\n", "",
         Outcome::Ok, "Cancelled by user."},
        {"a warning", Done::Warned("==> WARNING <=="), "==> WARNING <==\n", "", Outcome::Ok,
         "==> WARNING <=="},
        {"a failure followed by a display", Done::Failed("Not found.", listed), "the listing\n",
         "FAILED\nNot found.\n\n", Outcome::Failed, "Not found."},
        {"an error, with its hint lines", sdk::Error("It failed.").WithHints({"Try this.", ""}),
         "Try this.\n\n", "FAILED\nIt failed.\n\n", Outcome::Failed, "It failed."},
        {"a display that fails after OK", Done::Ok("It was done.", listingFails),
         "OK\nIt was done.\nthe first line of the listing\nA hint.\n",
         "FAILED\nThe listing failed.\n\n", Outcome::Failed, "The listing failed."},
        {"a stop shows nothing here", sdk::Error("The program cancelled.", sdk::ErrorKind::Stop),
         "", "", Outcome::Stopped, "The program cancelled."},
        {"a display that stops", Done::Ok("It was done.", listingStops), "OK\nIt was done.\n", "",
         Outcome::Stopped, "DOMAINS could not be written."},
        {"an interrupt is a silent stop",
         sdk::Error("The password entry was interrupted.", sdk::ErrorKind::Interrupted), "", "",
         Outcome::Stopped, "The password entry was interrupted.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        testing_support::ScriptedInput in("");
        sdk::StringWriter out, err;
        sdk::TerminalUI ui(in.fd(), out, err);
        // A display held in the Done runs inside this call, so the streams are compared only
        // afterwards.
        const cuxtool::Ending ending = cuxtool::ShowEnding(ui, c.done);
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), c.err);
        EXPECT_EQ(ending.outcome, c.outcome);
        EXPECT_EQ(ending.text, c.text);
        EXPECT_EQ(ending.silent, c.silent);
    }
}

}  // namespace
