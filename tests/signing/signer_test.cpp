/*
 * Signs small DER texts with throwaway P-521 and RSA keys and checks both the signatures and what
 * the signing run asks and remembers. The tests that go through key files write them into a
 * temporary folder, feed passwords through a scripted terminal and pass its `term.secrets` to
 * every call, so an opened key lasts from one signature to the next within a test. Prompts are
 * counted in the terminal's output and PBKDF2 runs by a global counter, which together show
 * whether a file was opened again or its key reused. The other tests call the padding and the
 * single-key signers directly, with no file or terminal.
 */
#include "common/signer.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "support/secretcounts.h"

namespace {

using namespace signing_test;
using testing_support::TempDir;

// The fixed head of the prompt. What identifies the key follows on the next line, so counting this
// text counts prompts whichever key they are for.
const std::string kPrompt = "Enter the password for the signature key identified by:\n";
// A SEQUENCE of three bytes holding a one-byte OCTET STRING. The last byte, at index 4, is the one
// a test below flips to get other data.
const sdk::Bytes kData = {0x30, 0x03, 0x04, 0x01, 0x2A};

// 2048 bits make 256 bytes: 6B at 0, 220 bytes BB at 1 to 220, BA at 221, the 32 digest bytes at
// 222 to 253, then 34 CC. 1 + 220 + 1 + 32 + 2 = 256.
TEST(PadANSIX931, BlockForADigestIn2048Bits) {
    sdk::Bytes data(40);
    // Every byte equals its index, 0 to 39, so a digest copied from the wrong offset shows at
    // once, and none of them is BB, which keeps the count of padding bytes exact.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    auto block = common::PadANSIX931(data, 5, 32, 2048);
    ASSERT_TRUE(block) << block.error().text();
    ASSERT_EQ(block->size(), 256u);
    EXPECT_EQ((*block)[0], 0x6B);
    EXPECT_EQ(std::count(block->begin(), block->end(), 0xBB), 220);
    EXPECT_EQ((*block)[220], 0xBB);
    EXPECT_EQ((*block)[221], 0xBA);
    EXPECT_EQ(sdk::Bytes(block->begin() + 222, block->begin() + 254),
              sdk::Bytes(data.begin() + 5, data.begin() + 37));
    EXPECT_EQ((*block)[254], 0x34);
    EXPECT_EQ((*block)[255], 0xCC);

    // The limits one by one: 9 + 32 = 41 is one more than the 40 bytes of data; offset 41 is
    // refused even with length 0; 256 bits are 32 bytes, which the digest fills with no room for
    // the framing; 2047 is not a multiple of 8.
    const struct {
        const char* why;
        std::size_t offset, length, bits;
    } refused[] = {
        {"digest runs past the data", 9, 32, 2048},
        {"offset past the data", 41, 0, 2048},
        {"key too small for the digest", 0, 32, 256},
        {"bits not whole bytes", 0, 32, 2047},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(common::PadANSIX931(data, c.offset, c.length, c.bits));
    }
}

// The key derivations (PBKDF2) that `sign` makes.
template <class F>
std::uint64_t derivationsOf(F&& sign) {
    // The counter runs on through the whole program, so only the difference around the call means
    // anything.
    const std::uint64_t before = testing_support::KeyDerivations();
    sign();
    return testing_support::KeyDerivations() - before;
}

TEST(SignWithSignatureKey, SameFileAsksAndIsOpenedOncePerRunAndTheSignaturesVerify) {
    TempDir dir;
    const sdk::EvpPkeyPtr key = NewP521Key();
    const std::string file = dir.file("1.sigkey");
    WriteKeyFile(file, key.get(), "first admin", "password-one", "p521ec");
    // One answer only: a second prompt would fail on the end of input.
    ScriptedTerminal term("password-one\n");

    // Both start as errors because they are assigned inside the lambda: if a call there were
    // skipped, the ASSERTs after it would report "not signed".
    sdk::Result<sdk::Bytes> first = sdk::Error("not signed");
    sdk::Result<sdk::Bytes> second = sdk::Error("not signed");
    // Opened for the first signature; every later one uses the key the run keeps.
    EXPECT_EQ(derivationsOf([&] {
                  first = common::SignWithSignatureKey(term.secrets, nullptr, kData, file);
                  second = common::SignWithSignatureKey(term.secrets, nullptr, kData, file);
                  for (int i = 0; i < 3; ++i) {
                      EXPECT_TRUE(common::SignWithSignatureKey(term.secrets, nullptr, kData, file));
                  }
              }),
              1u);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(second) << second.error().text();

    EXPECT_EQ(term.Count(kPrompt), 1u);
    // The line after the prompt names the holder and the first 30 hexadecimal digits of the key
    // identifier, which is 15 of its bytes.
    EXPECT_NE(
        term.out.str().find(kPrompt + "first admin (" + SKIHex(key.get()).substr(0, 30) + "...)\n"),
        std::string::npos);
    // A fresh random value for each signature.
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(VerifyECDSASHA512(key.get(), kData, *first));
    EXPECT_TRUE(VerifyECDSASHA512(key.get(), kData, *second));
    sdk::Bytes changed = kData;
    // Turns 2A into 2B. The first signature must fail on this data, which shows that the check
    // above depends on the content.
    changed[4] ^= 1;
    EXPECT_FALSE(VerifyECDSASHA512(key.get(), changed, *first));
}

TEST(SignWithSignatureKey, WrongPasswordIsForgottenAndAskedAgain) {
    TempDir dir;
    const sdk::EvpPkeyPtr key = NewP521Key();
    const std::string file = dir.file("1.sigkey");
    WriteKeyFile(file, key.get(), "admin", "right-password", "p521ec");
    ScriptedTerminal term("wrong-password\nright-password\n");

    // A wrong password ends this call with an error; it does not ask again by itself. The second
    // answer must still be unread when the next call prompts, and had the wrong password been
    // kept, that call would fail the same way.
    auto first = common::SignWithSignatureKey(term.secrets, nullptr, kData, file);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().text(), "Invalid password.");
    auto second = common::SignWithSignatureKey(term.secrets, nullptr, kData, file);
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_TRUE(VerifyECDSASHA512(key.get(), kData, *second));
    // The key is kept now: no prompt and no derivation for the next signature.
    EXPECT_EQ(derivationsOf([&] {
                  auto third = common::SignWithSignatureKey(term.secrets, nullptr, kData, file);
                  // An ASSERT inside a lambda leaves only the lambda, but the failure is still
                  // recorded for the test.
                  ASSERT_TRUE(third) << third.error().text();
              }),
              0u);
    EXPECT_EQ(term.Count(kPrompt), 2u);
}

