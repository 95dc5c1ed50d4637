#include "common/mkpartfile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using common::KeyFileFields;

const sdk::Secret kPassword = sdk::Secret::FromView("part password 1");
const std::string kFile = "3.mkpart";

KeyFileFields newPartFile(const sdk::SecureBytes& part) {
    auto content = common::NewMkPartFile("a part", part, kPassword);
    EXPECT_TRUE(content.ok()) << content.error().text();
    auto fields = common::ParseKeyFileFields(content.ok() ? *content : "");
    EXPECT_TRUE(fields.ok());
    return fields.ok() ? *fields : KeyFileFields{};
}

}  // namespace

// A file that lost its salt can be opened by no password, so it must read as
// damaged and name itself, never as a mistyped password.
TEST(MkPartFile, AFileWithoutAUsableSaltIsDamagedNotAWrongPassword) {
    const sdk::SecureBytes part(common::kMkPartBytes, 0xA5);
    const KeyFileFields good = newPartFile(part);
    ASSERT_EQ(good.at("seaSalt").size(), 64u);

    auto opened = common::OpenMkPart(kFile, good, kPassword);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(*opened, part);
    auto wrong = common::OpenMkPart(kFile, good, sdk::Secret::FromView("part password 2"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text(), "Invalid password.");

    const std::string noSalt = "The key part file 3.mkpart has no salt.";
    const std::string badSalt = "The salt of the key part file 3.mkpart is not valid: ";
    const struct {
        const char* why;
        std::optional<std::string> salt;  // none: the member is left out
        std::string failure;
        bool exact;  // the whole text, or only its start (the rest is the decoder's)
    } cases[] = {
        {"missing", std::nullopt, noSalt, true},
        {"empty", "", noSalt, true},
        {"not hexadecimal", std::string(64, 'g'), badSalt, false},
        {"odd length", good.at("seaSalt").substr(1), badSalt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        KeyFileFields fields = good;
        if (c.salt) {
            fields["seaSalt"] = *c.salt;
        } else {
            fields.erase("seaSalt");
        }
        auto r = common::OpenMkPart(kFile, fields, kPassword);
        ASSERT_FALSE(r);
        if (c.exact) {
            EXPECT_EQ(r.error().text(), c.failure);
        } else {
            EXPECT_EQ(r.error().text().rfind(c.failure, 0), 0u) << r.error().text();
        }
    }
}
