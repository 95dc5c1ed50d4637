// What an answer must be about, as a pure function of the texts: signed answers
// that verify but belong to another unit or another request, and the
// expectation read back from the request text that was sent.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <functional>
#include <optional>
#include <string>

#include "common/byteslices.h"
#include "qx40cmds/adminCertECP521.h"
#include "qx40cmds/adminRecords.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/answerBinding.h"
#include "qx40cmds/importWK.h"
#include "qx40cmds/journalRecords.h"
#include "qx40cmds/queryDeviceCertificate.h"
#include "qx40cmds/queryDomainAttributes.h"
#include "qx40cmds/queryDomainInfo.h"
#include "qx40cmds/qx40cprb.h"
#include "qx40cmds/verbError.h"
#include "sdk/ossl.h"
#include "support/answers.h"

namespace {

using qx40cmds::AdminRspBlk;
using qx40cmds::Expect;
using qx40cmds::SentBlock;
using sdk::Bytes;

// Expected word for word when an answer verifies but does not match its request. The unit name in
// it has to agree with the one commandExpect sets, so change the two together.
const std::string kNotOurs =
    "The answer for crypto unit 2 does not belong to the request sent to it.";

// Takes the first part by value, so the appended bytes land in a copy and the shared constants
// passed in stay as they are.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Crypto unit 2: domain 1 of module 93AB0001, whose counter stood at 9 when
// the command was built, so the command carried 10.
const Bytes kDomainID = cat(common::Uint32To4ByteSlice(1), Bytes(28, 0x11));
// The first eight bytes are the serial number in ASCII and the other eight belong to the
// identifier alone. Cases rely on this layout: changing byte 7 turns 93AB0001 into 93AB0002, while
// changing byte 12 keeps the serial number and alters the identifier behind it.
const Bytes kModuleID = cat(Bytes{'9', '3', 'A', 'B', '0', '0', '0', '1'}, Bytes(8, 0x22));
// Eight bytes, most significant first, so a case that writes 9 or 11 into the last byte gets the
// counter just before or just after the one sent.
const Bytes kSentCounter = {0, 0, 0, 0, 0, 0, 0, 10};

// The identifiers and counter the command carried. They are the same constants carriedOut answers
// with, so an untouched pair matches and a case fails through its own change alone.
SentBlock sentSetAttributes() {
    return SentBlock{qx40cmds::IdBytes(qx40cmds::XCP_ADM_DOM_SET_ATTR), kDomainID, kModuleID,
                     kSentCounter};
}

// The starting expectation, which cases then loosen or alter. Resetting command turns it into a
// query's expectation, with no counter to match; resetting domainIndex or serial drops the check
// on that field. The counter floor and the administrator's key identifier are left unset here and
// filled in by the tests that need them.
Expect commandExpect() {
    Expect e;
    e.unit = "crypto unit 2";
    e.domainIndex = 1;
    e.serial = "93AB0001";
    e.command = sentSetAttributes();
    // The command identifier stands both here and inside command. A test that expects another
    // command has to change both, or the expectation contradicts itself.
    e.cmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADM_DOM_SET_ATTR);
    return e;
}

// What the module answers when it carried the command out.
AdminRspBlk carriedOut() {
    // Mirrors sentSetAttributes field by field. CmdOutput stays empty, which matters for refusals:
    // their reason code is taken from it.
    AdminRspBlk b;
    b.CmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADM_DOM_SET_ATTR);
    b.DomainID = kDomainID;
    b.ModuleID = kModuleID;
    b.TransactionCounter = kSentCounter;
    // Zero means the command was carried out. A test that stores another value here turns the same
    // block into a refusal.
    b.ReturnCode = common::Uint32To4ByteSlice(0);
    return b;
}

// Googletest builds a new fixture for every test, so each one gets its own module key.
// signedAnswer signs with that key and keyHex gives the public half to verify with; passing the
// hex of a different key is how a test provokes a signature failure.
class Binding : public ::testing::Test {
  protected:
    sdk::EvpPkeyPtr key{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521")};

    static std::string hexOf(const EVP_PKEY* k) {
        // An uncompressed P-521 point takes 133 bytes: one prefix byte and two coordinates of 66
        // bytes, since 521 bits round up to 66 bytes.
        Bytes out(133);
        std::size_t len = 0;
        EXPECT_EQ(EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_PUB_KEY, out.data(),
                                                  out.size(), &len),
                  1);
        // Cut to the length OpenSSL reported, so that no padding zeros end up in the hex text.
        out.resize(len);
        return sdk::HexLower(out);
    }
    std::string keyHex() const { return hexOf(key.get()); }