// The file is read for every signature: one that holds another key by then is
// opened anew, its password asked again, and signs with its own key.
TEST(SignWithSignatureKey, AFileThatChangedIsOpenedAgain) {
    TempDir dir;
    const sdk::EvpPkeyPtr key = NewP521Key();
    const sdk::EvpPkeyPtr other = NewP521Key();
    const std::string file = dir.file("1.sigkey");
    WriteKeyFile(file, key.get(), "admin", "password-1", "p521ec");
    ScriptedTerminal term("password-1\npassword-2\n");

    auto first = common::SignWithSignatureKey(term.secrets, nullptr, kData, file);
    ASSERT_TRUE(first) << first.error().text();
    // Same path, other key, other password. A key remembered by path alone would sign the second
    // time with the old key and without a derivation.
    WriteKeyFile(file, other.get(), "admin", "password-2", "p521ec");
    sdk::Result<sdk::Bytes> second = sdk::Error("not signed");
    EXPECT_EQ(derivationsOf([&] {
                  second = common::SignWithSignatureKey(term.secrets, nullptr, kData, file);
              }),
              1u);
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_TRUE(VerifyECDSASHA512(key.get(), kData, *first));
    EXPECT_TRUE(VerifyECDSASHA512(other.get(), kData, *second));
    // The second signature must fail under the first key; together with the line before, this pins
    // which key made it.
    EXPECT_FALSE(VerifyECDSASHA512(key.get(), kData, *second));
    EXPECT_EQ(term.Count(kPrompt), 2u);
}

