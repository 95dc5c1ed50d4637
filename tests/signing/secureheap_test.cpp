// Private keys inside OpenSSL share the treatment of the project's own secrets:
// once the program has set up OpenSSL's secure heap (left out of core dumps,
// locked where the limit allows), the secret numbers of every key the opener
// returns are allocated there while the key is held, and nothing of the key or
// of the PEM text it was read from is left there after it is freed.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include "common/sigkeyfile.h"
#include "fixtures.h"
#include "sdk/secure.h"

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
