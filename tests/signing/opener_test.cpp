// One signature key file gets one verdict: signing opens it the same way as
// the selection does, so a body the selection refuses is refused by signing too.
#include <gtest/gtest.h>

#include "common/sigkeyfile.h"
#include "common/signer.h"
#include "fixtures.h"

namespace {

using namespace signing_test;
using testing_support::TempDir;

const std::string kPrompt = "Enter the password for the signature key identified by:\n";
const sdk::Bytes kData = {0x30, 0x03, 0x04, 0x01, 0x2A};

// The key as a PKCS #8 PrivateKeyInfo under the same "PRIVATE KEY" PEM type.
sdk::SecureBytes pkcs8Pem(EVP_PKEY* key) {
    // Only the body differs from what PrivateKeyPem produces; the PEM type line is the same, so a
    // reader has to look inside to tell them apart. The null cipher leaves the PEM unencrypted.
    const BioPtr bio{BIO_new(BIO_s_mem())};
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    // The bytes still belong to the BIO, so they are copied out before `bio` is freed on return.
    return sdk::SecureBytes(data, data + n);
}

// Unlike WriteKeyFile, this seals the PEM it is given, so the body can be in a form that
// WriteKeyFile would not write. The ski is still the key's real hash, which leaves the body as the
// only thing wrong.
void writeSealed(const std::string& path, EVP_PKEY* key, const sdk::SecureBytes& pem,
                 const std::string& password, const std::string& keyType) {
    // The salt is new for each file and is stored as seaSalt, from which the opener derives the
    // same key again.
    auto derived = common::Derive_aes_key(sdk::Secret::FromView(password),
                                          sdk::HexLower(common::NewSalt().value()));
    auto sealed = common::Encrypt(pem, derived->key);
    const common::KeyFileFields fields = {{"enckey", sdk::HexLower(*sealed)},
                                          {"keyType", keyType},
                                          {"name", "admin"},
                                          {"seaSalt", sdk::HexLower(derived->salt)},
                                          {"ski", SKIHex(key)}};
    testing_support::WriteFile(path, *common::EncodeKeyFileFields(fields));
}

}  // namespace

TEST(SignatureKeyOpener, APkcs8BodyIsRefusedBySigningAsByTheSelection) {
    TempDir dir;
    const sdk::EvpPkeyPtr ec = NewP521Key();
    const struct {
        const char* why;
        EVP_PKEY* key;
        const char* keyType;
    } cases[] = {
        {"P-521 key", ec.get(), "p521ec"},
        {"RSA key", SharedRSAKey(), "rsa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string file = dir.file(std::string(c.keyType) + ".sigkey");
        writeSealed(file, c.key, pkcs8Pem(c.key), "password-8", c.keyType);

        // This is the verdict of the selection's opener; signing must give the same text below.
        auto opened = common::OpenSigKeyFile(file, sdk::Secret::FromView("password-8"));
        ASSERT_FALSE(opened);
        // The input holds the password once, so the second signing below can only use the one kept
        // from the first.
        ScriptedTerminal term("password-8\n");
        auto signed_ = common::SignWithSignatureKey(term.secrets, nullptr, kData, file);
        ASSERT_FALSE(signed_);
        EXPECT_EQ(signed_.error().text(), opened.error().text());
        // Not a password failure: the password stays for the run.
        auto again = common::SignWithSignatureKey(term.secrets, nullptr, kData, file);
        ASSERT_FALSE(again);
        // One prompt across both attempts.
        EXPECT_EQ(term.Count(kPrompt), 1u);

        const auto kind =
            c.key == ec.get() ? common::SigKeyType::P521EC : common::SigKeyType::RSA2048;
        EXPECT_FALSE(common::PrivateKeyFromPEM(pkcs8Pem(c.key), kind, SKIHex(c.key)));
        // The same key, kind and ski pass with the key's own structure, so the refusal above is
        // due to the PKCS #8 form alone.
        EXPECT_TRUE(common::PrivateKeyFromPEM(PrivateKeyPem(c.key), kind, SKIHex(c.key)));
    }
}

TEST(SignatureKeyOpener, UnsealingTellsAWrongPasswordFromADamagedFile) {
    TempDir dir;
    const sdk::EvpPkeyPtr key = NewP521Key();
    const std::string file = dir.file("1.sigkey");
    WriteKeyFile(file, key.get(), "admin", "password-1", "p521ec");
    const common::KeyFileFields fields = *common::ReadKeyFileFields(file);
    // Works on a copy, so each case lacks just one member and `fields` stays whole for the checks
    // at the end.
    const auto without = [&](const std::string& member) {
        common::KeyFileFields f = fields;
        f.erase(member);
        return f;
    };
    const struct {
        const char* why;
        common::KeyFileFields fields;
        const char* password;
        bool wrongPassword;
    } cases[] = {
        {"wrong password", fields, "password-2", true},
        {"no salt", without("seaSalt"), "password-1", false},
        {"no sealed key", without("enckey"), "password-1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto pem = common::UnsealSigKey(file, c.fields, sdk::Secret::FromView(c.password));
        ASSERT_FALSE(pem);
        EXPECT_EQ(pem.error().kind(),
                  c.wrongPassword ? sdk::ErrorKind::WrongPassword : sdk::ErrorKind::KeyFileDamaged);
        // Checks both directions: a wrong password must give exactly this text, and a damaged file
        // must not.
        EXPECT_EQ(pem.error().text() == "Invalid password.", c.wrongPassword) << pem.error().text();
    }
    // The unchanged fields open with the right password, so the failures above come from what each
    // case altered.
    auto pem = common::UnsealSigKey(file, fields, sdk::Secret::FromView("password-1"));
    ASSERT_TRUE(pem) << pem.error().text();
    EXPECT_EQ(common::SigKeyTypeOf(fields), common::SigKeyType::P521EC);
    // The type is read from the fields alone: without keyType they count as RSA, even though the
    // sealed key here is P-521.
    EXPECT_EQ(common::SigKeyTypeOf(without("keyType")), common::SigKeyType::RSA2048);
}
