// How a command shows its first failure, and the failures every command that
// works on crypto units shares.
#pragma once

#include "sdk/result.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

// The failure report with the error's text, then each hint line as a plain
// line: how the dispatch shows a command's failure. A Stop is no failure report
// (the dispatch writes its text alone as the process ends).
void ShowFailure(sdk::UI& ui, const sdk::Error& err);

// "Not logged in. Use 'nubira login' to log in."
sdk::Error NotLoggedIn();

}  // namespace cuxfuncs
