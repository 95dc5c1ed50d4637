// Text from the service, made safe to show on a terminal.
#include <gtest/gtest.h>

#include <string>

#include "sdk/screentext.h"

namespace {
// Stands for one replaced unit in the expected texts. It is a std::string so that it can be joined
// to literals with +.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD
}

// One mark stands for one decoded character, or for one byte that cannot be decoded. The C1
// control c2 9b is two bytes but a single character, so it gives one mark, while the cut-off e2 82
// gives two.
TEST(WithoutControlCharacters, ReplacesEveryControlButTabAndLineFeedAndEveryFormatCharacter) {
    // Some literals are split in two because a hex escape takes every hex digit after it:
    // "\x9b31m" would read 9b31 as one number. The case with a NUL passes its length, 7, as a
    // plain literal would end at the NUL.
    const struct {
        const char* why;
        std::string in, want;
    } cases[] = {
        {"plain text is kept", "Not authorised", "Not authorised"},
        {"tab and line feed are kept", "a\tb\nc", "a\tb\nc"},
        {"window title and clear screen", "\x1b]2;x\x07\x1b[2J", R + "]2;x" + R + R + "[2J"},
        {"carriage return, backspace, NUL", std::string("a\rb\bc\0d", 7),
         "a" + R + "b" + R + "c" + R + "d"},
        {"DEL", "a\x7f", "a" + R},
        {"C1 control in UTF-8 (CSI)",
         "a\xc2\x9b"
         "31m",
         "a" + R + "31m"},
        {"a lone byte that is not UTF-8",
         "a\x9b"
         "31m",
         "a" + R + "31m"},
        {"a cut-off sequence", "a\xe2\x82", "a" + R + R},
        {"other scripts and symbols are kept", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x94\x91",
         "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x94\x91"},
        // Format characters: invisible, yet they reorder or hide what is shown.
        {"right-to-left override (U+202E)",
         "admin \xe2\x80\xae"
         "cba",
         "admin " + R + "cba"},
        {"zero-width space (U+200B)",
         "SIM\xe2\x80\x8b"
         "00001",
         "SIM" + R + "00001"},
        {"bidirectional isolates and their end (U+2066, U+2069)", "\xe2\x81\xa6x\xe2\x81\xa9",
         R + "x" + R},
        {"zero-width joiner and byte order mark (U+200D, U+FEFF)",
         "a\xe2\x80\x8d"
         "b\xef\xbb\xbf",
         "a" + R + "b" + R},
        {"a format character of a supplementary plane (U+E0001, language tag)", "x\xf3\xa0\x80\x81",
         "x" + R},
        {"combining marks and non-breaking spaces are no format characters",
         "e\xcc\x81\xc2\xa0\xe2\x80\xaf", "e\xcc\x81\xc2\xa0\xe2\x80\xaf"},
        {"empty", "", ""},
    };
    // The trace names the case in a failure message, since the loop goes on after a mismatch.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(sdk::WithoutControlCharacters(c.in), c.want);
    }
}

// A field that is one line by nature loses its line feeds as well: in a table
// cell or after a label, a line feed would start a line the service wrote.
TEST(WithoutControlCharactersOnOneLine, AlsoReplacesLineFeeds) {
    // The tab is still kept here. A carriage return with its line feed is not merged into one
    // mark: "a\r\nb" becomes a, two marks, b.
    const struct {
        const char* why;
        std::string in, want;
    } cases[] = {
        {"plain text and tab are kept", "Not\tauthorised", "Not\tauthorised"},
        {"line feed", "h1\n2   true   [z]", "h1" + R + "2   true   [z]"},
        {"carriage return and line feed", "a\r\nb", "a" + R + R + "b"},
        {"terminal reset",
         "\x1b"
         "c",
         R + "c"},
        {"bell", "x\x07", "x" + R},
        {"next line (C1)",
         "a\xc2\x85"
         "b",
         "a" + R + "b"},
        {"left-to-right override (U+202D)",
         "\xe2\x80\xad"
         "1",
         R + "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(sdk::WithoutControlCharactersOnOneLine(c.in), c.want);
    }
}
