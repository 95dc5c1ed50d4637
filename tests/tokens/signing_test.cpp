// Signing with a key held on a SoftHSM token, in process: the signatures the
// protocol carries (checked with OpenSSL against the public key the token
// gives pkcs11-tool), the PIN asked once per token and run, a wrong PIN
// forgotten and asked again on the next use, and the run's end logging out
// and finalizing the module.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/keyfiles.h"
#include "common/signer.h"
#include "common/tokenkeys.h"
#include "sdk/pkcs11.h"
#include "sdk/terminal.h"
#include "sdk/writer.h"
#include "support/softhsm.h"
#include "support/testing.h"

namespace {

using testing_support::ReadFile;

const std::string kPin = "pin-4711";
const std::string kLabel = "Signing card";
const sdk::Bytes kData = {'a', 'd', 'm', 'i', 'n', ' ', 'b', 'l', 'o', 'c', 'k'};

struct Terminal {
    explicit Terminal(const std::string& input) : in(input), ui(in.fd(), out, err) {}
    testing_support::ScriptedInput in;
    sdk::StringWriter out;
    sdk::StringWriter err;
    sdk::TerminalUI ui;
    std::unique_ptr<sdk::TerminalPasswords> secrets = std::make_unique<sdk::TerminalPasswords>(ui);
    std::size_t Prompts() const {
        return testing_support::Occurrences(out.str(), "Enter the PIN of");
    }
};

struct PublicKey {
    explicit PublicKey(const std::vector<unsigned char>& der) {
        const unsigned char* p = der.data();
        key.reset(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    }
    sdk::EvpPkeyPtr key;
};

class TokenSigning : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hsm.ready);
        serial = hsm.InitToken(kLabel, kPin);
        for (const auto& [name, value] : hsm.env()) ::setenv(name.c_str(), value->c_str(), 1);
        hsm.KeyPair(kLabel, kPin, "EC:secp521r1", "ec", "01");
        hsm.KeyPair(kLabel, kPin, "rsa:2048", "rsa", "02");
        // Registered as sigkey-add --pkcs11 would: through the product, with a
        // PIN, and then every later use is checked against the token.
        for (const auto& [object, file] : {std::pair{"ec", "ec.sigkey"}, {"rsa", "rsa.sigkey"}}) {
            Terminal t(kPin + "\n");
            auto uri = common::ParseTokenKeyUri("pkcs11:token=Signing%20card;object=" +
                                                std::string(object));
            ASSERT_TRUE(uri);
            auto content = common::NewTokenSigKeyFile(*t.secrets, *uri, object, false);
            ASSERT_TRUE(content) << content.error().text();
            testing_support::WriteFile(tmp.file(file), *content);
        }
    }

    testing_support::TempDir tmp;
    testing_support::SoftHsm hsm{tmp};
    std::string serial;
};

TEST_F(TokenSigning, SignaturesVerifyWithTheTokensPublicKeyInTheFormsTheProtocolCarries) {
    const PublicKey ec(hsm.PublicKeyDer(kLabel, "01"));
    const PublicKey rsa(hsm.PublicKeyDer(kLabel, "02"));
    ASSERT_TRUE(ec.key && rsa.key);
    Terminal t(kPin + "\n");
    auto ecSig = common::SignWithSignatureKey(*t.secrets, nullptr, kData, tmp.file("ec.sigkey"));
    ASSERT_TRUE(ecSig) << ecSig.error().text();
    auto rsaSig = common::SignWithSignatureKey(*t.secrets, nullptr, kData, tmp.file("rsa.sigkey"));
    ASSERT_TRUE(rsaSig) << rsaSig.error().text();
    // One token, one PIN for both keys.
    EXPECT_EQ(t.Prompts(), 1u);

    // ECDSA over SHA-512, DER (r, s).
    const sdk::EvpMdCtxPtr md{EVP_MD_CTX_new()};
    ASSERT_EQ(EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha512(), nullptr, ec.key.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(md.get(), ecSig->data(), ecSig->size(), kData.data(), kData.size()),
              1);
    EXPECT_EQ((*ecSig)[0], 0x30);

    // 256 bytes whose public operation gives the X9.31 block of SHA-256.
    ASSERT_EQ(rsaSig->size(), 256u);
    const sdk::EvpPkeyCtxPtr ctx{EVP_PKEY_CTX_new(rsa.key.get(), nullptr)};
    sdk::Bytes block(256);
    std::size_t len = block.size();
    ASSERT_EQ(EVP_PKEY_verify_recover_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 1);
    ASSERT_EQ(
        EVP_PKEY_verify_recover(ctx.get(), block.data(), &len, rsaSig->data(), rsaSig->size()), 1);
    ASSERT_EQ(len, 256u);
    unsigned char digest[32];
    unsigned int dlen = 0;
    EVP_Digest(kData.data(), kData.size(), digest, &dlen, EVP_sha256(), nullptr);
    EXPECT_EQ(block[0], 0x6B);
    EXPECT_EQ(std::count(block.begin() + 1, block.begin() + 221, 0xBB), 220);
    EXPECT_EQ(block[221], 0xBA);
    EXPECT_TRUE(std::equal(digest, digest + 32, block.begin() + 222));
    EXPECT_EQ(block[254], 0x34);
    EXPECT_EQ(block[255], 0xCC);
}

