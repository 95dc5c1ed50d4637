// How a command shows its first failure, and the failures every command that
// works on crypto units shares.
#pragma once

#include "sdk/result.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

// The failure report with the error's text, then each hint line as a plain line.
// A Stop is no failure report: its text goes to the error output and the
// process ends with exit status 2.
void ShowFailure(sdk::UI& ui, const sdk::Error& err);

// "Not logged in. Use 'nubira login' to log in."
sdk::Error NotLoggedIn();

}  // namespace cuxfuncs
