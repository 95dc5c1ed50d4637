/*
 * Checks column counting, table layout, fixed messages and prompts by comparing the exact text
 * written. Output goes to string writers and prompt input comes from a scripted descriptor, so no
 * console is needed. Expected texts are built with the library's own colour functions, which ties
 * the tests to the layout and not to the colour codes. The width variable in the environment and
 * the installed translations are shared by the whole process, so the tests that change them put
 * them back at the end.
 */
#include "sdk/terminal.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "sdk/i18n.h"
#include "sdk/screentext.h"
#include "support/testing.h"

using sdk::StringWriter;
using testing_support::ScriptedInput;

namespace {

std::string pad(std::size_t n) {
    return std::string(n, ' ');
}

// Separate writers let a test tell which of the two streams a message went to.
struct Captured {
    StringWriter out, err;
};

}  // namespace

// An inherited setting would change the width of ambiguous characters, so the variable is cleared
// before the first case.
TEST(DisplayWidth, CountsTerminalColumnsWithoutColourSequences) {
    ::unsetenv("RUNEWIDTH_EASTASIAN");
    // A sequence that is not removed counts by its printable part: with three digits, "\x1b[123m"
    // gives 0 for ESC and 5 for "[123m".
    const struct {
        const char* why;
        std::string text;
        std::size_t width;
    } cases[] = {
        {"ascii", "abc", 3},
        {"wide", "日本", 4},
        {"hangul", "확인", 4},
        {"combining accent", "e\xcc\x81", 1},
        {"zero-width space",
         "a\xe2\x80\x8b"
         "b",
         2},
        {"colour removed", "\x1b[36;1mabc\x1b[0m", 3},
        {"erase-line removed", "\x1b[Kab\x1b[1;2|", 2},
        {"not a colour sequence", "\x1b[123m", 5},  // ESC itself is non-printing
        {"ambiguous counts one", "\xc2\xb1\xce\xb1", 2},
        {"a lone invalid byte", "\xff", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(sdk::DisplayWidth(c.text), c.width);
    }
    ::setenv("RUNEWIDTH_EASTASIAN", "1", 1);
    // Two ambiguous characters now take two columns each, 2 * 2 = 4. The calls above ran with the
    // variable unset, so this also shows that its value is not fixed at the first call.
    EXPECT_EQ(sdk::DisplayWidth("\xc2\xb1\xce\xb1"), 4u);
    EXPECT_EQ(sdk::DisplayWidth("abc"), 3u);
    ::setenv("RUNEWIDTH_EASTASIAN", "0", 1);
    EXPECT_EQ(sdk::DisplayWidth("\xc2\xb1\xce\xb1"), 2u);
    ::unsetenv("RUNEWIDTH_EASTASIAN");
}

// Column widths come from the widest line of a cell, without colour codes. "second" makes the
// middle column 6 wide, so "SIZE" gets 2 blanks, "1" gets 5 and "22" gets 4. The last column is
// not filled up, but three blanks still follow it. A cell with a line feed adds a line on which
// the other cells are empty.
TEST(PrintableTable, AlignsColouredWideAndMultiLineCells) {
    using sdk::HeaderColor;
    using sdk::TableContentHeaderColor;
    StringWriter out;
    sdk::PrintableTable table(out, {"NAME", "SIZE", "NOTE"});
    const std::string coloured = "\x1b[36;1mabc\x1b[0m";
    table.Add({coloured, "1", "x"});
    table.Add({"abc", "22\nsecond", "日本"});
    table.Print();
    const std::string expected =
        HeaderColor("NAME") + pad(0) + "   " + HeaderColor("SIZE") + pad(2) + "   " +
        HeaderColor("NOTE") + "   \n" + TableContentHeaderColor(coloured) + pad(1) + "   " + "1" +
        pad(5) + "   " + "x" + "   \n" + TableContentHeaderColor("abc") + pad(1) + "   " + "22" +
        pad(4) + "   " + "日本" + "   \n" + TableContentHeaderColor("") + pad(4) + "   " +
        "second" + "   " + "" + "   \n";
    EXPECT_EQ(out.str(), expected);

    // A second Print adds rows under the same header, with columns as wide or wider.
    out.clear();
    // The middle column keeps its 6 from the first Print, hence 5 blanks after "3"; the header
    // alone would ask for only 3.
    table.Add({"longername", "3", "a longer note than any"});
    table.Print();
    EXPECT_EQ(out.str(), TableContentHeaderColor("longername") + "   " + "3" + pad(5) + "   " +
                             "a longer note than any" + "   \n");
}

TEST(TerminalUI, FixedWordsAndLiteralTexts) {
    Captured c;
    sdk::TerminalUI ui(0, c.out, c.err);
    sdk::InstallTranslations("en_US");
    // The percent signs must come out unchanged, as the text is not a format string.
    ui.Failed("100% of %s failed");
    ui.Say("plain %d");
    ui.Warn("careful");
    ui.Ok();
    EXPECT_EQ(c.err.str(), sdk::FailureColor("FAILED") + "\n100% of %s failed\n\n");
    EXPECT_EQ(c.out.str(),
              "plain %d\n" + sdk::WarningColor("careful") + "\n" + sdk::SuccessColor("OK") + "\n");

    // The same ui object now gives the other word, so the word is looked up when the message is
    // written.
    sdk::InstallTranslations("es_ES");
    c.err.clear();
    ui.Failed("x");
    EXPECT_EQ(c.err.str(), sdk::FailureColor("ERROR") + "\nx\n\n");
    sdk::InstallTranslations("en_US");
}

TEST(Prompt, ReadsOneTrimmedLineAndEchoesItForATranscript) {
    const std::string marker = sdk::PromptColor(">") + " ";
    // A hidden answer leaves just a line feed on the output, even when reading fails, whereas a
    // visible prompt that fails adds nothing. Input without a final line feed is an error, and the
    // partial text is dropped. The byte e9 is taken as U+00E9 and stored as c3 a9.
    const struct {
        const char* why;
        std::string input;
        bool hide;
        bool ok;
        std::string answer;  // "keep" when the destination must stay as it was
        std::string shown;   // after the marker
    } cases[] = {
        {"trimmed, CR included", "  answer \r\nnext\n", false, true, "answer", "answer\n"},
        {"only blanks leave the destination", "   \n", false, true, "keep", "\n"},
        {"empty line", "\n", false, true, "keep", "\n"},
        {"bytes as Latin-1", "caf\xe9\n", false, true, "caf\xc3\xa9", "caf\xc3\xa9\n"},
        {"no final line feed fails", "abc", false, false, "keep", ""},
        {"nothing at all fails", "", false, false, "keep", ""},
        {"hidden answer is not echoed", " pw pw \n", true, true, "pw pw", "\n"},
        {"hidden without line feed fails", "pw", true, false, "keep", "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScriptedInput in(c.input);
        StringWriter out;
        sdk::Prompt prompt("Name\n", {.HideInput = c.hide, .HideDefault = true}, in.fd(), out);
        // A non-empty start value tells an untouched destination from one that was emptied.
        std::string dest = "keep";
        const sdk::Status st = prompt.Resolve(dest);
        EXPECT_EQ(st.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(st.error().text(), "Could not read from input: EOF");
        }
        EXPECT_EQ(dest, c.answer);
        EXPECT_EQ(out.str(), "Name\n" + marker + c.shown);
    }
}

// Each prompt is a new object on the same descriptor, so the first must not consume anything past
// its own line feed, or "second" would be lost.
TEST(Prompt, SecretsAreReadWithoutEchoAndLineByLine) {
    ScriptedInput in("first secret\nsecond\n");
    StringWriter out;
    sdk::TerminalUI ui(in.fd(), out, out);
    sdk::Secret a, b, c;
    ASSERT_TRUE(ui.Prompt("Password\n", {.HideInput = true, .HideDefault = true}).Resolve(a));
    ASSERT_TRUE(ui.Prompt("Again\n", {.HideInput = true, .HideDefault = true}).Resolve(b));
    EXPECT_EQ(a.view(), "first secret");
    EXPECT_EQ(b.view(), "second");
    // Both lines are used up, so this prompt meets the end of input.
    const sdk::Status st = ui.Prompt("More\n", {.HideInput = true, .HideDefault = true}).Resolve(c);
    EXPECT_FALSE(st.ok());
    EXPECT_TRUE(c.empty());
    const std::string marker = sdk::PromptColor(">") + " ";
    EXPECT_EQ(out.str(), "Password\n" + marker + "\nAgain\n" + marker + "\nMore\n" + marker + "\n");
}