    // The module's signed answer carrying `b`: its signature verifies whatever
    // the block says.
    std::string signedAnswer(const AdminRspBlk& b) const {
        // Built from the inside out: the block is encoded, signed, placed in the admin response,
        // and that is wrapped first in a reply CPRB and then in the HTP response text that
        // buildAdminRspBlk takes.
        qx40cmds::AdminRsp rsp;
        rsp.CmdID = qx40cmds::IdBytes(qx40cmds::FNID_ADMIN);
        // The outer domain and return code stay at 1 and 0 whatever the block says. A case that
        // changes the block's domain or return code therefore shows that the signed inner fields
        // decide, not the unsigned ones around them.
        rsp.DomainID = common::Uint32To4ByteSlice(1);
        rsp.ReturnCode = common::Uint32To4ByteSlice(0);
        rsp.AdminRspBlk = qx40cmds::Encode(b);
        // Signs the encoded bytes already stored in the response, so this has to come after the
        // block is assigned, and the block must not be encoded differently afterwards.
        auto si =
            testing_support::CreateModuleSignerInfo(key.get(), Bytes(32, 0x51), rsp.AdminRspBlk);
        // ASSERT_TRUE returns void from the enclosing function, so it would not compile in one
        // that returns a string.
        EXPECT_TRUE(si);
        rsp.SignerInfo = *si;
        return testing_support::NewHTPResponse(
            testing_support::NewResponseCPRB(0, 0, qx40cmds::Encode(rsp)));
    }
};

}  // namespace

TEST_F(Binding, ASignedAnswerCountsOnlyForItsUnitAndRequest) {
    // For each row, answer edits the block before it is signed and expect edits the expectation,
    // so a row marked false fails on content and not on the signature. In the domain identifier,
    // bytes 0 to 3 are the index, so setting byte 3 to 0 turns domain 1 into domain 0, while byte
    // 9 lies in the filler and leaves the index at 1.
    const struct {
        const char* why;
        std::function<void(AdminRspBlk&)> answer;
        std::function<void(Expect&)> expect;
        bool ok;
    } cases[] = {
        {"the answer to the command", [](AdminRspBlk&) {}, [](Expect&) {}, true},
        {"another domain's answer (domain 0)", [](AdminRspBlk& b) { b.DomainID[3] = 0; },
         [](Expect&) {}, false},
        {"the same index, another domain identifier", [](AdminRspBlk& b) { b.DomainID[9] ^= 1; },
         [](Expect&) {}, false},
        {"another module's answer", [](AdminRspBlk& b) { b.ModuleID[7] = '2'; }, [](Expect&) {},
         false},
        {"the same serial, another module identifier", [](AdminRspBlk& b) { b.ModuleID[12] ^= 1; },
         [](Expect&) {}, false},
        {"an earlier counter (the attribute answer before it)",
         [](AdminRspBlk& b) { b.TransactionCounter.back() = 9; }, [](Expect&) {}, false},
        {"a later counter", [](AdminRspBlk& b) { b.TransactionCounter.back() = 11; },
         [](Expect&) {}, false},
        {"a counter of another width",
         [](AdminRspBlk& b) { b.TransactionCounter.erase(b.TransactionCounter.begin()); },
         [](Expect&) {}, false},
        {"a query is not held to a counter", [](AdminRspBlk& b) { b.TransactionCounter = {7}; },
         [](Expect& e) { e.command.reset(); }, true},
        {"a query answer of another domain",
         [](AdminRspBlk& b) { b.DomainID = cat(common::Uint32To4ByteSlice(0), Bytes(4, 0)); },
         [](Expect& e) { e.command.reset(); }, false},
        {"a query answer whose domain identifier is too short",
         [](AdminRspBlk& b) {
             // Three bytes cannot hold the four-byte index. The expected outcome is the ordinary
             // mismatch text, not a separate parsing error.
             b.DomainID = {0, 0, 1};
         },
         [](Expect& e) { e.command.reset(); }, false},
        {"the device certificate names no domain", [](AdminRspBlk& b) { b.DomainID = Bytes(8, 0); },
         [](Expect& e) {
             // With no index expected, the zero domain identifier in the answer is not held
             // against the request, although the block was built for domain 1.
             e.domainIndex.reset();
             e.command.reset();
         },
         true},
        {"the device certificate of another module", [](AdminRspBlk& b) { b.ModuleID[7] = '2'; },
         [](Expect& e) {
             // Dropping the domain does not drop the module: the answer says 93AB0002, the
             // expectation still says 93AB0001, and that is enough to refuse it.
             e.domainIndex.reset();
             e.command.reset();
         },
         false},
        {"a module identifier shorter than a serial number",
         [](AdminRspBlk& b) { b.ModuleID.resize(6); },
         [](Expect& e) {
             // Six bytes cannot contain the eight characters of the serial number, so the
             // comparison has to fail instead of matching on a prefix.
             e.domainIndex.reset();
             e.command.reset();
         },
         false},
        {"the serial number is not known yet while listing",
         [](AdminRspBlk& b) { b.ModuleID[7] = '2'; },
         [](Expect& e) {
             // Without an expected serial number, the answer of 93AB0002 is accepted. The domain
             // index is still expected and still matches.
             e.serial.reset();
             e.command.reset();
         },
         true},
    };
    for (const auto& c : cases) {
        // The rows share the same assertion lines, so the trace is what tells which row failed.
        SCOPED_TRACE(c.why);
        // Block and expectation are built anew for every row, so one row's edits cannot leak into
        // the next.
        AdminRspBlk answer = carriedOut();
        c.answer(answer);
        Expect expect = commandExpect();
        c.expect(expect);
        auto got = qx40cmds::buildAdminRspBlk(signedAnswer(answer), keyHex(), expect);
        EXPECT_EQ(static_cast<bool>(got), c.ok);
        // EXPECT_EQ does not stop the test, so the second condition keeps error() from being
        // called on a result that unexpectedly holds a value.
        if (!c.ok && !got) {
            EXPECT_EQ(got.error().text(), kNotOurs);
            // The mismatch is this side's own verdict. It must not carry return codes that a
            // caller could mistake for the module's.
            EXPECT_FALSE(got.error().codes());
        }
    }
}

