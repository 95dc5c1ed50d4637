#include "sdk/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every piece is kept, the empty ones too: the callers count fields by it.
TEST(SplitAt, KeepsEveryPieceBetweenTheSeparators) {
    const struct {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a.b.c", {"a", "b", "c"}},
        {"a..b", {"a", "", "b"}},
        {".", {"", ""}},
        {".a.", {"", "a", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> got;
        for (const auto piece : sdk::SplitAt(c.text, '.')) got.emplace_back(piece);
        EXPECT_EQ(got, c.pieces);
    }
}

}  // namespace
