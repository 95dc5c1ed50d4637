/*
 * Colours text for the terminal, measures its width in columns and replaces characters that could
 * disturb the screen. The colour functions wrap text in an escape sequence if the cached decision
 * in ColorsEnabled allows it. DisplayWidth removes such sequences and adds up the widths of the
 * remaining UTF-8 characters, so coloured and plain text measure alike. The filters have to run
 * before colouring, because the escape byte that starts a colour is itself a control character
 * they replace.
 */
#include "sdk/screentext.h"

#include <unistd.h>
#include <utf8proc.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace sdk {
namespace {

// With colours on, "ab" and "31;1" give ESC[31;1mab followed by ESC[0m. The closing sequence
// resets every attribute, so text that already holds a colour loses the outer one after its inner
// reset.
std::string colorize(std::string_view text, std::string_view attributes) {
    if (!ColorsEnabled()) return std::string(text);
    std::string out = "\x1b[";
    out.append(attributes).append("m").append(text).append("\x1b[0m");
    return out;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Length of a colour sequence at `at`, matching \x1B\[([0-9]{1,2}(;[0-9]{1,2})?)?[m|K]
// (the "|" inside the brackets is one of the accepted final bytes), or 0.
std::size_t colorSequenceAt(std::string_view s, std::size_t at) {
    std::size_t i = at;
    // At least two bytes must remain, so a lone escape byte at the end of the text is no sequence
    // and gives 0.
    if (i + 1 >= s.size() || s[i] != '\x1b' || s[i + 1] != '[') return 0;
    i += 2;
    // Counts at most two digits: in ESC[123m the third digit is not a final byte, so nothing
    // matches and the sequence stays in the text.
    auto digits = [&](std::size_t from) {
        std::size_t n = 0;
        while (from + n < s.size() && n < 2 && isDigit(s[from + n])) ++n;
        return n;
    };
    auto isFinal = [&](std::size_t p) {
        return p < s.size() && (s[p] == 'm' || s[p] == '|' || s[p] == 'K');
    };
    // The regular expression backtracks to the shorter forms, so try the longest first.
    if (const std::size_t d1 = digits(i); d1 > 0) {
        for (std::size_t a = d1; a >= 1; --a) {
            const std::size_t p = i + a;
            if (p < s.size() && s[p] == ';') {
                const std::size_t d2 = digits(p + 1);
                for (std::size_t b = d2; b >= 1; --b) {
                    // For ESC[33;1m at 0, p is 4 at the semicolon and b is 1; the final byte sits
                    // at 6, and 4 + 2 + 1 gives the length 7.
                    if (isFinal(p + 1 + b)) return p + 2 + b - at;
                }
            }
            if (isFinal(p)) return p + 1 - at;
        }
    }
    // The form without digits, such as ESC[m with length 3. If digits were found but led nowhere,
    // s[i] is a digit and fails here too.
    if (isFinal(i)) return i + 1 - at;
    return 0;
}

// Drops whole sequences and copies everything else byte by byte. UTF-8 characters stay intact,
// since an escape byte never occurs inside a multi-byte character.
std::string withoutColors(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        if (const std::size_t n = colorSequenceAt(s, i); n > 0) {
            i += n;
        } else {
            out += s[i++];
        }
    }
    return out;
}

struct Range {
    char32_t lo, hi;
};

// Characters of East Asian width "A": one column in Western terminals, two in
// East Asian ones. The character library here reports them as one column.
constexpr Range kAmbiguous[] = {
    {0x00A1, 0x00A1},   {0x00A4, 0x00A4},   {0x00A7, 0x00A8},   {0x00AA, 0x00AA},
    {0x00AD, 0x00AE},   {0x00B0, 0x00B4},   {0x00B6, 0x00BA},   {0x00BC, 0x00BF},
    {0x00C6, 0x00C6},   {0x00D0, 0x00D0},   {0x00D7, 0x00D8},   {0x00DE, 0x00E1},
    {0x00E6, 0x00E6},   {0x00E8, 0x00EA},   {0x00EC, 0x00ED},   {0x00F0, 0x00F0},
    {0x00F2, 0x00F3},   {0x00F7, 0x00FA},   {0x00FC, 0x00FC},   {0x00FE, 0x00FE},
    {0x0101, 0x0101},   {0x0111, 0x0111},   {0x0113, 0x0113},   {0x011B, 0x011B},
    {0x0126, 0x0127},   {0x012B, 0x012B},   {0x0131, 0x0133},   {0x0138, 0x0138},
    {0x013F, 0x0142},   {0x0144, 0x0144},   {0x0148, 0x014B},   {0x014D, 0x014D},
    {0x0152, 0x0153},   {0x0166, 0x0167},   {0x016B, 0x016B},   {0x01CE, 0x01CE},
    {0x01D0, 0x01D0},   {0x01D2, 0x01D2},   {0x01D4, 0x01D4},   {0x01D6, 0x01D6},
    {0x01D8, 0x01D8},   {0x01DA, 0x01DA},   {0x01DC, 0x01DC},   {0x0251, 0x0251},
    {0x0261, 0x0261},   {0x02C4, 0x02C4},   {0x02C7, 0x02C7},   {0x02C9, 0x02CB},
    {0x02CD, 0x02CD},   {0x02D0, 0x02D0},   {0x02D8, 0x02DB},   {0x02DD, 0x02DD},
    {0x02DF, 0x02DF},   {0x0391, 0x03A1},   {0x03A3, 0x03A9},   {0x03B1, 0x03C1},
    {0x03C3, 0x03C9},   {0x0401, 0x0401},   {0x0410, 0x044F},   {0x0451, 0x0451},
    {0x2010, 0x2010},   {0x2013, 0x2016},   {0x2018, 0x2019},   {0x201C, 0x201D},
    {0x2020, 0x2022},   {0x2024, 0x2027},   {0x2030, 0x2030},   {0x2032, 0x2033},
    {0x2035, 0x2035},   {0x203B, 0x203B},   {0x203E, 0x203E},   {0x2074, 0x2074},
    {0x207F, 0x207F},   {0x2081, 0x2084},   {0x20AC, 0x20AC},   {0x2103, 0x2103},
    {0x2105, 0x2105},   {0x2109, 0x2109},   {0x2113, 0x2113},   {0x2116, 0x2116},
    {0x2121, 0x2122},   {0x2126, 0x2126},   {0x212B, 0x212B},   {0x2153, 0x2154},
    {0x215B, 0x215E},   {0x2160, 0x216B},   {0x2170, 0x2179},   {0x2189, 0x2189},
    {0x2190, 0x2199},   {0x21B8, 0x21B9},   {0x21D2, 0x21D2},   {0x21D4, 0x21D4},
    {0x21E7, 0x21E7},   {0x2200, 0x2200},   {0x2202, 0x2203},   {0x2207, 0x2208},
    {0x220B, 0x220B},   {0x220F, 0x220F},   {0x2211, 0x2211},   {0x2215, 0x2215},
    {0x221A, 0x221A},   {0x221D, 0x2220},   {0x2223, 0x2223},   {0x2225, 0x2225},
    {0x2227, 0x222C},   {0x222E, 0x222E},   {0x2234, 0x2237},   {0x223C, 0x223D},
    {0x2248, 0x2248},   {0x224C, 0x224C},   {0x2252, 0x2252},   {0x2260, 0x2261},
    {0x2264, 0x2267},   {0x226A, 0x226B},   {0x226E, 0x226F},   {0x2282, 0x2283},
    {0x2286, 0x2287},   {0x2295, 0x2295},   {0x2299, 0x2299},   {0x22A5, 0x22A5},
    {0x22BF, 0x22BF},   {0x2312, 0x2312},   {0x2460, 0x24E9},   {0x24EB, 0x254B},
    {0x2550, 0x2573},   {0x2580, 0x258F},   {0x2592, 0x2595},   {0x25A0, 0x25A1},
    {0x25A3, 0x25A9},   {0x25B2, 0x25B3},   {0x25B6, 0x25B7},   {0x25BC, 0x25BD},
    {0x25C0, 0x25C1},   {0x25C6, 0x25C8},   {0x25CB, 0x25CB},   {0x25CE, 0x25D1},
    {0x25E2, 0x25E5},   {0x25EF, 0x25EF},   {0x2605, 0x2606},   {0x2609, 0x2609},
    {0x260E, 0x260F},   {0x261C, 0x261C},   {0x261E, 0x261E},   {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x2660, 0x2661},   {0x2663, 0x2665},   {0x2667, 0x266A},
    {0x266C, 0x266D},   {0x266F, 0x266F},   {0x269E, 0x269F},   {0x26BF, 0x26BF},
    {0x26C6, 0x26CD},   {0x26CF, 0x26D3},   {0x26D5, 0x26E1},   {0x26E3, 0x26E3},
    {0x26E8, 0x26E9},   {0x26EB, 0x26F1},   {0x26F4, 0x26F4},   {0x26F6, 0x26F9},
    {0x26FB, 0x26FC},   {0x26FE, 0x26FF},   {0x273D, 0x273D},   {0x2776, 0x277F},
    {0x2B56, 0x2B59},   {0x3248, 0x324F},   {0xE000, 0xF8FF},   {0xFFFD, 0xFFFD},
    {0x1F100, 0x1F10A}, {0x1F110, 0x1F12D}, {0x1F130, 0x1F169}, {0x1F170, 0x1F18D},
    {0x1F18F, 0x1F190}, {0x1F19B, 0x1F1AC}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},
};

bool isAmbiguous(char32_t c) {
    for (const Range& r : kAmbiguous) {
        if (c >= r.lo && c <= r.hi) return true;
    }
    return false;
}

// Ambiguous characters are two columns only when RUNEWIDTH_EASTASIAN is "1".
// Unset, they are one: this system has no console code page to consult.
bool ambiguousIsWide() {
    const char* v = std::getenv("RUNEWIDTH_EASTASIAN");
    return v && std::strcmp(v, "1") == 0;
}

std::size_t plainWidth(std::string_view s) {
    // Looked up once per text, so one measurement uses one setting throughout: U+00E9 counts as
    // one column, or two when the variable is "1".
    const bool wideAmbiguous = ambiguousIsWide();
    std::size_t width = 0;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {  // a byte that starts no valid character takes one column
            width += 1;
            n = 1;
        } else {
            const utf8proc_category_t cat = utf8proc_category(cp);
            // Controls, format characters, and nonspacing and enclosing marks add no column. This
            // test comes before the ambiguous table, so U+00AD counts zero although the table
            // lists it.
            const bool nonPrinting = cat == UTF8PROC_CATEGORY_CC || cat == UTF8PROC_CATEGORY_CF ||
                                     cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME;
            if (!nonPrinting) {
                const int w = utf8proc_charwidth(cp);
                if (w == 0) {
                    // zero-width per the character data
                } else if (w == 1 && wideAmbiguous && isAmbiguous(static_cast<char32_t>(cp))) {
                    width += 2;
                } else {
                    // A character the library already reports as two columns, such as a CJK
                    // ideograph, is added as it is and never doubled.
                    width += static_cast<std::size_t>(w);
                }
            }
        }
        p += n;
        left -= n;
    }
    return width;
}

}  // namespace