// A refusal reports the module's state (its counter has not moved), so it is
// shown with the module's own text and codes, not as a foreign answer.
TEST_F(Binding, ARefusalKeepsTheModulesTextAndCodes) {
    AdminRspBlk refused = carriedOut();
    // The command carried 10, but the refusing module still stands at 9. With return code 0 this
    // same counter is refused as foreign, as the earlier-counter case above shows; with a nonzero
    // code the module's own message has to get through.
    refused.TransactionCounter.back() = 9;
    refused.ReturnCode = common::Uint32To4ByteSlice(163);
    auto got = qx40cmds::buildAdminRspBlk(signedAnswer(refused), keyHex(), commandExpect());
    ASSERT_FALSE(got);
    // The reason code is blank because the block has no output. The refusal with code 256 further
    // down has 38 in its output and prints it here.
    EXPECT_EQ(got.error().text(),
              "Error reported by QX40 crypto module.\nReturn code: 163\nReason code: \nError "
              "message: Invalid transaction counter.");
    const auto verb = qx40cmds::AsVerbError(got.error());
    ASSERT_TRUE(verb);
    EXPECT_EQ(verb->ReturnCode(), 163);
}

// The module echoes the command it answers inside what it signs: an answer of
// another command, even one that carried the counter sent, is not this
// command's, and the certificate of one administrator is about the key
// identifier asked. An answer that leaves its CmdID empty says nothing of it
// and is not refused for that.
TEST_F(Binding, AnAnswerOfAnotherCommandOrAdministratorIsNotThisOnes) {
    // The administrator's key is separate from the fixture's key: it is the subject of the
    // certificate inside the answer, while the module's key signs the answer itself.
    const sdk::EvpPkeyPtr adminKey{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521")};
    auto cert = qx40cmds::CreateAdminCertP521EC(adminKey.get(), "alice");
    ASSERT_TRUE(cert) << cert.error().text();
    // The administrator's key identifier: SHA-256 of the uncompressed point.
    Bytes point(133);
    std::size_t len = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(adminKey.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                              point.size(), &len),
              1);
    point.resize(len);
    Bytes aliceSKI(32);
    ASSERT_EQ(
        EVP_Digest(point.data(), point.size(), aliceSKI.data(), nullptr, EVP_sha256(), nullptr), 1);
    // One bit in the last byte differs, so the comparison has to reach the end of the identifier
    // to tell bob from alice.
    Bytes bobSKI = aliceSKI;
    bobSKI[31] ^= 1;

    // Builds an expectation edit for a query. The identifier is captured by value because the
    // returned lambda is stored in the table and runs after this call has ended.
    const auto queryOf = [](qx40cmds::Id4 id) {
        return [id](Expect& e) {
            e.command.reset();
            e.cmdID = qx40cmds::IdBytes(id);
        };
    };
    // As queryOf, but it also names the administrator asked for. The lambda keeps its own copy of
    // the identifier, since the parameter is a reference.
    const auto adminQuery = [](const Bytes& ski) {
        return [ski](Expect& e) {
            e.command.reset();
            e.cmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADMQ_DOMADMIN);
            e.adminSKI = ski;
        };
    };
    // Builds the matching edit on the answer's side: the command the module says it answered, and
    // the output it returned.
    const auto answering = [](qx40cmds::Id4 id, Bytes output = {}) {
        return [id, output](AdminRspBlk& b) {
            b.CmdID = qx40cmds::IdBytes(id);
            b.CmdOutput = output;
        };
    };
    // The last row sets a limit to the administrator check: the output is a bare key identifier,
    // not a certificate, and it is accepted for bob although it is alice's. A certificate in the
    // output is compared with the identifier asked for, as the two rows before it show.
    const struct {
        const char* why;
        std::function<void(AdminRspBlk&)> answer;
        std::function<void(Expect&)> expect;
        bool ok;
    } cases[] = {
        {"the set-immediate answer that carried the zeroize's counter",
         answering(qx40cmds::XCP_ADM_FINALIZE_WK),
         [](Expect& e) {
             // Both copies of the identifier become the zeroize's. Domain, module and counter 10
             // still match, so the command identifier in the answer is the one thing left to
             // refuse it on.
             e.cmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADM_DOM_ZEROIZE);
             e.command->CmdID = e.cmdID;
         },
         false},
        {"an answer that leaves its CmdID empty", [](AdminRspBlk& b) { b.CmdID.clear(); },
         [](Expect&) {}, true},
        {"the attribute query answered with the control points",
         answering(qx40cmds::XCP_ADMQ_DOM_CTRLPOINTS), queryOf(qx40cmds::XCP_ADMQ_DOM_ATTRS),
         false},
        {"the attribute query", answering(qx40cmds::XCP_ADMQ_DOM_ATTRS),
         queryOf(qx40cmds::XCP_ADMQ_DOM_ATTRS), true},
        {"alice's certificate for alice", answering(qx40cmds::XCP_ADMQ_DOMADMIN, *cert),
         adminQuery(aliceSKI), true},
        {"alice's certificate for bob", answering(qx40cmds::XCP_ADMQ_DOMADMIN, *cert),
         adminQuery(bobSKI), false},
        {"the list answered for one administrator",
         answering(qx40cmds::XCP_ADMQ_DOMADMIN, aliceSKI), adminQuery(bobSKI), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        AdminRspBlk answer = carriedOut();
        c.answer(answer);
        Expect expect = commandExpect();
        c.expect(expect);
        auto got = qx40cmds::buildAdminRspBlk(signedAnswer(answer), keyHex(), expect);
        EXPECT_EQ(static_cast<bool>(got), c.ok) << (got ? "" : got.error().text());
        if (!c.ok && !got) {
            EXPECT_EQ(got.error().text(), kNotOurs);
        }
    }
}

