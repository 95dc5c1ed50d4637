/*
 * Puts questions to the user and turns the typed text into values the commands can use. Free
 * answers and confirmations go through one prompt helper, while new passwords come from the
 * password source and only the refusals are written to the screen. A list of numbers takes two
 * calls: the answer is first split into pieces, then the pieces are checked against the caller's
 * rules, which also supply the error texts.
 */
#include "cuxfuncs/steps/prompts.h"

#include <cctype>
#include <cstdint>
#include <set>

#include "common/location.h"

namespace cuxfuncs {

namespace {

constexpr std::size_t kMinPasswordBytes = 8;

// The cast is needed because std::isspace is undefined for negative values, which a plain char can
// hold for bytes above 127.
bool isWhite(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view trimWhite(std::string_view s) {
    while (!s.empty() && isWhite(s.front())) s.remove_prefix(1);
    while (!s.empty() && isWhite(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

sdk::Result<std::string> Ask(sdk::UI& ui, std::string message) {
    // Fresh for every question: an empty answer must not bring back an earlier one.
    std::string answer;
    if (sdk::Status st = ui.Prompt(std::move(message), {.HideDefault = true}).Resolve(answer);
        !st) {
        return st.error();
    }
    return answer;
}

sdk::Result<sdk::Secret> AskNewPassword(sdk::UI& ui, sdk::PasswordSource& secrets,
                                        const std::string& firstPrompt) {
    const unsigned rounds = secrets.NewPasswordRounds();
    // The loop has no end condition because `rounds` 0 means no limit. A password that is too
    // short and a failed confirmation each use up one round, so with `rounds` 3 the third refusal
    // is the last.
    for (unsigned round = 1;; ++round) {
        auto first = secrets.Ask(firstPrompt);
        if (!first) return first.error();
        if (first->size() < kMinPasswordBytes) {
            ui.Say("Passwords must be at least 8 characters long.");
        } else {
            auto second = secrets.Ask("Re-enter the password to confirm:\n");
            if (!second) return second.error();
            if (sdk::SecretsEqual(*first, *second)) return std::move(*first);
            ui.Say("Passwords did not match.  Try again.");
        }
        if (rounds != 0 && round == rounds) {
            return sdk::Error("No new password was accepted in " + std::to_string(rounds) +
                              " attempts.");
        }
    }
}

sdk::Result<bool> AskYesNo(sdk::UI& ui) {
    auto answer = Ask(ui, "Answer [y/N]:\n");
    if (!answer) return answer.error();
    return *answer == "y";
}

bool Confirm(sdk::UI& ui) {
    const auto agreed = AskYesNo(ui);
    return agreed && *agreed;
}

std::vector<std::string> SplitAnswer(std::string_view answer) {
    std::vector<std::string> pieces;
    for (;;) {
        const std::size_t blank = answer.find(' ');
        // On the last piece `blank` is npos, and substr then takes all that is left. "1  3" gives
        // "1", an empty piece that is dropped, and "3".
        const std::string_view piece = trimWhite(answer.substr(0, blank));
        if (!piece.empty()) pieces.emplace_back(piece);
        if (blank == std::string_view::npos) break;
        answer.remove_prefix(blank + 1);
    }
    return pieces;
}

sdk::Result<std::vector<std::size_t>> CheckNumberList(const std::vector<std::string>& pieces,
                                                      const NumberListRules& rules) {
    if (pieces.size() < rules.minCount || pieces.size() > rules.maxCount) {
        return sdk::Error(rules.wrongCount);
    }
    std::vector<std::size_t> numbers;
    for (const std::string& piece : pieces) {
        const auto n = common::ParseDecimalInt64(piece);
        // The test against 1 comes before the cast, so a negative number is never compared as a
        // huge unsigned one.
        if (!n || *n < 1 || static_cast<std::uint64_t>(*n) > rules.largest) {
            return sdk::Error(rules.invalidValue + piece + " is not valid.");
        }
        numbers.push_back(static_cast<std::size_t>(*n));
    }
    // A set keeps equal values once: 2, 5, 2 leaves two entries against three numbers.
    if (std::set<std::size_t>(numbers.begin(), numbers.end()).size() != numbers.size()) {
        return sdk::Error(rules.duplicates);
    }
    return numbers;
}

}  // namespace cuxfuncs
