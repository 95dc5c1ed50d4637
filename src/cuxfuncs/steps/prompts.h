// The questions the commands ask: free answers, new passwords, y/N
// confirmations and lists of numbers. Every other secret is asked through the
// run's password source directly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/passwords.h"
#include "sdk/result.h"
#include "sdk/secure.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

// Asks `message` with the default hidden and returns the answer as typed (it
// may be empty). An answer that cannot be read is the terminal's error.
[[nodiscard]] sdk::Result<std::string> Ask(sdk::UI& ui, std::string message);

// Asks `secrets` for a new password with `firstPrompt` until it has at least 8
// bytes and a second answer ("Re-enter the password to confirm:") confirms it,
// saying on `ui` why an answer was refused. A failure to read ends the loop, and
// so does the last round a source allows (NewPasswordRounds).
[[nodiscard]] sdk::Result<sdk::Secret> AskNewPassword(sdk::UI& ui, sdk::PasswordSource& secrets,
                                                      const std::string& firstPrompt);

// Prompts "Answer [y/N]:\n" (default hidden). Only the single lower-case letter
// y agrees; any other answer, and one that cannot be read, declines.
bool Confirm(sdk::UI& ui);
// The same question where an answer that cannot be read is the terminal's error
// (the workstation commands end with it instead of cancelling).
[[nodiscard]] sdk::Result<bool> AskYesNo(sdk::UI& ui);

// The answer split at every single blank, each piece trimmed of white space,
// empty pieces dropped.
std::vector<std::string> SplitAnswer(std::string_view answer);

// A list of numbers naming lines 1..largest of a table, checked in this order:
// the count (minCount..maxCount pieces), each value in entry order, duplicates.
struct NumberListRules {
    std::size_t minCount = 1;
    std::size_t maxCount = 1;
    std::size_t largest = 0;
    std::string wrongCount;    // "An incorrect number of KEYNUM values was specified."
    std::string invalidValue;  // "KEYNUM value " — the piece and " is not valid." follow
    std::string duplicates;    // "Duplicate KEYNUM values found."
};
// The numbers in the order entered.
[[nodiscard]] sdk::Result<std::vector<std::size_t>> CheckNumberList(
    const std::vector<std::string>& pieces, const NumberListRules& rules);

}  // namespace cuxfuncs
