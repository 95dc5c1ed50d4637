// Private keys inside OpenSSL share the treatment of the project's own secrets:
// once the program has set up OpenSSL's secure heap (left out of core dumps,
// locked where the limit allows), the secret numbers of every key the opener
// returns are allocated there while the key is held, and nothing of the key or
// of the PEM text it was read from is left there after it is freed. A run keeps
// the keys it opened there until it ends, and no password beside them.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <memory>

#include "common/sigkeyfile.h"
#include "common/signer.h"
#include "fixtures.h"
#include "sdk/secure.h"
#include "support/secretcounts.h"

namespace {

using namespace signing_test;
using testing_support::TempDir;

}  // namespace

TEST(OpensslSecureHeap, AnOpenedSignatureKeyLivesThereWhileItIsHeld) {
    if (!sdk::UseOpensslSecureHeap()) {
        GTEST_SKIP() << "OpenSSL's secure heap cannot be set up on this system";
    }
    TempDir dir;
    const sdk::EvpPkeyPtr ec = NewP521Key();
    const struct {
        const char* why;
        EVP_PKEY* key;
        const char* keyType;
        std::size_t privateBytes;  // the private value alone
    } cases[] = {
        {"P-521 key", ec.get(), "p521ec", 66},
        // The private exponent; the primes and CRT values come on top.
        {"RSA key", SharedRSAKey(), "", 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string file = dir.file(std::string(c.why) + ".sigkey");
        WriteKeyFile(file, c.key, "admin", "password-8", c.keyType);
        const std::size_t before = CRYPTO_secure_used();
        {
            auto opened = common::OpenSigKeyFile(file, sdk::Secret::FromView("password-8"));
            ASSERT_TRUE(opened) << opened.error().text();
            EXPECT_GE(CRYPTO_secure_used(), before + c.privateBytes);
        }
        EXPECT_EQ(CRYPTO_secure_used(), before);
    }
}

TEST(OpensslSecureHeap, TheRunKeepsTheKeysItOpenedThereUntilItEnds) {
    if (!sdk::UseOpensslSecureHeap()) {
        GTEST_SKIP() << "OpenSSL's secure heap cannot be set up on this system";
    }
    TempDir dir;
    const sdk::EvpPkeyPtr ec = NewP521Key();
    WriteKeyFile(dir.file("1.sigkey"), ec.get(), "ec admin", "password-1", "p521ec");
    WriteKeyFile(dir.file("2.sigkey"), SharedRSAKey(), "rsa admin", "password-2", "");
    const sdk::Bytes data = {0x30, 0x00};
    // A signature before the counts: the random generator's own state lives on
    // the secure heap from its first use to the end of the program.
    ASSERT_TRUE(common::SignP521SHA512(ec.get(), data));

    const std::size_t heapBefore = CRYPTO_secure_used();
    const std::int64_t heldBefore = testing_support::SecureBuffersHeld();
    {
        ScriptedTerminal term("password-1\npassword-2\n");
        const std::int64_t heldByTerminal = testing_support::SecureBuffersHeld() - heldBefore;
        for (int round = 0; round < 2; ++round) {
            for (const char* file : {"1.sigkey", "2.sigkey"}) {
                auto sig =
                    common::SignWithSignatureKey(term.secrets, nullptr, data, dir.file(file));
                ASSERT_TRUE(sig) << sig.error().text();
            }
            // Both private keys (66 and at least 256 bytes of private value).
            EXPECT_GE(CRYPTO_secure_used(), heapBefore + 66 + 256);
            // Neither password: each went once its file opened.
            EXPECT_EQ(testing_support::SecureBuffersHeld() - heldBefore, heldByTerminal);
        }
    }
    EXPECT_EQ(CRYPTO_secure_used(), heapBefore);
    EXPECT_EQ(testing_support::SecureBuffersHeld(), heldBefore);
}