// The initialiser of the static runs once, even with several threads, so changing the variables or
// redirecting output later has no effect.
bool ColorsEnabled() {
    static const bool enabled = [] {
        const char* v = std::getenv("NUBIRA_COLOR");
        // An empty first variable counts as unset. A non-empty one hides the second even when it
        // is neither "true" nor "false"; the decision then falls to NO_COLOR and the console test.
        if (!v || !*v) v = std::getenv("VASTEL_COLOR");
        if (v && std::strcmp(v, "false") == 0) return false;
        if (v && std::strcmp(v, "true") == 0) return true;
        // The convention every colouring program follows, below the host's
        // own variables, which a user sets for this host in particular.
        if (const char* none = std::getenv("NO_COLOR"); none && *none) return false;
        return ::isatty(STDOUT_FILENO) == 1;
    }();
    return enabled;
}

// The attribute lists from here on hold one or two numbers of at most two digits, the shape
// colorSequenceAt recognises. A longer list would be counted as visible text and push table
// columns out of line.
std::string HeaderColor(std::string_view text) {
    return colorize(text, "1");
}
std::string CommandColor(std::string_view text) {
    return colorize(text, "33;1");
}
std::string FailureColor(std::string_view text) {
    return colorize(text, "31;1");
}
std::string SuccessColor(std::string_view text) {
    return colorize(text, "32;1");
}
std::string EntityNameColor(std::string_view text) {
    return colorize(text, "36;1");
}
std::string PromptColor(std::string_view text) {
    return colorize(text, "36;1");
}
std::string TableContentHeaderColor(std::string_view text) {
    return colorize(text, "36;1");
}
std::string WarningColor(std::string_view text) {
    return colorize(text, "35;1");
}