// The highest counter this workstation has seen from the unit is a floor: an
// answer below it is an old one, whatever else it gets right; widths do not
// matter, numbers do. A refusal below it is old too, and its codes do not
// count.
TEST_F(Binding, AnAnswerBelowTheFloorIsAnOlderOne) {
    // Builds the full refusal text. The two numbers are passed as they should be printed: decimal
    // for ordinary counters, and hexadecimal with leading zeros kept for the nine-byte ones.
    const auto older = [](const std::string& shown, const std::string& seen) {
        return "The answer for crypto unit 2 (serial number 93AB0001, domain 1) shows "
               "transaction counter " +
               shown + ", lower than the " + seen +
               " this workstation has already seen from that unit, so it is an old answer "
               "replayed by the service unless the crypto module restarted its counter; do not "
               "go on with this unit, and only once its operator confirms such a restart remove "
               "the unit's entry from COUNTERS in the workstation folder.";
    };
    // Counters compare as numbers, not byte by byte or by length: ff is 255 and lies below 00 01
    // 00, which is 256, while eight bytes holding 10 equal a two-byte 10. Being equal to the floor
    // is accepted, and so is an answer with no counter, since there is nothing to compare.
    const struct {
        const char* why;
        Bytes answered;  // the answer's counter (a query's: held to no command)
        Bytes floor;
        std::uint32_t returnCode;
        std::optional<std::string> refusal;  // the text, when refused
    } cases[] = {
        {"one below", {0, 0, 0, 0, 0, 0, 0, 9}, {0, 0, 0, 0, 0, 0, 0, 10}, 0, older("9", "10")},
        {"equal", {0, 0, 0, 0, 0, 0, 0, 10}, {0, 0, 0, 0, 0, 0, 0, 10}, 0, std::nullopt},
        {"above", {0, 0, 0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 0, 0, 10}, 0, std::nullopt},
        {"a floor of another width, the same number",
         {0, 0, 0, 0, 0, 0, 0, 10},
         {0, 10},
         0,
         std::nullopt},
        {"a wider floor above a narrow answer", {0xff}, {0, 1, 0}, 0, older("255", "256")},
        {"beyond 64 bits, in hexadecimal",
         {1, 0, 0, 0, 0, 0, 0, 0, 0},
         {2, 0, 0, 0, 0, 0, 0, 0, 0},
         0,
         older("0x010000000000000000", "0x020000000000000000")},
        {"an answer that shows no counter", {}, {0, 0, 0, 0, 0, 0, 0, 10}, 0, std::nullopt},
        {"a signed 256 below the floor",
         {0, 0, 0, 0, 0, 0, 0, 9},
         {0, 0, 0, 0, 0, 0, 0, 10},
         256,
         older("9", "10")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        AdminRspBlk answer = carriedOut();
        answer.CmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADMQ_DOM_ATTRS);
        answer.TransactionCounter = c.answered;
        answer.ReturnCode = common::Uint32To4ByteSlice(c.returnCode);
        Expect expect = commandExpect();
        // With the command removed, the counter is not compared with a sent one, which leaves the
        // floor as the one counter check these rows exercise.
        expect.command.reset();
        expect.cmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADMQ_DOM_ATTRS);
        expect.counterFloor = c.floor;
        auto got = qx40cmds::buildAdminRspBlk(signedAnswer(answer), keyHex(), expect);
        // Fatal on purpose: error() below needs a result that holds an error. A nonzero return
        // code gives an error too, even where no floor refusal is expected.
        ASSERT_EQ(static_cast<bool>(got), !c.refusal && c.returnCode == 0);
        if (c.refusal) {
            EXPECT_EQ(got.error().text(), *c.refusal);
            // This matters most for the row with return code 256: the block is signed and bound,
            // yet being below the floor takes its codes away.
            EXPECT_FALSE(got.error().codes());
        }
    }
}

