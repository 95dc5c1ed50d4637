/*
 * Turns a host's locale string into one of the built-in translation tables and looks texts up in
 * it. ChooseLocale cuts the string into candidate tags and picks a table name, InstallTranslations
 * keeps a pointer to that table, and T reads through the pointer. The pointer is a plain global
 * without a lock, so it has to be set before other threads call T.
 */
#include "sdk/i18n.h"

#include <algorithm>
#include <cctype>

namespace sdk {
namespace {

// Set once before the command runs (StartWithArgs); read by the terminal.
const TranslationTable* g_installed = nullptr;

const TranslationTable& tableNamed(std::string_view locale) {
    const auto& tables = TranslationTables();
    for (const auto& t : tables) {
        if (t.locale == locale) return t;
    }
    return tables.front();  // not reached: callers pass names of the list
}

std::string normalised(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Empty pieces are kept, and an empty text gives one empty piece, so the result always has a
// front().
std::vector<std::string> splitAny(std::string_view text, std::string_view separators) {
    std::vector<std::string> parts;
    std::string cur;
    for (const char c : text) {
        if (separators.find(c) != std::string_view::npos) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

// True for an empty string, so callers check the length themselves. The cast matters because the
// ctype functions are undefined for negative char values.
bool allOf(std::string_view s, int (*pred)(int)) {
    return std::all_of(s.begin(), s.end(),
                       [pred](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}

// Well-formed language tags only: a language of 2-3 or 5-8 letters, then
// subtags of 1-8 letters or digits, where a one-letter subtag (an extension
// marker) must be followed by something. "UTF-8" from "de_DE.UTF-8" or a POSIX
// "C" are thereby not tags and are skipped.
bool isLanguageTag(const std::string& tag) {
    const auto subtags = splitAny(tag, "-");
    const std::string& lang = subtags.front();
    if (lang.size() < 2 || lang.size() > 8 || lang.size() == 4 || !allOf(lang, std::isalpha)) {
        return false;
    }
    for (std::size_t i = 1; i < subtags.size(); ++i) {
        const std::string& s = subtags[i];
        if (s.empty() || s.size() > 8 || !allOf(s, std::isalnum)) return false;
        if (s.size() == 1 && (i + 1 == subtags.size() || subtags[i + 1].size() < 2)) return false;
    }
    return true;
}

std::string fillPlaceholders(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        const std::string mark = "{{." + name + "}}";
        // The search resumes behind the inserted value; a value that contains its own mark would
        // otherwise be replaced without end.
        for (std::size_t at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + value.size())) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

}  // namespace

// The order in the string decides, and weights are not read: "fr-CA,en;q=0.8" splits into "fr-CA",
// "en", "q=0" and "8", of which the last two are no tags.
std::string ChooseLocale(std::string_view locale) {
    if (locale.empty() || locale == "en_US") return "en_US";
    for (std::string tag : splitAny(locale, ",;.")) {
        tag = normalised(tag);
        if (!isLanguageTag(tag)) continue;
        // Without this step these regions would shorten to plain "zh" and get the first Chinese
        // table listed. "zh_TW.UTF-8" becomes "zh-hant", which matches "zh_Hant".
        if (tag == "zh-cn" || tag == "zh-sg") tag = "zh-hans";
        if (tag == "zh-tw" || tag == "zh-hk") tag = "zh-hant";
        // Longest prefix first, cut at the "-" boundaries.
        for (std::size_t len = tag.size(); len > 0; len = tag.rfind('-', len - 1)) {
            const std::string candidate = tag.substr(0, len);
            for (const auto& table : TranslationTables()) {
                // "de-at" is tried first, then "de", which "de_DE" matches as "de-de". If several
                // tables share the prefix, the first listed wins.
                if (normalised(table.locale).starts_with(candidate)) {
                    return std::string(table.locale);
                }
            }
            // With no "-" left, rfind would hand npos to the loop as the next length, and the
            // whole tag would be tried again for ever.
            if (tag.rfind('-', len - 1) == std::string::npos) break;
        }
    }
    return "en_US";
}

void InstallTranslations(std::string_view locale) {
    g_installed = &tableNamed(ChooseLocale(locale));
}

std::string T(std::string_view id) {
    return T(id, {});
}

std::string T(std::string_view id, const std::map<std::string, std::string>& values) {
    const TranslationTable& table = g_installed ? *g_installed : tableNamed("en_US");
    for (const auto& e : table.entries) {
        if (e.id == id) return fillPlaceholders(std::string(e.translation), values);
    }
    // Placeholders are filled here too, so an untranslated id still reads as a complete text.
    return fillPlaceholders(std::string(id), values);
}

}  // namespace sdk