TEST_F(TokenSigning, AWrongPinIsForgottenAndAskedAgainOnTheNextUse) {
    Terminal t("wrong-pin\n" + kPin + "\n");
    auto first = common::SignWithSignatureKey(*t.secrets, nullptr, kData, tmp.file("ec.sigkey"));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().text(),
              "The PIN is not correct for the token \"Signing card\" (serial " + serial + ").");
    EXPECT_EQ(first.error().kind(), sdk::ErrorKind::WrongPassword);
    auto second = common::SignWithSignatureKey(*t.secrets, nullptr, kData, tmp.file("ec.sigkey"));
    ASSERT_TRUE(second) << second.error().text();
    auto third = common::SignWithSignatureKey(*t.secrets, nullptr, kData, tmp.file("rsa.sigkey"));
    ASSERT_TRUE(third) << third.error().text();
    EXPECT_EQ(t.Prompts(), 2u);
    // The prompt names the token; no PIN reaches the screen.
    EXPECT_NE(
        t.out.str().find("Enter the PIN of the token \"Signing card\" (serial " + serial + "):\n"),
        std::string::npos);
    EXPECT_EQ(t.out.str().find(kPin), std::string::npos);
    EXPECT_EQ(t.out.str().find("wrong-pin"), std::string::npos);
}

TEST_F(TokenSigning, TheRunsEndLogsOutAndFinalizesTheModule) {
    // The shim passes every call on to SoftHSM and notes the ones that end a run.
    const std::string shim = tmp.file("shim.so");
    std::filesystem::copy_file(testing_support::BinaryPath("cux_test_p11shim.so"), shim);
    ::chmod(shim.c_str(), 0600);
    ::setenv("CUX_PKCS11_MODULE", shim.c_str(), 1);
    ::setenv("CUX_TEST_P11SHIM_TARGET", testing_support::kSoftHsmModule, 1);
    ::setenv("CUX_TEST_P11SHIM_LOG", tmp.file("calls").c_str(), 1);
    {
        Terminal t(kPin + "\n");
        ASSERT_TRUE(
            common::SignWithSignatureKey(*t.secrets, nullptr, kData, tmp.file("ec.sigkey")));
        ASSERT_TRUE(
            common::SignWithSignatureKey(*t.secrets, nullptr, kData, tmp.file("rsa.sigkey")));
        EXPECT_EQ(ReadFile(tmp.file("calls")), "C_Login\n");
        t.secrets.reset();
        EXPECT_EQ(ReadFile(tmp.file("calls")), "C_Login\nC_Logout\nC_CloseSession\nC_Finalize\n");
    }
    // A locked PIN ends the use with a sentence naming the token.
    ::setenv("CUX_TEST_P11SHIM_LOCKED", "1", 1);
    Terminal t(kPin + "\n");
    auto locked = common::SignWithSignatureKey(*t.secrets, nullptr, kData, tmp.file("ec.sigkey"));
    ::unsetenv("CUX_TEST_P11SHIM_LOCKED");
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().text(),
              "The PIN of the token \"Signing card\" (serial " + serial +
                  ") is locked: the token's security officer must unblock it.");
}

}  // namespace