// Codes are acted on (256: installed already) only when they came in a block
// whose module signature verified and that is bound to the request. A short
// refusal has no signature: its codes are shown, never vouched for.
TEST_F(Binding, OnlyASignedBoundRefusalIsVouchedFor) {
    AdminRspBlk installed = carriedOut();
    installed.CmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADM_DOM_ADMIN_LOGIN);
    // Again the counter from before the command, as a refusal leaves it. It does not stop the
    // refusal from counting as this request's.
    installed.TransactionCounter.back() = 9;
    installed.ReturnCode = common::Uint32To4ByteSlice(256);
    // In a refusal the output holds the reason code as a four-byte number, here 38, which comes
    // back both in the text and from ReasonCode().
    installed.CmdOutput = common::Uint32To4ByteSlice(38);
    Expect adding = commandExpect();
    adding.cmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADM_DOM_ADMIN_LOGIN);
    // Keeps the sent command in step with cmdID, so that the signed 256 is bound to this request
    // and the later rows break one field at a time.
    adding.command->CmdID = adding.cmdID;
    const std::string text =
        "Error reported by QX40 crypto module.\nReturn code: 256\nReason code: 38\nError message: "
        "An administrator could not be added because it already exists on the target.";

    auto got = qx40cmds::buildAdminRspBlk(signedAnswer(installed), keyHex(), adding);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), text);
    // VouchedVerbError is stricter than AsVerbError: it yields codes when the block was both
    // verified and bound. Code that acts on a return code should ask this one.
    auto vouched = qx40cmds::VouchedVerbError(got.error());
    ASSERT_TRUE(vouched);
    EXPECT_EQ(vouched->ReturnCode(), 256);
    EXPECT_EQ(vouched->ReasonCode(), 38);

    // The same block taken without checking the signature: shown, not vouched for.
    got = qx40cmds::buildAdminRspBlk(signedAnswer(installed), "", adding,
                                     qx40cmds::ModuleSignature::NotChecked);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), text);
    // The codes can still be read for display. Dropping the signature check costs the vouching,
    // not the message.
    ASSERT_TRUE(qx40cmds::AsVerbError(got.error()));
    EXPECT_FALSE(qx40cmds::VouchedVerbError(got.error()));

    // Another command's signed 256, or another domain's: not this request's.
    for (const auto& [why, change] :
         {std::pair<const char*, std::function<void(AdminRspBlk&)>>{
              "another command",
              [](AdminRspBlk& b) { b.CmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADM_DOM_ZEROIZE); }},
          {"another domain", [](AdminRspBlk& b) { b.DomainID[3] = 0; }}}) {
        SCOPED_TRACE(why);
        // Each change starts from the untouched refusal, so the second row tests the domain alone
        // and not both changes together.
        AdminRspBlk other = installed;
        change(other);
        got = qx40cmds::buildAdminRspBlk(signedAnswer(other), keyHex(), adding);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), kNotOurs);
        EXPECT_FALSE(got.error().codes());
    }

    // The short refusal, which anyone between can write.
    const qx40cmds::AdminRspError early{qx40cmds::IdBytes(qx40cmds::FNID_ADMIN),
                                        common::Uint32To4ByteSlice(1),
                                        common::Uint32To4ByteSlice(256)};
    // Signature checking is on here and the right key is given, yet the short form is still
    // reported as a refusal, because it has no signer information to check.
    got =
        qx40cmds::buildAdminRspBlk(testing_support::NewHTPResponse(testing_support::NewResponseCPRB(
                                       0, 0, qx40cmds::Encode(early))),
                                   keyHex(), adding);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(),
              "Error reported in xcpAdminRsp.\nReturn value: 256\nError message: An "
              "administrator could not be added because it already exists on the target.");
    const auto shown = qx40cmds::AsVerbError(got.error());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->ReturnCode(), 256);
    // The short form holds a function, a domain and a return value but no output, so there is no
    // reason code, and -1 stands for its absence.
    EXPECT_EQ(shown->ReasonCode(), -1);
    EXPECT_FALSE(qx40cmds::VouchedVerbError(got.error()));
}

