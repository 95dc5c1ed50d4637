// The module keys of a run: each built once from its text and shared by the
// answer checks of every unit of the module, with the verdicts of the check
// that builds its own key; and the check of many stored key texts, which
// makes no key.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "qx40cmds/adminRecords.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/moduleKeys.h"
#include "qx40cmds/qx40cprb.h"
#include "sdk/ossl.h"
#include "support/answers.h"

using sdk::Bytes;

namespace {

sdk::EvpPkeyPtr newP521Key() {
    return sdk::EvpPkeyPtr{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521")};
}

// The key's uncompressed point, as OpenSSL gives it.
Bytes point(const EVP_PKEY* key) {
    Bytes out(133);
    std::size_t len = 0;
    EXPECT_EQ(
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &len),
        1);
    out.resize(len);
    return out;
}

Bytes u32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

std::string htp(const Bytes& payload) {
    return testing_support::NewHTPResponse(testing_support::NewResponseCPRB(0, 0, payload));
}

// An attribute answer of domain `domain` of the module with serial 93ABCD01,
// signed with `key`.
std::string attributeAnswer(EVP_PKEY* key, std::uint32_t domain, std::uint32_t returnCode = 0) {
    qx40cmds::AdminRspBlk b;
    b.CmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADMQ_DOM_ATTRS);
    b.DomainID = u32(domain);
    b.DomainID.resize(32, 0xd0);
    b.ModuleID = Bytes{'9', '3', 'A', 'B', 'C', 'D', '0', '1', 0x11, 0x22};
    b.TransactionCounter = Bytes{0, 0, 0, 7};
    b.ReturnCode = u32(returnCode);
    qx40cmds::AdminRsp rsp;
    rsp.CmdID = qx40cmds::IdBytes(qx40cmds::FNID_ADMIN);
    rsp.ReturnCode = u32(0);
    rsp.AdminRspBlk = qx40cmds::Encode(b);
    auto si = testing_support::CreateModuleSignerInfo(key, Bytes(32, 0x51), rsp.AdminRspBlk);
    EXPECT_TRUE(si);
    rsp.SignerInfo = *si;
    return htp(qx40cmds::Encode(rsp));
}

qx40cmds::Expect unitExpect(std::uint32_t domain) {
    qx40cmds::Expect e;
    e.unit = "crypto unit " + std::to_string(domain);
    e.domainIndex = domain;
    e.serial = "93ABCD01";
    e.cmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADMQ_DOM_ATTRS);
    return e;
}

class ModuleKeys : public ::testing::Test {
  protected:
    sdk::EvpPkeyPtr key = newP521Key();
    sdk::EvpPkeyPtr other = newP521Key();
    std::string keyHex = sdk::HexLower(point(key.get()));
    std::string otherHex = sdk::HexLower(point(other.get()));
};

}  // namespace

TEST_F(ModuleKeys, EachTextIsBuiltOnceIntoItsOwnKey) {
    qx40cmds::ModuleKeyMap keys;
    EXPECT_EQ(keys.Built(), 0u);
    auto first = keys.Key(keyHex);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(point(*first), point(key.get()));
    auto again = keys.Key(keyHex);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(keys.Built(), 1u);

    auto second = keys.Key(otherHex);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_EQ(point(*second), point(other.get()));
    EXPECT_EQ(keys.Built(), 2u);

    // A text that is no key gives its error at every call and is not kept.
    Bytes offCurve = point(key.get());
    offCurve.back() ^= 0x01;
    const struct {
        std::string hex;
        const char* error;
    } bad[] = {
        {"not available", "The crypto module public key is not valid hexadecimal."},
        {"", "The crypto module public key is empty."},
        {sdk::HexLower(offCurve),
         "The crypto module public key is not a point on the P-521 curve."},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.error);
        for (int i = 0; i < 2; ++i) {
            auto refused = keys.Key(c.hex);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().text(), c.error);
        }
    }
    EXPECT_EQ(keys.Built(), 2u);
}

