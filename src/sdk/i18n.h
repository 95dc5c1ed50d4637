// Translation of the terminal's fixed words into the host's language.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sdk {

struct Translation {
    std::string_view id;  // the English text
    std::string_view translation;
};

struct TranslationTable {
    std::string_view locale;  // "de_DE", ..., "zh_Hant"
    std::vector<Translation> entries;
};

// The ten built-in tables, en_US among them.
const std::vector<TranslationTable>& TranslationTables();

// The table name chosen for a host locale string such as "de_DE",
// "fr-CA,en;q=0.8" or "zh_TW.UTF-8"; "en_US" when nothing matches.
std::string ChooseLocale(std::string_view locale);

// Sets the process-wide table used by T. Until it is called, T is English.
void InstallTranslations(std::string_view locale);

// The installed translation of `id`, with "{{.Name}}" placeholders filled from
// `values`. An id without a translation is returned as it is.
std::string T(std::string_view id);
std::string T(std::string_view id, const std::map<std::string, std::string>& values);

}  // namespace sdk