// Colours go first because only their escape byte has no width: ESC[1mab with its reset would
// measure 8 columns instead of 2.
std::size_t DisplayWidth(std::string_view text) {
    return plainWidth(withoutColors(text));
}

namespace {

// Replaces unwanted characters one for one and invalid bytes one by one, so the result is valid
// UTF-8 and a second pass with the same flag leaves it unchanged. Escape sequences lose only their
// escape byte: ESC[0m becomes U+FFFD followed by the visible text [0m.
std::string replaceControls(std::string_view text, bool keepLineFeeds) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {
            // A three-byte character cut after two bytes gives two replacements, since each step
            // skips one byte.
            out += kReplacement;
            p += 1;
            left -= 1;
            continue;
        }
        // Tab and line feed are control characters too, so they need this exemption. Carriage
        // return has none: CR LF becomes U+FFFD and, where line feeds are kept, a line feed.
        const bool kept = cp == '\t' || (cp == '\n' && keepLineFeeds);
        const utf8proc_category_t category = utf8proc_category(cp);
        // Format characters (Cf) are invisible but not harmless: a
        // right-to-left override turns the rest of a line around, and
        // zero-width ones make two different texts look the same.
        if (!kept && (category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF)) {
            out += kReplacement;
        } else {
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
        }
        p += n;
        left -= n;
    }
    return out;
}

}  // namespace

std::string WithoutControlCharacters(std::string_view text) {
    return replaceControls(text, true);
}

std::string WithoutControlCharactersOnOneLine(std::string_view text) {
    return replaceControls(text, false);
}

}  // namespace sdk