// The listing's workers ask for their modules' keys at once: each text is
// still built once, and every worker gets that one key.
TEST_F(ModuleKeys, WorkersAskingAtOnceShareOneKeyPerText) {
    std::vector<sdk::EvpPkeyPtr> modules;
    std::vector<std::string> texts;
    for (int i = 0; i < 4; ++i) {
        modules.push_back(newP521Key());
        texts.push_back(sdk::HexLower(point(modules.back().get())));
    }
    qx40cmds::ModuleKeyMap keys;
    constexpr std::size_t kWorkers = 8;
    std::array<std::vector<EVP_PKEY*>, kWorkers> got;
    std::array<bool, kWorkers> steady{};  // every answer to a worker was its first one
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            got[w].assign(texts.size(), nullptr);
            bool same = true;
            for (int round = 0; round < 20; ++round) {
                for (std::size_t k = 0; k < texts.size(); ++k) {
                    const std::size_t i = (k + w) % texts.size();  // each in its own order
                    auto pkey = keys.Key(texts[i]);
                    if (!pkey) return;
                    if (got[w][i] == nullptr) got[w][i] = *pkey;
                    same = same && got[w][i] == *pkey;
                }
            }
            steady[w] = same;
        });
    }
    for (std::thread& t : workers) t.join();
    for (std::size_t w = 0; w < kWorkers; ++w) EXPECT_TRUE(steady[w]) << w;
    EXPECT_EQ(keys.Built(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_NE(got[0][i], nullptr);
        EXPECT_EQ(point(got[0][i]), point(modules[i].get()));
        for (std::size_t w = 1; w < kWorkers; ++w) EXPECT_EQ(got[w][i], got[0][i]);
    }
}

TEST_F(ModuleKeys, AnswersOfTwoUnitsOfAModuleCheckAgainstOneKey) {
    qx40cmds::ModuleKeyMap keys;
    for (const std::uint32_t domain : {1u, 2u}) {
        SCOPED_TRACE(domain);
        auto got = qx40cmds::buildAdminRspBlk(attributeAnswer(key.get(), domain), keys, keyHex,
                                              unitExpect(domain));
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->DomainID.front(), 0u);
        EXPECT_EQ(got->DomainID[3], domain);
    }
    EXPECT_EQ(keys.Built(), 1u);

    // The key already built does not let another module's answer through,
    // nor one answer pass for the other unit.
    auto foreign =
        qx40cmds::buildAdminRspBlk(attributeAnswer(other.get(), 2), keys, keyHex, unitExpect(2));
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().text(), "Invalid signature in xcpAdminRsp");
    auto misplaced =
        qx40cmds::buildAdminRspBlk(attributeAnswer(key.get(), 1), keys, keyHex, unitExpect(2));
    ASSERT_FALSE(misplaced);
    EXPECT_EQ(keys.Built(), 1u);

    // The other module's answers check against its own key, built once more.
    auto own =
        qx40cmds::buildAdminRspBlk(attributeAnswer(other.get(), 2), keys, otherHex, unitExpect(2));
    ASSERT_TRUE(own) << own.error().text();
    EXPECT_EQ(keys.Built(), 2u);
}