TEST(SignWithSignatureKey, TwoFilesAskOnceEachInSigningOrder) {
    TempDir dir;
    const sdk::EvpPkeyPtr ec = NewP521Key();
    WriteKeyFile(dir.file("1.sigkey"), ec.get(), "ec admin", "ec-password", "p521ec");
    WriteKeyFile(dir.file("2.sigkey"), SharedRSAKey(), "rsa admin", "rsa-password", "");
    // The answers stand in the order of signing, RSA first, not in the order of the file names.
    // There are two answers for four signatures, so the second round has to run on the keys kept
    // from the first.
    ScriptedTerminal term("rsa-password\nec-password\n");

    const std::uint64_t before = testing_support::KeyDerivations();
    for (int round = 0; round < 2; ++round) {
        auto rsaSig =
            common::SignWithSignatureKey(term.secrets, nullptr, kData, dir.file("2.sigkey"));
        ASSERT_TRUE(rsaSig) << rsaSig.error().text();
        EXPECT_EQ(RecoverRSABlock(SharedRSAKey(), *rsaSig), ExpectedX931Block(kData));
        auto ecSig =
            common::SignWithSignatureKey(term.secrets, nullptr, kData, dir.file("1.sigkey"));
        ASSERT_TRUE(ecSig) << ecSig.error().text();
        EXPECT_TRUE(VerifyECDSASHA512(ec.get(), kData, *ecSig));
    }
    const std::string& out = term.out.str();
    EXPECT_EQ(term.Count(kPrompt), 2u);
    EXPECT_EQ(testing_support::KeyDerivations() - before, 2u);
    // The position of each holder's name in the output gives the order in which the files were
    // asked for.
    EXPECT_LT(out.find("rsa admin ("), out.find("ec admin ("));
}

TEST(SignWithSignatureKey, MiscomparedIdentifierKeepsThePassword) {
    TempDir dir;
    const sdk::EvpPkeyPtr key = NewP521Key();
    const sdk::EvpPkeyPtr other = NewP521Key();
    const std::string file = dir.file("1.sigkey");
    // The last argument stores the identifier of another key in the file. The password therefore
    // opens it, and the failure comes only from comparing the stored identifier with the one
    // calculated from the key.
    WriteKeyFile(file, key.get(), "admin", "password-1", "p521ec", SKIHex(other.get()));
    ScriptedTerminal term("password-1\n");

    // No key to keep: the password stays, and each use opens the file again.
    EXPECT_EQ(derivationsOf([&] {
                  for (int i = 0; i < 2; ++i) {
                      auto sig = common::SignWithSignatureKey(term.secrets, nullptr, kData, file);
                      ASSERT_FALSE(sig);
                      EXPECT_EQ(sig.error().text(),
                                "Miscompare on saved and calculated Subject Key Identifier.");
                  }
              }),
              2u);
    EXPECT_EQ(term.Count(kPrompt), 1u);
}

