/*
 * Asks for unit numbers and sets the Selected flag of those units in DOMAINS. The listing comes
 * first because it writes the DOMAINS file that the numbers index, and that file is read back only
 * after the answer has been parsed. The changes are made in memory and written once at the end, so
 * one bad number leaves the file as the listing wrote it.
 */
#include "cuxfuncs/steps/selectionchange.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/domains.h"
#include "cuxfuncs/steps/domaintable.h"
#include "cuxfuncs/steps/listing.h"
#include "cuxfuncs/steps/prompts.h"

namespace cuxfuncs {

namespace {

struct Chosen {
    // "+07" is shown as "7"; a saturated number keeps the digits as typed, since `value` no longer
    // holds them.
    std::string shown;  // the number in decimal, as the messages show it
    std::int64_t value;
};

// A decimal integer with an optional sign. A value too large for any list is
// still a number: it saturates, and is then simply not found.
std::optional<Chosen> parseNumber(std::string_view piece) {
    std::string_view digits = piece;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    bool saturated = false;
    // The scan goes on after saturation so that a later character that is not a digit still
    // rejects the piece.
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        // Tested before multiplying, because signed overflow is undefined: value * 10 + digit fits
        // exactly when value is at most (max - digit) / 10, rounded down.
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) {
            saturated = true;
        } else {
            value = value * 10 + (c - '0');
        }
    }
    if (saturated) {
        // Either value lies outside a list: -1 is below the first number and the maximum is beyond
        // the last.
        return Chosen{std::string(piece), negative ? -1 : std::numeric_limits<std::int64_t>::max()};
    }
    if (negative) value = -value;
    return Chosen{std::to_string(value), value};
}

sdk::Result<std::vector<Chosen>> parseNumbers(const std::string& answer) {
    std::vector<Chosen> numbers;
    for (const std::string& piece : SplitAnswer(answer)) {
        auto number = parseNumber(piece);
        // The first bad piece rejects the whole answer, including the good numbers before it.
        if (!number) {
            return sdk::Error("Invalid CRYPTO UNIT NUM.  '" + piece + "' is not a number.");
        }
        numbers.push_back(std::move(*number));
    }
    if (numbers.empty()) return sdk::Error("No CRYPTO UNIT NUM values entered.");
    return numbers;
}

}  // namespace

sdk::Result<Done> ChangeSelection(const sdk::CommandRun& run, sdk::UI& ui,
                                  const SelectionTexts& texts) {
    auto listed = displayDomains(run, ui);
    if (!listed) return listed.error();
    if (!*listed) return Done::Said();
    ui.Say("");
    // Reading the answer and DOMAINS, which the listing has just written, can
    // only fail with the workstation in trouble: those stop the command.
    auto answer = Ask(ui, texts.prompt);
    if (!answer) return sdk::Error(answer.error().text(), sdk::ErrorKind::Stop);
    auto numbers = parseNumbers(*answer);
    if (!numbers) return numbers.error();
    auto stored = ReadDomains();
    if (!stored) return stored.error();
    if (!stored->found) return sdk::Error(stored->readProblem, sdk::ErrorKind::Stop);
    std::vector<common::DomainEntry>& entries = stored->entries;
    for (const Chosen& n : *numbers) {
        // The lower bound is tested first, so the cast to unsigned never sees a negative value.
        if (n.value < 1 || static_cast<std::uint64_t>(n.value) > entries.size()) {
            return sdk::Error("CRYPTO UNIT NUM " + n.shown + " was not found.");
        }
        // Numbers count from 1, so number 3 is entries[2].
        common::DomainEntry& e = entries[static_cast<std::size_t>(n.value - 1)];
        if (e.Selected == texts.target) {
            ui.Warn("CRYPTO UNIT NUM " + n.shown +
                    (texts.target ? " was already selected." : " was not initially selected."));
        } else {
            e.Selected = texts.target;
        }
    }
    if (sdk::Status st = common::WriteDomains(entries); !st) return st.error();
    // The callback holds `run` by reference, so `run` must outlive the returned Done.
    return Done::Ok({}, [&run](sdk::UI& ui) { return redisplayDomains(run, ui); });
}

}  // namespace cuxfuncs