// Taken from the run's keys or built from the text, the key gives the same
// verdict, byte for byte; and it is asked for only when the signature is
// checked, so an answer that fails before that fails the same way whatever
// the key's text.
TEST_F(ModuleKeys, TheVerdictIsTheOneOfTheKeyBuiltFromItsText) {
    qx40cmds::AdminRspError early{{}, {}, u32(163)};
    const std::string refusal = htp(qx40cmds::Encode(early));
    const struct {
        const char* why;
        std::string answer;
        std::string hex;
        qx40cmds::ModuleSignature signature;
    } cases[] = {
        {"good", attributeAnswer(key.get(), 1), keyHex, qx40cmds::ModuleSignature::Verify},
        {"another module's", attributeAnswer(other.get(), 1), keyHex,
         qx40cmds::ModuleSignature::Verify},
        {"signed refusal", attributeAnswer(key.get(), 1, 80), keyHex,
         qx40cmds::ModuleSignature::Verify},
        {"unsigned refusal, no key", refusal, "not available", qx40cmds::ModuleSignature::Verify},
        {"good answer, no key", attributeAnswer(key.get(), 1), "not available",
         qx40cmds::ModuleSignature::Verify},
        {"not checked, no key", attributeAnswer(other.get(), 1), "",
         qx40cmds::ModuleSignature::NotChecked},
        {"not an answer", "garbage", keyHex, qx40cmds::ModuleSignature::Verify},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        qx40cmds::ModuleKeyMap keys;
        auto shared = qx40cmds::buildAdminRspBlk(c.answer, keys, c.hex, unitExpect(1), c.signature);
        auto own = qx40cmds::buildAdminRspBlk(c.answer, c.hex, unitExpect(1), c.signature);
        ASSERT_EQ(shared.ok(), own.ok());
        if (own) {
            EXPECT_EQ(qx40cmds::Encode(*shared), qx40cmds::Encode(*own));
        } else {
            EXPECT_EQ(shared.error().text(), own.error().text());
            EXPECT_EQ(shared.error().codes().has_value(), own.error().codes().has_value());
        }
    }
    // The short refusal never reached the key: nothing was built for it.
    qx40cmds::ModuleKeyMap keys;
    auto refused = qx40cmds::buildAdminRspBlk(refusal, keys, keyHex, unitExpect(1));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().codes());
    EXPECT_EQ(keys.Built(), 0u);
}

// A file of many units has its keys checked without a key made of each: the
// same texts pass and fail as ModulePublicKey has them, with its errors.
TEST_F(ModuleKeys, TheCheckOfStoredKeysTakesWhatModulePublicKeyTakes) {
    Bytes offCurve = point(key.get());
    offCurve.back() ^= 0x01;
    Bytes prefixedPoint(24, 0x5c);
    prefixedPoint.push_back(0x00);
    prefixedPoint.push_back(133);
    const Bytes p = point(key.get());
    prefixedPoint.insert(prefixedPoint.end(), p.begin(), p.end());
    const std::string notOnCurve =
        "The crypto module public key is not a point on the P-521 curve.";
    const struct {
        const char* why;
        std::string hex;
        std::string error;  // empty: a key
    } cases[] = {
        {"point form", keyHex, ""},
        {"prefixed form", sdk::HexUpper(prefixedPoint), ""},
        {"another point", otherHex, ""},
        {"not on the curve", sdk::HexLower(offCurve), notOnCurve},
        // Coordinates above the field's prime.
        {"every bit set", "04" + std::string(264, 'f'), notOnCurve},
        {"the old placeholder text", "not available",
         "The crypto module public key is not valid hexadecimal."},
        {"empty", "", "The crypto module public key is empty."},
        // 132 bytes: not the point, and its bytes 24 and 25 give no length that fits.
        {"a byte short", std::string(264, '0'), "Unrecognized format of crypto module public key"},
        {"too short for the prefixed form", std::string(52, '0'),
         "The crypto module public key is too short."},
    };
    const qx40cmds::ModuleKeyCheck check;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const sdk::Status checked = check(c.hex);
        auto built = qx40cmds::ModulePublicKey(c.hex);
        EXPECT_EQ(checked.ok(), c.error.empty());
        EXPECT_EQ(built.ok(), c.error.empty());
        if (!c.error.empty()) {
            if (!checked.ok()) {
                EXPECT_EQ(checked.error().text(), c.error);
            }
            if (!built.ok()) {
                EXPECT_EQ(built.error().text(), c.error);
            }
        }
    }
}
