#include "common/sigkeyfile.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include "common/envelope.h"
#include "common/fingerprints.h"
#include "support/testing.h"

namespace {

using common::KeyFileFields;
using testing_support::TempDir;

// Used both to seal and to open; its spaces also have to survive being passed to the script as one
// argument.
const sdk::Secret kPassword = sdk::Secret::FromView("pass word 1");

// Label and encoding are chosen separately, so a block can carry a label that does not match its
// content. With `pkcs8` the key is wrapped in a PKCS #8 structure, otherwise it is written in the
// traditional form of its own algorithm.
std::string pemOf(const char* type, EVP_PKEY* key, bool pkcs8) {
    const std::unique_ptr<BIO, sdk::FreeWith<&BIO_free>> bio{BIO_new(BIO_s_mem())};
    // Starting from null makes the i2d call allocate the buffer, which then has to be released
    // with OPENSSL_free.
    unsigned char* der = nullptr;
    int len = 0;
    if (pkcs8) {
        std::unique_ptr<PKCS8_PRIV_KEY_INFO, sdk::FreeWith<&PKCS8_PRIV_KEY_INFO_free>> p8{
            EVP_PKEY2PKCS8(key)};
        len = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der);
    } else {
        len = i2d_PrivateKey(key, &der);
    }
    EXPECT_GT(len, 0);
    PEM_write_bio(bio.get(), type, "", der, len);
    OPENSSL_free(der);
    // The pointer leads into memory owned by `bio`, so the text must be copied before `bio` is
    // freed on return.
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

// A key file around `pem`, sealed as the tool seals it.
KeyFileFields sealedFile(const std::string& pem, const std::string& ski, const char* keyType) {
    // The derivation takes the salt as hexadecimal text. The salt stored below must be the one
    // used here, or the password no longer yields the same key.
    auto derived = common::Derive_aes_key(kPassword, sdk::HexLower(common::NewSalt().value()));
    EXPECT_TRUE(derived.ok());
    auto sealed = common::Encrypt(sdk::AsBytes(pem), derived->key);
    EXPECT_TRUE(sealed.ok());
    KeyFileFields f{{"name", "tester"},
                    {"ski", ski},
                    {"seaSalt", sdk::HexLower(derived->salt)},
                    {"enckey", sdk::HexLower(*sealed)}};
    // A null leaves the member out altogether, which is not the same as an empty value.
    if (keyType) f["keyType"] = keyType;
    return f;
}

TEST(SigKeyFile, NewFileOpensWithAnIndependentImplementation) {
    TempDir dir;
    const std::string name = "ops <lead> & co";
    auto content = common::NewP521SigKeyFile(name, kPassword);
    ASSERT_TRUE(content.ok()) << content.error().text();
    EXPECT_NE(content->find("ops \\u003clead\\u003e \\u0026 co"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this requires enckey to
    // be the first member.
    EXPECT_EQ(content->rfind("{\"enckey\":", 0), 0u);
    const std::string file = dir.file("1.sigkey");
    testing_support::WriteFile(file, *content);

    const auto py = testing_support::RunProcess(
        {"/usr/bin/python3", testing_support::SourcePath("tests/workstation/open_sigkey.py"), file,
         std::string(kPassword.view())});
    EXPECT_EQ(py.exitStatus, 0) << py.err;
    EXPECT_EQ(py.out, "ok\n");

    auto fields = common::ParseKeyFileFields(*content);
    ASSERT_TRUE(fields.ok());
    EXPECT_EQ(fields->at("name"), name);
    EXPECT_TRUE(common::IsValidSigKeyFile(*fields));
    auto key = common::OpenSigKey(file, *fields, kPassword);
    ASSERT_TRUE(key.ok()) << key.error().text();
    EXPECT_EQ(EVP_PKEY_get_base_id(key->get()), EVP_PKEY_EC);

    auto wrong = common::OpenSigKey(file, *fields, sdk::Secret::FromView("pass word 2"));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().text(), "Invalid password.");
}

TEST(SigKeyFile, BlockTypeStructureAndIdentifierAreChecked) {
    // The key size is read from a variable argument list as a size_t; a plain int would not have
    // the type expected there.
    const sdk::EvpPkeyPtr rsa{EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})};
    const sdk::EvpPkeyPtr ec{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521")};
    ASSERT_TRUE(rsa && ec);
    const std::string rsaSki = sdk::HexLower(*common::CalculateRSAKeyHash(rsa.get()));
    const std::string ecSki = sdk::HexLower(*common::CalculateECKeyHash(ec.get()));
    const std::string rsaPem = pemOf("PRIVATE KEY", rsa.get(), false);
    const std::string ecPem = pemOf("PRIVATE KEY", ec.get(), false);

    // A keyType of "p521ec" selects the EC reading; a missing one or "rsa2048" is read as RSA. The
    // label must be exactly "PRIVATE KEY", yet the content must be in the traditional form, so
    // real PKCS #8 content fails. The ski is compared as text: the right bytes in upper case are a
    // miscompare.
    const struct {
        const char* why;
        KeyFileFields fields;
        std::string error;  // empty: opens
    } cases[] = {
        {"RSA without keyType", sealedFile(rsaPem, rsaSki, nullptr), ""},
        {"RSA with another keyType", sealedFile(rsaPem, rsaSki, "rsa2048"), ""},
        {"P-521", sealedFile(ecPem, ecSki, "p521ec"), ""},
        {"other block type", sealedFile(pemOf("EC PRIVATE KEY", ec.get(), false), ecSki, "p521ec"),
         "PEM decode of signature key failed."},
        {"no block", sealedFile("not a PEM text", ecSki, "p521ec"),
         "PEM decode of signature key failed."},
        {"ski of another key", sealedFile(ecPem, rsaSki, "p521ec"),
         "Miscompare on saved and calculated Subject Key Identifier."},
        {"upper-case ski", sealedFile(ecPem, sdk::HexUpper(*sdk::HexDecode(ecSki)), "p521ec"),
         "Miscompare on saved and calculated Subject Key Identifier."},
        {"PKCS #8 content", sealedFile(pemOf("PRIVATE KEY", ec.get(), true), ecSki, "p521ec"), "?"},
        {"EC key said to be RSA", sealedFile(ecPem, ecSki, nullptr), "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto key = common::OpenSigKey("k.sigkey", c.fields, kPassword);
        if (c.error.empty()) {
            EXPECT_TRUE(key.ok()) << key.error().text();
        } else {
            ASSERT_FALSE(key.ok());
            // For "?" any failure will do, as the wording is left open.
            if (c.error != "?") {
                EXPECT_EQ(key.error().text(), c.error);
            }
        }
    }
}

// The good file sits on the limits: a name of 30 bytes passes and 31 fails, an enckey of 513
// passes and 512 fails, and ski and salt take 64 characters.
TEST(SigKeyFile, ListingRules) {
    const std::string h64(64, 'a');
    const KeyFileFields good{{"name", std::string(30, 'n')},
                             {"ski", h64},
                             {"seaSalt", h64},
                             {"enckey", std::string(513, 'e')}};
    EXPECT_TRUE(common::IsValidSigKeyFile(good));
    const struct {
        const char* why;
        const char* member;
        std::string value;
    } bad[] = {
        {"name of 31 bytes", "name", std::string(31, 'n')},
        {"empty name", "name", ""},
        {"enckey of 512", "enckey", std::string(512, 'e')},
        {"short ski", "ski", std::string(63, 'a')},
        {"long salt", "seaSalt", std::string(65, 'a')},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.why);
        // Each row starts from a fresh copy with one member changed, so a refusal can only come
        // from that member.
        KeyFileFields f = good;
        f[c.member] = c.value;
        EXPECT_FALSE(common::IsValidSigKeyFile(f));
    }
}

}  // namespace
