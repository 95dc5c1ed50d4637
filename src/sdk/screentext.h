// Text as the screen shows it: the colours of the host's terminal, the width a
// text takes in terminal columns, and the filter that makes text from outside
// safe to show.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sdk {

// Decided once, at first use: the first non-empty of NUBIRA_COLOR and
// VASTEL_COLOR when it is "true" or "false"; else off when NO_COLOR is set and
// not empty; else on exactly when standard output is a console.
bool ColorsEnabled();

std::string HeaderColor(std::string_view text);
std::string CommandColor(std::string_view text);
std::string FailureColor(std::string_view text);
std::string SuccessColor(std::string_view text);
std::string EntityNameColor(std::string_view text);
std::string PromptColor(std::string_view text);
std::string TableContentHeaderColor(std::string_view text);
std::string WarningColor(std::string_view text);

// Display width in terminal columns, colour sequences removed.
std::size_t DisplayWidth(std::string_view text);

// Text from the service made safe to show: every control character except tab
// and line feed (C0, DEL and C1, which can move the cursor, retitle the window
// or clear the screen), every format character (Unicode category Cf: the
// bidirectional overrides and isolates, which reorder what follows them, and
// the zero-width characters, which hide in a name), and every byte that is
// not valid UTF-8, becomes U+FFFD. Applied where such text enters the
// program, not where it is shown.
std::string WithoutControlCharacters(std::string_view text);
// The same for a field that is one line by nature (an identifier, a name, a
// field of a status record): a line feed becomes U+FFFD too, so that the text
// cannot start a line of its own, such as a made-up table row.
std::string WithoutControlCharactersOnOneLine(std::string_view text);

}  // namespace sdk