TEST(SignWithSignatureKey, DamagedFilesFailWithTheirCause) {
    TempDir dir;
    const sdk::EvpPkeyPtr key = NewP521Key();
    const std::string good = dir.file("good.sigkey");
    WriteKeyFile(good, key.get(), "admin", "password-1", "p521ec");
    auto fields = *common::ReadKeyFileFields(good);
    // Copies the good file's fields and replaces one, so a case built with it differs from a
    // readable file in that member alone.
    const auto with = [&](const std::string& member, const std::string& value) {
        common::KeyFileFields f = fields;
        f[member] = value;
        return *common::EncodeKeyFileFields(f);
    };
    const struct {
        const char* why;
        std::string content;
        // Empty means that the wording is left open: the error must have a text, and it must not
        // blame the password.
        std::string expected;
    } cases[] = {
        {"not JSON", "{\"name\":", ""},
        {"member not a text", "{\"name\":1}", ""},
        {"identifier too short to show", with("ski", "abcdef"), ""},
        {"sealed key not hexadecimal", with("enckey", "zz"), ""},
        {"sealed key damaged", with("enckey", fields["enckey"].substr(0, 60)), "Invalid password."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string file = dir.file(std::string(c.why) + ".sigkey");
        testing_support::WriteFile(file, c.content);
        // The right password, on a new terminal for each case, so the failure is due to the file
        // and nothing is carried over from the case before. The key cut to 60 digits is still
        // valid hexadecimal, 30 bytes, so it gets as far as being unsealed and fails there like a
        // wrong password.
        ScriptedTerminal term("password-1\n");
        auto sig = common::SignWithSignatureKey(term.secrets, nullptr, kData, file);
        ASSERT_FALSE(sig);
        EXPECT_FALSE(sig.error().text().empty());
        if (!c.expected.empty()) {
            EXPECT_EQ(sig.error().text(), c.expected);
        } else {
            EXPECT_NE(sig.error().text(), "Invalid password.");
        }
    }
    ScriptedTerminal term("");
    EXPECT_FALSE(
        common::SignWithSignatureKey(term.secrets, nullptr, kData, dir.file("missing.sigkey")));
    // The file is good, but the terminal's input is empty, so the prompt meets the end of input
    // and the call must return an error.
    EXPECT_FALSE(common::SignWithSignatureKey(term.secrets, nullptr, kData, good))
        << "no answer to read";
}

TEST(SignWithKey, PemAndKeyKindAreChecked) {
    const sdk::EvpPkeyPtr ec = NewP521Key();
    const std::string ecSKI = SKIHex(ec.get());
    const std::string rsaSKI = SKIHex(SharedRSAKey());
    const std::string junk = "no PEM block here\n";
    const sdk::SecureBytes noBlock(junk.begin(), junk.end());

    const std::string pemFailure = "PEM decode of signature key failed.";
    EXPECT_EQ(common::SignWithP521ECKey(kData, noBlock, ecSKI).error().text(), pemFailure);
    // The right key with the right identifier, but under the label "EC PRIVATE KEY": this is
    // refused just like a text with no PEM block.
    EXPECT_EQ(common::SignWithP521ECKey(kData, PrivateKeyPem(ec.get(), "EC PRIVATE KEY"), ecSKI)
                  .error()
                  .text(),
              pemFailure);
    EXPECT_EQ(common::SignWithRSA2048Key(kData, noBlock, rsaSKI).error().text(), pemFailure);
    // Each kind refuses the other's key.
    EXPECT_FALSE(common::SignWithRSA2048Key(kData, PrivateKeyPem(ec.get()), ecSKI));
    // The identifier passed is the one of the key given, so the refusal is due to the kind of key
    // and not to a miscompare.
    EXPECT_FALSE(common::SignWithP521ECKey(kData, PrivateKeyPem(SharedRSAKey()), rsaSKI));

    auto sig = common::SignWithRSA2048Key(kData, PrivateKeyPem(SharedRSAKey()), rsaSKI);
    ASSERT_TRUE(sig) << sig.error().text();
    EXPECT_EQ(RecoverRSABlock(SharedRSAKey(), *sig), ExpectedX931Block(kData));
    EXPECT_EQ(
        common::SignWithRSA2048Key(kData, PrivateKeyPem(SharedRSAKey()), ecSKI).error().text(),
        "Miscompare on saved and calculated Subject Key Identifier.");
}

TEST(Signature256, AlwaysTwoHundredFiftySixBytesEvenWithLeadingZeros) {
    // About one signature in 256 starts with a zero byte; look for one.
    bool sawLeadingZero = false;
    sdk::Bytes data{0, 0};
    for (int i = 0; i < 4000 && !sawLeadingZero; ++i) {
        // Low byte first: i = 300 gives 2C 01. Every i below 4000 gives different data, so each
        // try is a new signature. At one in 256, 4000 tries all miss about once in six million
        // runs.
        data[0] = static_cast<std::uint8_t>(i);
        data[1] = static_cast<std::uint8_t>(i >> 8);
        auto sig = common::Signature256(data, SharedRSAKey());
        ASSERT_TRUE(sig) << sig.error().text();
        ASSERT_EQ(sig->size(), 256u);
        if ((*sig)[0] == 0) {
            sawLeadingZero = true;
            // The zero in front must be part of the number, not a shift of the other bytes: the
            // block recovered from the signature has to be the usual one.
            EXPECT_EQ(RecoverRSABlock(SharedRSAKey(), *sig), ExpectedX931Block(data));
        }
    }
    EXPECT_TRUE(sawLeadingZero);

    // A working RSA key of the wrong size: the function is for 2048 bits and has to return an
    // error, not a 128-byte signature.
    const sdk::EvpPkeyPtr small{EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024})};
    EXPECT_FALSE(common::Signature256(data, small.get()));
}

}  // namespace
