/*
 * Sets or clears the selected flag of the crypto units whose numbers the user types.
 * ChangeSelection shows a fresh listing, splits the answer at spaces and turns each trimmed piece
 * into a Chosen through parseNumber. DOMAINS is read only after the whole answer has parsed; flags
 * change in memory and are written back together, so a bad number leaves the file as the listing
 * left it.
 */
#include "cuxfuncs/dselect.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/domains.h"
#include "cuxfuncs/dlist.h"

namespace cuxfuncs {

namespace {

struct Chosen {
    std::string shown;  // the number in decimal, as the messages show it
    std::int64_t value;
};

std::string_view trim(std::string_view s) {
    // The cast is needed because isspace is undefined for negative char values, which bytes
    // outside ASCII can give.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())) != 0)
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())) != 0)
        s.remove_suffix(1);
    return s;
}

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
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        // Tested before multiplying, so value cannot overflow: at 922337203685477580 a next digit
        // of 7 still fits, while 8 saturates. The loop then goes on, so that a later non-digit
        // still rejects the piece.
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) {
            saturated = true;
        } else {
            value = value * 10 + (c - '0');
        }
    }
    if (saturated)
        return Chosen{std::string(piece), negative ? -1 : std::numeric_limits<std::int64_t>::max()};
    if (negative) value = -value;
    return Chosen{std::to_string(value), value};
}

}  // namespace

void ChangeSelection(sdk::PluginContext& ctx, sdk::UI& ui, const SelectionTexts& texts) {
    if (!displayDomains(ctx, ui)) return;
    ui.Say("");
    std::string answer;
    if (sdk::Status st = ui.Prompt(texts.prompt, {.HideDefault = true}).Resolve(answer); !st) {
        sdk::Stop(st.error().text());
    }
    std::vector<Chosen> numbers;
    std::string_view rest = answer;
    while (true) {
        const std::size_t blank = rest.find(' ');
        // With no blank left, substr takes all of the rest. Repeated spaces give empty pieces,
        // which are skipped; a tab between two digits stays inside its piece, which then fails as
        // not a number.
        const std::string_view piece = trim(rest.substr(0, blank));
        if (!piece.empty()) {
            auto number = parseNumber(piece);
            if (!number) {
                ui.Failed("Invalid CRYPTO UNIT NUM.  '" + std::string(piece) +
                          "' is not a number.");
                return;
            }
            numbers.push_back(std::move(*number));
        }
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank + 1);
    }
    if (numbers.empty()) {
        ui.Failed("No CRYPTO UNIT NUM values entered.");
        return;
    }
    auto text = common::ReadDomainsFile();
    if (!text) sdk::Stop(text.error().text());
    auto entries = common::DecodeDomains(*text);
    if (!entries) {
        ui.Failed("Error unmarshaling DOMAINS file.");
        ui.Say(entries.error().text());
        return;
    }
    for (const Chosen& n : numbers) {
        // Testing for less than 1 first keeps a negative value from becoming a huge unsigned one.
        // With five entries, the answer "2 9" handles entry 2 in memory, then returns here before
        // anything is written.
        if (n.value < 1 || static_cast<std::uint64_t>(n.value) > entries->size()) {
            ui.Failed("CRYPTO UNIT NUM " + n.shown + " was not found.");
            return;
        }
        common::DomainEntry& e = (*entries)[static_cast<std::size_t>(n.value - 1)];
        if (e.Selected == texts.target) {
            ui.Warn(std::string(texts.alreadyPrefix) + n.shown +
                    (texts.target ? " was already selected." : " was not initially selected."));
        } else {
            e.Selected = texts.target;
        }
    }
    common::WriteDomains(*entries);
    ui.Ok();
    redisplayDomains(ctx, ui);
}

}  // namespace cuxfuncs
