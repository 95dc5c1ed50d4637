#include "cuxfuncs/report.h"

namespace cuxfuncs {

void ShowFailure(sdk::UI& ui, const sdk::Error& err) {
    // Not a failure to report: the user (or the password program) stopped the
    // command, which ends as at an interrupt; an interrupt itself shows nothing.
    if (err.kind() == sdk::ErrorKind::Interrupted) sdk::Stop("");
    if (err.kind() == sdk::ErrorKind::Stop) sdk::Stop(err.text());
    ui.Failed(err.text());
    for (const std::string& line : err.hints()) ui.Say(line);
}

sdk::Error NotLoggedIn() {
    return sdk::Error("Not logged in. Use '" + sdk::CommandColor("nubira login") + "' to log in.");
}

}  // namespace cuxfuncs
