/*
 * Checks that Result and Status give back what was stored and end the process when the other
 * alternative is read. The misuse cases run as death tests, each in a child process, and are
 * matched by the message they leave on stderr.
 */
#include "sdk/result.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

// Reading the wrong alternative is the caller's mistake: it must end the
// process where it happens, in this build as in a release build, and neither
// throw nor hand back whatever the memory holds.
TEST(Result, ReadingTheWrongAlternativeEndsTheProcess) {
    // This style runs the test binary anew for each death test instead of continuing in a plain
    // fork, which stays reliable when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Builds a new Result on each call, so every row misuses an object of its own inside the
    // child.
    const auto failed = [] { return sdk::Result<std::string>(sdk::Error("no value here")); };
    const auto succeeded = [] { return sdk::Result<std::string>(std::string("a value")); };
    const struct {
        const char* why;
        std::function<void()> misuse;
        const char* says;
    } cases[] = {
        {"value() of an error", [&] { (void)failed().value().size(); }, "value of a failed Result"},
        {"operator* of an error", [&] { (void)(*failed()).size(); }, "value of a failed Result"},
        {"operator-> of an error",
         [&] {
             const auto r = failed();
             (void)r->size();
         },
         "value of a failed Result"},
        {"error() of a success", [&] { (void)succeeded().error().text(); },
         "error of a successful Result"},
        {"error() of a successful Status", [] { (void)sdk::Status().error().text(); },
         "error of a successful Status"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_DEATH(c.misuse(), c.says);
    }
}

TEST(Result, TheRightAlternativeIsReadAsStored) {
    sdk::Result<std::string> value(std::string("kept"));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, "kept");
    EXPECT_EQ(value->size(), 4u);
    // The rvalue form of operator* lets the string be moved out; `value` is not read again
    // afterwards.
    const std::string moved = *std::move(value);
    EXPECT_EQ(moved, "kept");

    const sdk::Result<int> error(sdk::Error("the text", sdk::ErrorKind::NotFound));
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().text(), "the text");
    // The kind travels with the text, so callers can branch on it without comparing messages.
    EXPECT_EQ(error.error().kind(), sdk::ErrorKind::NotFound);

    const sdk::Status failed(sdk::Error("failed"));
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "failed");
}