// The signature is checked first: a foreign answer with a broken signature
// fails on the signature.
TEST_F(Binding, TheSignatureIsCheckedBeforeTheFields) {
    AdminRspBlk foreign = carriedOut();
    // With the right key this change alone would give the mismatch text, so the text at the end
    // reveals which of the two checks ran first.
    foreign.DomainID[3] = 0;
    const sdk::EvpPkeyPtr other{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521")};
    auto got =
        qx40cmds::buildAdminRspBlk(signedAnswer(foreign), hexOf(other.get()), commandExpect());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "Invalid signature in xcpAdminRsp");
}

// A round trip: requests made by the real builders are parsed back, so a change in the request
// format that the reader does not follow shows up here.
TEST(ExpectAnswerTo, ReadsTheExpectationBackFromTheRequestSent) {
    const Bytes block =
        qx40cmds::Encode(qx40cmds::AdminBlk{qx40cmds::IdBytes(qx40cmds::XCP_ADM_DOM_SET_ATTR),
                                            kDomainID, kModuleID, kSentCounter, Bytes(32, 0)});
    const auto signedCommand = qx40cmds::NewXPNUMRequest(
        3, 1,
        qx40cmds::Encode(qx40cmds::AdminReq{qx40cmds::IdBytes(qx40cmds::FNID_ADMIN),
                                            common::Uint32To4ByteSlice(1), block, Bytes(40, 7)}));
    auto command = qx40cmds::ExpectAnswerTo(signedCommand);
    ASSERT_TRUE(command) << command.error().text();
    EXPECT_EQ(command->domainIndex, 1u);
    // Left unset although the module identifier in the block begins with the serial number. A
    // caller that wants the serial number checked has to fill it in.
    EXPECT_FALSE(command->serial);
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(command->command);
    EXPECT_EQ(command->command->CmdID, qx40cmds::IdBytes(qx40cmds::XCP_ADM_DOM_SET_ATTR));
    EXPECT_EQ(command->command->DomainID, kDomainID);
    EXPECT_EQ(command->command->ModuleID, kModuleID);
    EXPECT_EQ(command->command->TransactionCounter, kSentCounter);

    // The import carrier is not signed but carries identifiers and counter too.
    const Bytes carrierBlock = qx40cmds::Encode(
        qx40cmds::BigImportWKRequest(kDomainID, kModuleID, kSentCounter, Bytes(12, 1)));
    // The signature field is empty, so it is the identifiers and the counter in the block that
    // make this a command, not the presence of a signature.
    auto carrier = qx40cmds::ExpectAnswerTo(qx40cmds::NewXPNUMRequest(
        3, 1,
        qx40cmds::Encode(qx40cmds::AdminReq{qx40cmds::IdBytes(qx40cmds::FNID_ADMIN),
                                            common::Uint32To4ByteSlice(1),
                                            carrierBlock,
                                            {}})));
    ASSERT_TRUE(carrier) << carrier.error().text();
    ASSERT_TRUE(carrier->command);
    EXPECT_EQ(carrier->command->TransactionCounter, kSentCounter);

    // A query for domain 5 is held to that domain but has no command part, which is the form the
    // query rows of the first test build by hand.
    auto query = qx40cmds::ExpectAnswerTo(qx40cmds::QueryDomainAttributesReq(3, 5));
    ASSERT_TRUE(query) << query.error().text();
    EXPECT_EQ(query->domainIndex, 5u);
    EXPECT_FALSE(query->command);

    // Domain 5 is passed in, yet no domain is expected back. The answer to this query names no
    // domain, so expecting 5 would refuse every genuine one.
    auto certificate = qx40cmds::ExpectAnswerTo(qx40cmds::QueryDeviceCertificateReq(3, 5, 0));
    ASSERT_TRUE(certificate) << certificate.error().text();
    EXPECT_FALSE(certificate->domainIndex);
    EXPECT_FALSE(certificate->command);

    // Two hexadecimal digits are one byte, so the text still decodes cleanly and fails on the
    // payload length instead.
    std::string cutShort = signedCommand.substr(0, signedCommand.size() - 2);
    // The rows fail at successive stages: finding the separator, decoding the hexadecimal, reading
    // the header, and taking the announced payload. The last row is a well-formed request that has
    // no admin block to read an expectation from.
    const struct {
        const char* why;
        std::string text;
    } unreadable[] = {
        {"no CPRB", "no semicolon"},
        {"not hexadecimal", "5;ZZ"},
        {"a CPRB shorter than its header", "9;00200400"},
        {"a payload shorter than announced", cutShort},
        {"the module information query", qx40cmds::QueryDomainInfoRequest(3, 5)},
    };
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.why);
        auto got = qx40cmds::ExpectAnswerTo(c.text);
        ASSERT_FALSE(got);
        // Only the common beginning is fixed. The rest depends on the stage that failed and is
        // printed if the check does not hold.
        EXPECT_TRUE(got.error().text().starts_with(
            "The request sent to the crypto unit cannot be read back: "))
            << got.error().text();
    }
}

