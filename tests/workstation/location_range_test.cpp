// Location indexes that do not fit the fields they are sent in.
#include <gtest/gtest.h>

#include <string>

#include "common/location.h"

// An index is sent in a 32-bit field: a larger one must not be cut down to
// another unit's index (4294967301 would address domain 5). It stops the
// command instead (stops_test.cpp shows it with the built cux).
TEST(Location, IndexesBeyondTheirFieldStopInsteadOfWrapping) {
    const struct {
        const char* location;
        bool domain;  // else the module index
        const char* stop;
    } cases[] = {
        {"[z].[h].[1].[4294967301]", true, "Invalid domain index in location data: '[4294967301]'"},
        {"[z].[h].[1].[-1]", true, "Invalid domain index in location data: '[-1]'"},
        {"[z].[h].[2147483648].[1]", false,
         "Invalid crypto module index in Location entry: '[2147483648]'"},
        {"[z].[h].[-2].[1]", false, "Invalid crypto module index in Location entry: '[-2]'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const auto index = c.domain ? common::GetDomainIndexFromLocation(c.location)
                                    : common::GetCryptoModuleIndexFromLocation(c.location);
        ASSERT_FALSE(index);
        EXPECT_EQ(index.error().text(), c.stop);
        EXPECT_EQ(index.error().kind(), sdk::ErrorKind::Stop);
    }
    // The largest values that fit are read as they are.
    EXPECT_EQ(common::GetDomainIndexFromLocation("[z].[h].[1].[4294967295]").value(), 4294967295);
    EXPECT_EQ(common::GetCryptoModuleIndexFromLocation("[z].[h].[2147483647].[1]").value(),
              2147483647);
}

TEST(Location, LenientParseRefusesIndexesBeyondTheirField) {
    const struct {
        const char* location;
        const char* error;  // nullptr: parses
    } cases[] = {
        {"[z].[h].[1].[4294967301]", "Domain index value 4294967301 is out of range"},
        {"[z].[h].[2147483648].[1]", "CM index value 2147483648 is out of range"},
        {"[z].[h].[2147483647].[4294967295]", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const auto parsed = common::ParseLocation(c.location);
        if (c.error) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().text(), c.error);
        } else {
            ASSERT_TRUE(parsed) << parsed.error().text();
            EXPECT_EQ(parsed->DomainIndex, 4294967295);
        }
    }
}
