/*
 * These tests drive buildAdminRspBlk, which turns the text of a service answer into the decoded
 * block or an error, using the module's public key in hexadecimal. The helpers build an answer
 * from the inside out: a block is encoded, signed, placed in an AdminRsp, encoded again and
 * wrapped in a CPRB and response text. The fixture supplies one key the module is expected to hold
 * and another for wrong signatures. Non-zero return codes in well-formed records must come back as
 * verb errors with codes, other failures as plain errors without them.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "common/asn1.h"
#include "qx40cmds/adminRecords.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/qx40cprb.h"
#include "qx40cmds/signerInfo.h"
#include "qx40cmds/verbError.h"
#include "sdk/ossl.h"
#include "support/answers.h"

using sdk::Bytes;

namespace {

// Each call generates a new key pair, and the returned smart pointer takes ownership of it.
sdk::EvpPkeyPtr newP521Key() {
    return sdk::EvpPkeyPtr{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521")};
}

Bytes point(EVP_PKEY* key) {
    // An uncompressed P-521 point is the byte 04 and two 66-byte coordinates: 1 + 2 * 66 = 133.
    // The buffer is then cut to the length actually reported.
    Bytes out(133);
    std::size_t len = 0;
    EXPECT_EQ(
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &len),
        1);
    out.resize(len);
    return out;
}

// The same point behind the 26-byte prefix whose bytes 24 and 25 hold its length.
Bytes prefixed(const Bytes& p) {
    // The first 24 bytes are filler. A 133-byte point gives the length bytes 00 85 and a total of
    // 26 + 133 = 159 bytes.
    Bytes out(24, 0x5c);
    out.push_back(static_cast<std::uint8_t>(p.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(p.size()));
    out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Big-endian, as the records carry their codes: 163 becomes 00 00 00 a3.
Bytes u32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// Only the return code and the output vary between tests; the other fields are fixed, and the
// ModuleID begins with the serial number 93ABCD01 that a test reads back.
qx40cmds::AdminRspBlk block(std::uint32_t returnCode, Bytes output) {
    qx40cmds::AdminRspBlk b;
    b.CmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADMQ_DOM_ATTRS);
    b.DomainID = Bytes(32, 0xd0);
    b.ModuleID = Bytes{'9', '3', 'A', 'B', 'C', 'D', '0', '1', 0x11, 0x22};
    b.TransactionCounter = Bytes{0, 0, 0, 7};
    b.ReturnCode = u32(returnCode);
    b.CmdOutput = std::move(output);
    return b;
}

std::string htp(const Bytes& payload) {
    return testing_support::NewHTPResponse(testing_support::NewResponseCPRB(0, 0, payload));
}

// A signed answer; `tamper` changes one byte of the block after signing.
std::string signedResponse(EVP_PKEY* key, const qx40cmds::AdminRspBlk& b, bool tamper = false) {
    qx40cmds::AdminRsp rsp;
    rsp.CmdID = qx40cmds::IdBytes(qx40cmds::FNID_ADMIN);
    rsp.ReturnCode = u32(0);
    // The block must be encoded before signing, since the signature is made over these exact bytes
    // and not over the struct.
    rsp.AdminRspBlk = qx40cmds::Encode(b);
    auto si = testing_support::CreateModuleSignerInfo(key, Bytes(32, 0x51), rsp.AdminRspBlk);
    EXPECT_TRUE(si);
    rsp.SignerInfo = *si;
    // This has to follow the signing, so that the SignerInfo still belongs to the old bytes. The
    // callers that tamper pass a non-empty output, and their altered block still decodes, as the
    // NotChecked test shows, so the signature alone gives the change away.
    if (tamper) rsp.AdminRspBlk[rsp.AdminRspBlk.size() - 1] ^= 0x01;
    return htp(qx40cmds::Encode(rsp));
}

// Signed 64-bit values keep return codes above 2^31 positive, such as 4294967294, and leave -1
// free to mean that no reason code was given.
struct Codes {
    std::int64_t ret, reason;
};

void expectVerbError(const sdk::Result<qx40cmds::AdminRspBlk>& got, Codes want,
                     const std::string& text) {
    // A fatal assertion in a helper leaves only the helper, so the calling test goes on with its
    // next case.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), text);
    const auto verb = qx40cmds::AsVerbError(got.error());
    ASSERT_TRUE(verb);
    EXPECT_EQ(verb->ReturnCode(), want.ret);
    EXPECT_EQ(verb->ReasonCode(), want.reason);
}

class BuildAdminRspBlk : public ::testing::Test {
  protected:
    // Members are initialized in declaration order, so the key must stay above the two strings
    // derived from it. The framework builds a new fixture for each test, so keys are not shared
    // between tests.
    sdk::EvpPkeyPtr key = newP521Key();
    sdk::EvpPkeyPtr other = newP521Key();
    std::string pointHex = sdk::HexLower(point(key.get()));
    // Upper case here and lower case above, so that both spellings of hexadecimal digits are
    // exercised.
    std::string prefixedHex = sdk::HexUpper(prefixed(point(key.get())));
};

}  // namespace

TEST_F(BuildAdminRspBlk, VerifiesWithBothKeyFormsAndRejectsAnyChange) {
    ASSERT_EQ(point(key.get()).size(), 133u);
    const std::string good = signedResponse(key.get(), block(0, {0xca, 0xfe}));
    for (const std::string& pk : {pointHex, prefixedHex}) {
        // The trace tells the forms apart by length: 266 digits for the bare point, 318 for the
        // prefixed one.
        SCOPED_TRACE(pk.size());
        auto got = qx40cmds::buildAdminRspBlk(good, pk, {});
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->CmdOutput, (Bytes{0xca, 0xfe}));
        EXPECT_EQ(got->TransactionCounter, (Bytes{0, 0, 0, 7}));
        EXPECT_EQ(*got->GetSerialNumber(), "93ABCD01");

        const struct {
            const char* why;
            std::string rsp;
        } bad[] = {
            {"one changed byte", signedResponse(key.get(), block(0, {0xca, 0xfe}), true)},
            {"signed by another key", signedResponse(other.get(), block(0, {0xca, 0xfe}))},
        };
        for (const auto& c : bad) {
            SCOPED_TRACE(c.why);
            auto fail = qx40cmds::buildAdminRspBlk(c.rsp, pk, {});
            ASSERT_FALSE(fail);
            EXPECT_EQ(fail.error().text(), "Invalid signature in xcpAdminRsp");
            // A bad signature is not something the module reported, so the error must not look
            // like a verb error to callers that ask for codes.
            EXPECT_FALSE(fail.error().codes());
        }
    }
}

// The listing's first fetch of a module's certificate says so with a flag; no key
// text turns the check off.
TEST_F(BuildAdminRspBlk, NotCheckedSkipsOnlyTheSignatureCheck) {
    qx40cmds::AdminRsp unsignedRsp;
    unsignedRsp.ReturnCode = u32(0);
    unsignedRsp.AdminRspBlk = qx40cmds::Encode(block(0, {0x01}));
    const std::string unsignedText = htp(qx40cmds::Encode(unsignedRsp));

    qx40cmds::AdminRsp otherAlg = unsignedRsp;
    // A well-formed SignerInfo that names RSA instead of the expected algorithm. It has to decode
    // completely, or the test would reach the decoder's error and not the one about the algorithm.
    otherAlg.SignerInfo = common::Asn1FormSequence({
        {0x02, 0x01, 0x03},
        [] {
            Bytes id = common::Asn1FormOctetString(Bytes(32, 1));
            // The key identifier is carried under context tag 0, so the OCTET STRING tag 04 is
            // replaced by 80; length and content stay as they are.
            id[0] = 0x80;
            return id;
        }(),
        common::Asn1FormSequence({qx40cmds::OID_sha256, {0x05, 0x00}}),
        common::Asn1FormSequence({qx40cmds::OID_rsaEncryption, {0x05, 0x00}}),
        common::Asn1FormOctetString(
            common::Asn1FormSequence({{0x02, 0x01, 0x01}, {0x02, 0x01, 0x01}})),
    });

    const struct {
        const char* why;
        std::string rsp;
        std::string errorWithKey;  // empty: the SignerInfo decoder's own error
    } cases[] = {
        {"unsigned", unsignedText, ""},
        {"another algorithm", htp(qx40cmds::Encode(otherAlg)),
         "Unsupported signature algorithm in xcpAdminRsp"},
        {"wrongly signed", signedResponse(other.get(), block(0, {0x01})),
         "Invalid signature in xcpAdminRsp"},
        {"tampered", signedResponse(key.get(), block(0, {0x01}), true),
         "Invalid signature in xcpAdminRsp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto taken =
            qx40cmds::buildAdminRspBlk(c.rsp, "", {}, qx40cmds::ModuleSignature::NotChecked);
        // The key argument is empty in this call, which shows that the flag alone lifts the check.
        // The same answers are then refused when a real key is passed without the flag.
        ASSERT_TRUE(taken) << taken.error().text();
        auto refused = qx40cmds::buildAdminRspBlk(c.rsp, pointHex, {});
        ASSERT_FALSE(refused);
        EXPECT_FALSE(qx40cmds::buildAdminRspBlk(c.rsp, "not available", {}));
        if (!c.errorWithKey.empty()) {
            EXPECT_EQ(refused.error().text(), c.errorWithKey);
        }
    }
    // The block's return code is still tested.
    auto failing = qx40cmds::buildAdminRspBlk(signedResponse(other.get(), block(80, {})), "", {},
                                              qx40cmds::ModuleSignature::NotChecked);
    ASSERT_FALSE(failing);
    // The answer was signed with the wrong key, yet the error carries codes: it stems from return
    // code 80 and not from the signature.
    EXPECT_TRUE(failing.error().codes());
}

TEST_F(BuildAdminRspBlk, TurnsModuleCodesIntoVerbErrors) {
    // This shorter record holds no block and no signature, so there is no reason code to report
    // and -1 stands in its place.
    qx40cmds::AdminRspError early{{}, {}, u32(163)};
    expectVerbError(qx40cmds::buildAdminRspBlk(htp(qx40cmds::Encode(early)), pointHex, {}),
                    {163, -1},
                    "Error reported in xcpAdminRsp.\nReturn value: 163\nError message: Invalid "
                    "transaction counter.");
    // The code is read as unsigned, so 0x80000001 gives 2147483649 and not a negative number. No
    // message is known for it, and the text then ends without an error message line.
    qx40cmds::AdminRspError unknown{{}, {}, u32(0x80000001)};
    expectVerbError(qx40cmds::buildAdminRspBlk(htp(qx40cmds::Encode(unknown)), pointHex, {}),
                    {2147483649, -1}, "Error reported in xcpAdminRsp.\nReturn value: 2147483649");

    // The reason code is the first four output bytes: 00 00 00 39 is 57. The fifth byte is
    // ignored.
    expectVerbError(
        qx40cmds::buildAdminRspBlk(signedResponse(key.get(), block(209, {0, 0, 0, 0x39, 0xff})),
                                   pointHex, {}),
        {209, 57},
        "Error reported by QX40 crypto module.\nReturn code: 209\nReason code: 57\nError "
        "message: Invalid value.  You may not set the signature threshold to a number greater "
        "than the number of installed administrators.");
    // Without output there is no reason code; its label stays in the text with nothing behind it.
    expectVerbError(
        qx40cmds::buildAdminRspBlk(signedResponse(key.get(), block(80, {})), pointHex, {}),
        {80, -1},
        "Error reported by QX40 crypto module.\nReturn code: 80\nReason code: \nError message: "
        "The attribute or control point settings do not allow the command to be executed.");
    // Three output bytes are too few for a reason code and count as none. The key is passed in its
    // prefixed form here, so that form reaches the return code check as well.
    expectVerbError(
        qx40cmds::buildAdminRspBlk(signedResponse(key.get(), block(0xfffffffe, {0, 0, 1})),
                                   prefixedHex, {}),
        {4294967294, -1},
        "Error reported by QX40 crypto module.\nReturn code: 4294967294\nReason code: ");
    // Exactly four output bytes are enough for a reason code.
    expectVerbError(
        qx40cmds::buildAdminRspBlk(signedResponse(key.get(), block(256, u32(38))), pointHex, {}),
        {256, 38},
        "Error reported by QX40 crypto module.\nReturn code: 256\nReason code: 38\nError message: "
        "An administrator could not be added because it already exists on the target.");
}

TEST_F(BuildAdminRspBlk, FailsCleanlyOnMalformedInput) {
    // This answer is correctly signed, so the rows that use it can fail only because of the key
    // they pass.
    const std::string good = signedResponse(key.get(), block(0, {}));
    qx40cmds::AdminRsp shortRet;
    shortRet.ReturnCode = {0, 0, 0};
    qx40cmds::AdminRspError shortErr{{}, {}, {0, 7}};
    qx40cmds::AdminRspError zero{{}, {}, u32(0)};
    qx40cmds::AdminRsp badBlock;
    badBlock.ReturnCode = u32(0);
    // An empty SEQUENCE is valid framing but holds none of the expected elements, so the outer
    // record decodes and the block does not.
    badBlock.AdminRspBlk = {0x30, 0x00};
    qx40cmds::AdminRspBlk shortCode = block(0, {});
    shortCode.ReturnCode = {0, 0};
    Bytes rspWithTrailer = qx40cmds::Encode(badBlock);
    const struct {
        const char* why;
        std::string rsp;
        std::string key;
        std::string want;  // empty: any plain error
    } cases[] = {
        {"AdminRspError with return value 0", htp(qx40cmds::Encode(zero)), pointHex,
         "xcpAdminRsp returnValue is zero, but following fields are missing."},
        {"neither record", htp({0x30, 0x02, 0x04, 0x00}), pointHex,
         "Could not decode AdminRspError: an element is missing."},
        {"empty payload", htp({}), pointHex, "Could not decode AdminRspError: the data is empty."},
        {"three-byte return value", htp(qx40cmds::Encode(shortRet)), pointHex, ""},
        {"two-byte return value, short form", htp(qx40cmds::Encode(shortErr)), pointHex, ""},
        {"block that does not decode", htp(qx40cmds::Encode(badBlock)), "not checked",
         "Could not decode AdminRspBlk: an element is missing."},
        {"two-byte block return code", signedResponse(key.get(), shortCode), pointHex, ""},
        {"empty SignerInfo", htp(qx40cmds::Encode(badBlock)), pointHex, ""},
        {"key of unrecognized length", good, pointHex + "00",
         "Unrecognized format of crypto module public key"},
        {"key not hexadecimal", good, "zz", ""},
        {"empty key", good, "", ""},
        {"key too short for the prefixed form", good, std::string(52, '0'), ""},
        {"service error", testing_support::NewHTPErrorResponse({"18", "8", "0", "", "", ""}),
         pointHex, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The text "not checked" is a marker of this table and is never passed on as a key; it
        // selects the call with the flag. Other key texts go to the function unchanged.
        auto got =
            c.key == "not checked"
                ? qx40cmds::buildAdminRspBlk(c.rsp, "", {}, qx40cmds::ModuleSignature::NotChecked)
                : qx40cmds::buildAdminRspBlk(c.rsp, c.key, {});
        ASSERT_FALSE(got);
        // The service error row does carry a return code, but it comes from the service and not
        // from the module, so it yields no codes either.
        EXPECT_FALSE(got.error().codes());
        EXPECT_FALSE(got.error().text().empty());
        if (!c.want.empty()) {
            EXPECT_EQ(got.error().text(), c.want);
        }
    }
    // Bytes after the AdminRsp are ignored.
    qx40cmds::AdminRsp rsp;
    rsp.ReturnCode = u32(0);
    rsp.AdminRspBlk = qx40cmds::Encode(block(0, {}));
    Bytes payload = qx40cmds::Encode(rsp);
    // The extra bytes are added before the payload is wrapped, so they arrive as part of it and
    // the record decoder is what has to ignore them.
    payload.insert(payload.end(), {0xde, 0xad, 0xbe, 0xef});
    EXPECT_TRUE(
        qx40cmds::buildAdminRspBlk(htp(payload), "", {}, qx40cmds::ModuleSignature::NotChecked));
}

// A key in the workstation's files is a point on P-521 in one of the two forms,
// or it is damage: no text stands for "no key".
TEST_F(BuildAdminRspBlk, OnlyAPointOnTheCurveIsAModuleKey) {
    Bytes offCurve = point(key.get());
    // For a given x only y and p - y lie on the curve. With p = 2^521 - 1 these two differ in
    // every bit, so flipping a single bit always gives a point off the curve while the length and
    // the leading 04 stay right.
    offCurve.back() ^= 0x01;
    // The last row drops two digits, which is the leading 04 byte, and leaves 132 bytes.
    const struct {
        const char* why;
        std::string hex;
        bool ok;
    } cases[] = {
        {"point form", pointHex, true},
        {"prefixed form", prefixedHex, true},
        {"the old placeholder text", "not available", false},
        {"empty", "", false},
        {"not on the curve", sdk::HexLower(offCurve), false},
        {"a byte short", pointHex.substr(2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(static_cast<bool>(qx40cmds::ModulePublicKey(c.hex)), c.ok);
    }
}