// One rule tells queries from commands: the transport may send a query again,
// a command goes out at most once (ExpectAnswerTo gives it identifiers and a
// counter to hold the answer to), and only a command's journal lines are synced
// before it goes out (the kind's prefix). The identifiers are written out here
// as bytes, not taken from cux's constants.
TEST(QueryRule, DeliveryAndTheJournalTellQueriesAndCommandsApart) {
    // The command and its input are hexadecimal text. The first two rows share the identifier
    // 00010002 and differ in the input alone: empty asks for the list of administrators, an
    // identifier asks for a single one.
    const struct {
        const char* cmd;
        const char* input;
        const char* kind;
    } cases[] = {
        {"00010002", "", "query:admins"},
        {"00010002", "abababababababababababababababababababababababababababababababab",
         "query:admin"},
        {"00010006", "", "query:control-points"},
        {"0001000a", "", "query:attributes"},
        {"00000002", "30", "command:admin-add"},
        {"00000004", "", "command:admin-remove"},
        {"00000008", "", "command:set-attributes"},
        {"00000009", "", "command:gen-importer"},
        {"0000000c", "", "command:import"},
        {"0000000d", "", "command:commit"},
        {"0000000e", "", "command:finalize"},
        {"00000010", "", "command:zeroize"},
        {"00000012", "", "command:control-point-add"},
        {"0000001b", "", "command:clear-current"},
        {"0000001c", "", "command:clear-new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Derived from the expected kind, so one column drives both how the request is built and
        // what ExpectAnswerTo must say about it.
        const bool query = std::string_view(c.kind).starts_with("query:");
        // A query leaves the module identifier and counter empty and a command fills them in. Both
        // carry the domain identifier, so its presence does not tell them apart.
        const Bytes block = qx40cmds::Encode(
            qx40cmds::AdminBlk{*sdk::HexDecode(c.cmd), kDomainID, query ? Bytes{} : kModuleID,
                               query ? Bytes{} : kSentCounter, *sdk::HexDecode(c.input)});
        // None of these requests is signed, commands included, so neither function may depend on a
        // signature to recognise a command.
        const std::string text = qx40cmds::NewXPNUMRequest(
            3, 1,
            qx40cmds::Encode(qx40cmds::AdminReq{
                *sdk::HexDecode("00010029"), *sdk::HexDecode("00000001"), block, {}}));
        auto expect = qx40cmds::ExpectAnswerTo(text);
        ASSERT_TRUE(expect) << expect.error().text();
        EXPECT_EQ(expect->command.has_value(), !query);
        auto kind = qx40cmds::RequestKind(text);
        ASSERT_TRUE(kind) << kind.error().text();
        EXPECT_EQ(*kind, c.kind);
    }
    // The module information request has no block, and only reads.
    auto info = qx40cmds::RequestKind(qx40cmds::QueryDomainInfoRequest(3, 1));
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(*info, "query:domain-info");
}

// The key parts are encrypted only to the key the module is made to generate.
TEST(ImporterKey, OnlyRsa2048WithExponent65537IsTaken) {
    // Makes a fresh RSA key of the given size and exponent and returns it in the form of a
    // module's answer, so the cases run through the real parser.
    const auto rsa = [](unsigned bits, unsigned exponent) {
        const sdk::EvpPkeyCtxPtr ctx{EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)};
        const sdk::BignumPtr e{BN_new()};
        EVP_PKEY* raw = nullptr;
        // The order matters: OpenSSL accepts the size and exponent only after keygen_init, and
        // generation comes last. The chain stops at the first step that fails. The set1 call
        // leaves ownership of the exponent with its smart pointer.
        EXPECT_TRUE(ctx && e && BN_set_word(e.get(), exponent) == 1 &&
                    EVP_PKEY_keygen_init(ctx.get()) == 1 &&
                    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) == 1 &&
                    EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) == 1 &&
                    EVP_PKEY_keygen(ctx.get(), &raw) == 1);
        const sdk::EvpPkeyPtr key{raw};
        // The answer's output is the key's SubjectPublicKeyInfo.
        unsigned char* der = nullptr;
        // Given a null pointer, i2d_PUBKEY allocates the buffer itself, so the bytes are copied
        // into the answer first and the buffer is then released with OPENSSL_free.
        const int len = i2d_PUBKEY(key.get(), &der);
        EXPECT_GT(len, 0);
        AdminRspBlk b;
        b.CmdOutput.assign(der, der + len);
        OPENSSL_free(der);
        return b;
    };
    // The size has to be exact, not a minimum: 2056 bits is one byte more than 2048 and is refused
    // just like 1024.
    const struct {
        const char* why;
        unsigned bits, exponent;
        bool ok;
    } cases[] = {
        {"RSA 2048, 65537", 2048, 65537, true},
        {"RSA 2048, exponent 3", 2048, 3, false},
        {"RSA 1024", 1024, 65537, false},
        {"RSA 2056", 2056, 65537, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto key = qx40cmds::GenerateImporterKey2048Response(rsa(c.bits, c.exponent));
        EXPECT_EQ(static_cast<bool>(key), c.ok);
        if (!key) {
            EXPECT_EQ(key.error().text(),
                      "The importer key in the crypto module's answer is not an RSA key of 2048 "
                      "bits with the public exponent 65537.");
        }
    }
    // A modulus of 256 bytes whose top bit is clear has 2047 bits.
    qx40cmds::ImporterKey short2047;
    // Built by hand, because a generated 2048-bit key has its top bit set and would not reach this
    // edge.
    short2047.Modulus = Bytes(256, 0xff);
    short2047.Modulus[0] = 0x7f;
    // The bytes 01 00 01 are 65537, so the exponent is acceptable and the modulus alone decides
    // both checks.
    short2047.Exponent = {0x01, 0x00, 0x01};
    EXPECT_FALSE(qx40cmds::CheckImporterKey2048(short2047));
    // Setting the top bit makes it 2048 bits with the length still 256 bytes. A check that counted
    // bytes would accept both values and miss the difference.
    short2047.Modulus[0] = 0x80;
    EXPECT_TRUE(qx40cmds::CheckImporterKey2048(short2047));
}
