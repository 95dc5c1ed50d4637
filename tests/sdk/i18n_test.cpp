/*
 * Checks the path from a locale string to translated text: choosing a table name, the tables'
 * contents, and lookup through the installed table. ChooseLocale only maps a string to a name,
 * while InstallTranslations sets state that later T calls read, so a table must be installed
 * before its words are expected. The table check compares each one with the first, entry by entry.
 */
#include "sdk/i18n.h"

#include <gtest/gtest.h>

#include <set>

TEST(ChooseLocale, FollowsTheHostsTagRules) {
    const struct {
        // May hold several tags, separated by a comma or semicolon and tried from left to right;
        // "en_US" is the result when none matches.
        const char* locale;
        const char* table;
    } cases[] = {
        {"", "en_US"},
        {"en_US", "en_US"},
        {"xx", "en_US"},
        {"de_DE", "de_DE"},
        {"de-DE", "de_DE"},
        {"de-at", "de_DE"},
        {"DE_de", "de_DE"},
        {"zh_TW", "zh_Hant"},
        {"zh-HK", "zh_Hant"},
        {"zh-SG", "zh_Hans"},
        {"zh_CN", "zh_Hans"},
        {"zh-Hant-TW", "zh_Hant"},
        {"pt", "pt_BR"},
        {"fr-CA", "fr_FR"},
        {"ja_JP.UTF-8", "ja_JP"},
        {"C", "en_US"},
        {"xx,ko-KR", "ko_KR"},     // an unknown language lets the next tag decide
        {"C;it_IT", "it_IT"},      // a malformed tag is skipped
        {"es_ES,fr_FR", "es_ES"},  // the first match ends the search
        {"de--DE", "en_US"},       // an empty subtag makes no tag
        {"ko", "ko_KR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(sdk::ChooseLocale(c.locale), c.table);
    }
    // "zh" begins both Chinese names; either is an acceptable choice.
    const std::string zh = sdk::ChooseLocale("zh");
    EXPECT_TRUE(zh == "zh_Hans" || zh == "zh_Hant") << zh;
}

TEST(TranslationTables, AllTenCarryTheSameTwentyIdsAndKeepPlaceholders) {
    const auto& tables = sdk::TranslationTables();
    ASSERT_EQ(tables.size(), 10u);
    // Every "{{.Name}}" of a text, in order of appearance.
    const auto placeholders = [](std::string_view s) {
        // A multiset ignores order but counts repeats: a translation may put {{.Max}} before
        // {{.Min}}, yet may not drop one or use it twice.
        std::multiset<std::string> out;
        for (std::size_t at = s.find("{{."); at != std::string_view::npos;
             at = s.find("{{.", at + 3)) {
            const std::size_t end = s.find("}}", at);
            if (end == std::string_view::npos) break;
            // The length includes the closing braces: for "{{.Min}}" at 0, end is 6 and 8
            // characters are taken.
            out.insert(std::string(s.substr(at, end + 2 - at)));
        }
        return out;
    };
    for (const auto& table : tables) {
        SCOPED_TRACE(std::string(table.locale));
        // Stops the test on a wrong size, because the loop below uses the same index in the first
        // table.
        ASSERT_EQ(table.entries.size(), 20u);
        std::set<std::string_view> ids;
        for (std::size_t i = 0; i < table.entries.size(); ++i) {
            const auto& e = table.entries[i];
            // Ids must match by position, so a new entry goes to the same place in every table.
            EXPECT_EQ(e.id, tables.front().entries[i].id);
            EXPECT_FALSE(e.translation.empty());
            EXPECT_EQ(placeholders(e.id), placeholders(e.translation)) << e.id;
            ids.insert(e.id);
        }
        // A repeated id would make the set smaller than the table.
        EXPECT_EQ(ids.size(), 20u);
    }
}

TEST(T, GivesTheInstalledTablesWords) {
    const struct {
        const char* locale;
        const char* failed;
        const char* ok;
    } cases[] = {
        {"de_DE", "FEHLGESCHLAGEN", "OK"}, {"en_US", "FAILED", "OK"},
        {"es_ES", "ERROR", "Correcto"},    {"fr_FR", "ECHEC", "OK"},
        {"it_IT", "NON RIUSCITO", "OK"},   {"ja_JP", "失敗", "OK"},
        {"ko_KR", "실패", "확인"},         {"pt_BR", "COM FALHA", "OK"},
        {"zh_Hans", "失败", "确定"},       {"zh_Hant", "失敗", "確定"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        sdk::InstallTranslations(c.locale);
        EXPECT_EQ(sdk::T("FAILED"), c.failed);
        EXPECT_EQ(sdk::T("OK"), c.ok);
        // This id reads the same under all the locales listed.
        EXPECT_EQ(sdk::T("Could not read from input: "), "Could not read from input: ");
    }
    sdk::InstallTranslations("de_DE");
    EXPECT_EQ(sdk::T("Enter a number between {{.Min}} and {{.Max}}.", {{"Min", "1"}, {"Max", "9"}}),
              "Geben Sie eine Zahl zwischen 1 und 9 ein.");
    // An unknown id comes back unchanged.
    EXPECT_EQ(sdk::T("not an id"), "not an id");
    // The installed table outlives this test, so English is put back for whatever runs next in the
    // process.
    sdk::InstallTranslations("en_US");
}
