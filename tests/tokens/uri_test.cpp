// The PKCS #11 URI of a key on a token, as sigkey-add --pkcs11 takes it and a
// key file stores it, and the listing's rule for a token key file.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/keyfiles.h"
#include "common/sigkeyfile.h"
#include "common/tokenkeys.h"

namespace {

using common::KeyFileFields;

// Each row is compared on label, serial, object and id, so a part the URI leaves out is checked as
// well: a missing label or serial reads as an empty string, a missing object or id as nullopt.
TEST(ParseTokenKeyUri, ReadsTheTokenAndTheKeyAsWritten) {
    const struct {
        const char* uri;
        const char* label;
        const char* serial;
        std::optional<std::string> object;
        // The id is raw bytes, not text. "%01%a0" must give 0x01, 0xA0, so lower-case hex digits
        // count, and "%00" must give one zero byte rather than an empty id. In the same way
        // "a%3Bb" stays one object, "a;b": the encoded semicolon is not taken as a separator.
        std::optional<sdk::Bytes> id;
    } cases[] = {
        {"pkcs11:token=Admin%20card;object=alice", "Admin card", "", "alice", std::nullopt},
        {"pkcs11:serial=33cb58c5b0281439;id=%01%a0", "", "33cb58c5b0281439", std::nullopt,
         sdk::Bytes{0x01, 0xA0}},
        {"pkcs11:token=T;object=a%3Bb;id=%00;type=private", "T", "", "a;b", sdk::Bytes{0x00}},
        {"pkcs11:model=M;manufacturer=Maker;token=T;serial=S;object=o", "T", "S", "o",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto uri = common::ParseTokenKeyUri(c.uri);
        ASSERT_TRUE(uri) << uri.error().text();
        EXPECT_EQ(uri->token.label, c.label);
        EXPECT_EQ(uri->token.serial, c.serial);
        EXPECT_EQ(uri->object, c.object);
        EXPECT_EQ(uri->id, c.id);
    }
    // The table has no columns for model and manufacturer, so this URI checks that they are kept
    // with the token and not just tolerated.
    auto full = common::ParseTokenKeyUri("pkcs11:model=M;manufacturer=Maker;token=T;object=o");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->token.model, "M");
    EXPECT_EQ(full->token.manufacturer, "Maker");
}

TEST(ParseTokenKeyUri, RefusesWhatItWouldNotApplyAndEveryPin) {
    const std::string prefix = "The PKCS #11 URI cannot be used: ";
    const struct {
        const char* why;
        const char* uri;
        // Compared only as a beginning, so a row may give part of the sentence. The empty text in
        // the percent-encoding row checks the common prefix alone.
        const char* says;  // the start of the reason
    } cases[] = {
        {"a PIN in the URI", "pkcs11:token=T;object=a?pin-value=1234",
         "it carries the PIN (pin-value)"},
        {"a PIN file", "pkcs11:token=T;object=a?pin-source=file:/p",
         "it carries the PIN (pin-source)"},
        {"another module", "pkcs11:token=T;object=a?module-path=/tmp/evil.so",
         "it names \"module-path\""},
        {"a slot", "pkcs11:token=T;slot-id=3;object=a", "it names \"slot-id\""},
        {"a library attribute", "pkcs11:library-manufacturer=X;token=T;object=a",
         "it names \"library-manufacturer\""},
        {"a vendor attribute", "pkcs11:token=T;object=a;x-vendor=1", "it names \"x-vendor\""},
        {"the same attribute twice", "pkcs11:token=T;object=a;object=b",
         "it names \"object\" twice"},
        {"a blank", "pkcs11:token=Admin card;object=a", "it holds a blank"},
        {"no token", "pkcs11:object=a", "it names no token"},
        {"no key", "pkcs11:token=T", "it names no key"},
        {"an empty label", "pkcs11:token=T;object=", "it gives an empty label"},
        {"an empty id", "pkcs11:token=T;object=a;id=", "it gives an empty label (object=) or id"},
        {"a public key", "pkcs11:token=T;object=a;type=public", "its type is not \"private\""},
        {"another scheme", "pkcs12:token=T;object=a", "it does not start with \"pkcs11:\""},
        {"bad percent-encoding", "pkcs11:token=%ZZ;object=a", ""},
        {"an empty piece", "pkcs11:token=T;;object=a", "it names \"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto uri = common::ParseTokenKeyUri(c.uri);
        ASSERT_FALSE(uri);
        // With a start position of 0, rfind can match only at the beginning, so 0 means the
        // message starts with the prefix and the row's reason.
        EXPECT_EQ(uri.error().text().rfind(prefix + c.says, 0), 0u) << uri.error().text();
        // A refused URI is never shown back with a PIN in it.
        EXPECT_EQ(uri.error().text().find("1234"), std::string::npos);
    }
    // Nothing but the length is wrong here: the label has 2100 characters and the whole URI 2122.
    // Only the refusal is checked, not its wording.
    EXPECT_FALSE(common::ParseTokenKeyUri("pkcs11:token=T;object=" + std::string(2100, 'a')));
}

// The exact text is checked before it is parsed back. A round trip alone would pass if writer and
// parser shared the same mistake.
TEST(FormatTokenKeyUri, WritesWhatTheParserReadsBack) {
    common::TokenKeyUri in;
    in.token.label = "Admin card";
    in.token.serial = "33cb58c5b0281439";
    // The semicolon and the blanks make encoding necessary: written raw, the semicolon would end
    // the object attribute after "alice", and the parser refuses blanks.
    in.object = "alice; the first";
    // A zero byte would cut the id short if it were handled as a C string, and 0xFF is not ASCII;
    // both must come out as "%00%FF".
    in.id = sdk::Bytes{0x00, 0xFF};
    auto text = common::FormatTokenKeyUri(in);
    ASSERT_TRUE(text) << text.error().text();
    // Written by the URI rules: blanks and separators percent-encoded.
    EXPECT_EQ(*text,
              "pkcs11:serial=33cb58c5b0281439;token=Admin%20card;id=%00%FF;object=alice%3B%20the%20"
              "first;type=private");
    // The text also holds type=private, which the input never set, and leaves out the model and
    // manufacturer, which were not filled in. The parser has to accept both.
    auto back = common::ParseTokenKeyUri(*text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->token.label, in.token.label);
    EXPECT_EQ(back->token.serial, in.token.serial);
    EXPECT_EQ(back->object, in.object);
    EXPECT_EQ(back->id, in.id);
}

// Each invalid row differs from the good fields in one member, so a refusal can be traced to that
// member. Keep the good set valid, or the rows below it prove nothing.
TEST(IsValidSigKeyFile, ATokenKeyFileIsValidWithItsUriAndNoSealedKey) {
    const KeyFileFields good = {
        {"keyType", "p521ec"},
        {"name", "alice"},
        {"pkcs11", "pkcs11:serial=33cb58c5b0281439;token=Admin%20card;object=alice;type=private"},
        {"ski", std::string(64, 'a')},
    };
    EXPECT_TRUE(common::IsValidSigKeyFile(good));
    EXPECT_TRUE(common::IsTokenKeyFile(good));
    EXPECT_EQ(common::TokenLabelOf(good), "Admin card");
    // Works on a copy, so rows do not affect each other. The index operator replaces a member that
    // exists, such as "name", and adds one that does not, such as "enckey".
    const auto with = [&good](const std::string& member, const std::string& value) {
        KeyFileFields f = good;
        f[member] = value;
        return f;
    };
    const auto without = [&good](const std::string& member) {
        KeyFileFields f = good;
        f.erase(member);
        return f;
    };
    // A URI without a serial number parses, as the first test shows, so that row checks a rule of
    // the key file itself. The name and identifier rows sit one character off: 31, and 63 where
    // the good file has 64.
    const struct {
        const char* why;
        KeyFileFields fields;
    } invalid[] = {
        {"a sealed key besides", with("enckey", std::string(600, 'a'))},
        {"a salt besides", with("seaSalt", std::string(64, 'a'))},
        {"no serial number", with("pkcs11", "pkcs11:token=Admin%20card;object=alice")},
        {"a URI that does not parse", with("pkcs11", "pkcs11:token=T;object=a?pin-value=1")},
        {"an empty URI", with("pkcs11", "")},
        {"a name too long", with("name", std::string(31, 'n'))},
        {"no name", without("name")},
        {"a short identifier", with("ski", std::string(63, 'a'))},
    };
    for (const auto& c : invalid) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(common::IsValidSigKeyFile(c.fields));
    }
}

}  // namespace
