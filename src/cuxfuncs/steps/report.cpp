/*
 * Writes an error to the screen, its text before its hints, and words the failure for a missing
 * sign-in.
 */
#include "cuxfuncs/steps/report.h"

#include "sdk/screentext.h"

namespace cuxfuncs {

void ShowFailure(sdk::UI& ui, const sdk::Error& err) {
    ui.Failed(err.text());
    for (const std::string& line : err.hints()) ui.Say(line);
}

sdk::Error NotLoggedIn() {
    return sdk::Error("Not logged in. Use '" + sdk::CommandColor("nubira login") + "' to log in.");
}

}  // namespace cuxfuncs
