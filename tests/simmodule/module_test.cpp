// The emulated crypto module, driven through the plug-in's own protocol layer
// (request builders, response checks) where it exists, and with hand-made bytes
// where a refusal has to be provoked.
#include "lib/module.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "common/asn1.h"
#include "common/byteslices.h"
#include "common/fingerprints.h"
#include "common/signer.h"
#include "qx40cmds/adminCertECP521.h"
#include "qx40cmds/adminRecords.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/qx40cprb.h"
#include "qx40cmds/verbError.h"
#include "sdk/ossl.h"

namespace {

using qx40cmds::AdminBlk;
using qx40cmds::AdminReq;
using qx40cmds::AdminRspBlk;
using qx40cmds::Id4;
using qx40cmds::IdBytes;
using sdk::Bytes;

// The module has this one domain, so the tests reach its state as domains[0], while requests name
// it by its number.
constexpr int kModuleIndex = 3;
constexpr std::uint32_t kDomain = 5;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The pattern of a key, SHA-256 over 01 || key, computed here with OpenSSL
// alone.
Bytes patternOf(const Bytes& key) {
    Bytes input = {0x01};
    input.insert(input.end(), key.begin(), key.end());
    Bytes digest(32);
    unsigned len = 0;
    EXPECT_EQ(EVP_Digest(input.data(), input.size(), digest.data(), &len, EVP_sha256(), nullptr),
              1);
    return digest;
}

// An administrator with the private key to sign with, the certificate a login sends and the key
// identifier that signatures and removals refer to.
struct Admin {
    sdk::EvpPkeyPtr key;
    Bytes cert;
    Bytes ski;
};

Admin makeAdmin(const char* name) {
    Admin a;
    a.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521"));
    auto cert = qx40cmds::CreateAdminCertP521EC(a.key.get(), name);
    auto ski = common::CalculateECKeyHash(a.key.get());
    EXPECT_TRUE(cert && ski);
    a.cert = *cert;
    a.ski = *ski;
    return a;
}

// One administrator's SignerInfo over `data`, laid out by hand.
Bytes signerInfo(const Admin& a, sdk::ByteView data) {
    auto sig = common::SignP521SHA512(a.key.get(), data);
    EXPECT_TRUE(sig);
    // The identifier is formed as an octet string and its tag 04 then replaced by 80, the context
    // tag [0] that CMS uses for a signer named by key identifier. Length and content stay the
    // same.
    Bytes ski = common::Asn1FormOctetString(a.ski);
    ski[0] = 0x80;
    const Bytes null = {0x05, 0x00};
    const Bytes sha512 = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
    const Bytes ecdsa = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x04};
    // CMS asks for version 3 when the signer is named by key identifier. There are no signed
    // attributes, so the signature covers the data directly.
    return common::Asn1FormSequence({{0x02, 0x01, 0x03},
                                     ski,
                                     common::Asn1FormSequence({sha512, null}),
                                     common::Asn1FormSequence({ecdsa, null}),
                                     common::Asn1FormOctetString(*sig)});
}

// The return and reason code of a refusal. They are signed so that they can also hold the negative
// values used where a code is absent.
struct Codes {
    std::int64_t ret = 0, reason = 0;
};

Codes codesOf(const sdk::Error& e) {
    auto v = qx40cmds::AsVerbError(e);
    // An error that is no refusal by the module gives -100 for both codes. No case expects that
    // value, so it cannot pass for a refusal with a missing reason, which shows as -1.
    if (!v) return {-100, -100};
    return {v->ReturnCode(), v->ReasonCode()};
}

// Holds one module in memory and talks to it without a network. State lasts from one exchange to
// the next: accepted commands change the module, a fault stays until the test resets it, and the
// last outcome shows what the module itself reported.
class Module : public ::testing::Test {
  protected:
    void SetUp() override {
        auto m = sim::NewModule("SIM00042", kModuleIndex, {kDomain});
        ASSERT_TRUE(m);
        module = std::move(*m);
        auto point = sim::ModulePublicPoint(module);
        ASSERT_TRUE(point);
        // Taken once from the new module. Every later answer is checked against this key, also
        // after a test has replaced the module.
        publicKey = sdk::HexLower(*point);
    }

    std::string exchange(const std::string& text) {
        // Hands the module over for changes and keeps the outcome, so a test can compare the
        // module's view with what the client made of the response text.
        last = sim::HandleHTPRequest(module, kDomain, text, fault);
        return last.responseText;
    }

    // Every answer is read as the plug-in reads it: held to what the request
    // it answers names (domain, and a command's identifiers and counter). A
    // request made unreadable on purpose expects nothing.
    sdk::Result<AdminRspBlk> answerTo(const std::string& request) {
        auto expect = qx40cmds::ExpectAnswerTo(request);
        return qx40cmds::buildAdminRspBlk(exchange(request), publicKey,
                                          expect ? *expect : qx40cmds::Expect{});
    }

    sdk::Result<AdminRspBlk> query(const Id4& cmd, Bytes input = {}) {
        // The device certificate belongs to the module and not to a domain, so this query carries
        // eight zero bytes where the others name the domain.
        const Bytes domain = cmd == qx40cmds::XCP_ADMQ_DEVICE_CERT
                                 ? Bytes(8, 0)
                                 : qx40cmds::BuildAdminDomainIndex(kDomain);
        const AdminBlk blk{IdBytes(cmd), domain, {}, {}, std::move(input)};
        return answerTo(qx40cmds::CreateQueryHTPRequest(kModuleIndex, kDomain, blk));
    }

    // A block completed from a fresh attribute query, as a client builds one.
    AdminBlk freshBlock(const Id4& cmd, Bytes input) {
        // Asks again for every command, because the counter has to be exactly one above the
        // module's present value. A block kept from before an accepted command would be refused
        // with 163.
        auto attrs = query(qx40cmds::XCP_ADMQ_DOM_ATTRS);
        EXPECT_TRUE(attrs);
        return AdminBlk{IdBytes(cmd), attrs->DomainID, attrs->ModuleID,
                        qx40cmds::IncrementTransactionCounter(attrs->TransactionCounter),
                        std::move(input)};
    }

    Bytes signedRequest(const AdminBlk& blk, const std::vector<const Admin*>& signers) {
        // All signers sign the same encoded block, and these same bytes go into the request.
        // Encoding is done once so that the two cannot differ.
        const Bytes der = qx40cmds::Encode(blk);
        Bytes sigs;
        for (const Admin* a : signers) {
            const Bytes si = signerInfo(*a, der);
            // The SignerInfo records simply follow one another, with no wrapper around them.
            sigs.insert(sigs.end(), si.begin(), si.end());
        }
        // The outer record repeats the first four bytes of the domain identifier, which are the
        // domain's number. It has to agree with the domain the request is sent to.
        return qx40cmds::Encode(AdminReq{IdBytes(qx40cmds::FNID_ADMIN),
                                         Bytes(blk.DomainID.begin(), blk.DomainID.begin() + 4), der,
                                         sigs});
    }

    sdk::Result<AdminRspBlk> send(sdk::ByteView payload) {
        return answerTo(qx40cmds::NewXPNUMRequest(kModuleIndex, kDomain, payload));
    }

    // Runs a complete command: fresh block, optional change, signatures, sending.
    sdk::Result<AdminRspBlk> command(const Id4& cmd, Bytes input,
                                     const std::vector<const Admin*>& signers,
                                     const std::function<void(AdminBlk&)>& tweak = {}) {
        AdminBlk blk = freshBlock(cmd, std::move(input));
        // The change comes before signing, so the signatures cover the changed block. The refusal
        // is then due to the changed field and not to a broken signature.
        if (tweak) tweak(blk);
        return send(signedRequest(blk, signers));
    }

    void install(const Admin& a, const std::vector<const Admin*>& signers = {}) {
        // Without signers this works only in imprint mode, while the thresholds are still 0. A
        // failed assertion leaves this helper but not the test that called it.
        auto r = command(qx40cmds::XCP_ADM_DOM_ADMIN_LOGIN, a.cert, signers);
        ASSERT_TRUE(r) << r.error().text();
    }

    void setThresholds(std::uint32_t sig, std::uint32_t rev,
                       const std::vector<const Admin*>& signers) {
        // The input is a list of pairs of four-byte numbers, attribute and value: 1 stands for the
        // signature threshold, 2 for the revocation threshold. Thresholds 1 and 2 give the numbers
        // 1, 1, 2, 2.
        const Bytes input = cat({common::Uint32To4ByteSlice(1), common::Uint32To4ByteSlice(sig),
                                 common::Uint32To4ByteSlice(2), common::Uint32To4ByteSlice(rev)});
        auto r = command(qx40cmds::XCP_ADM_DOM_SET_ATTR, input, signers);
        ASSERT_TRUE(r) << r.error().text();
    }

    // The domain-information query: 80 bytes, the registers' patterns at 4 and
    // 36, status bits in byte 71.
    Bytes domainInfo() {
        // This goes out under another function identifier than administrative requests, so the
        // payload is taken from the response and decoded directly instead of through
        // buildAdminRspBlk.
        const qx40cmds::XCPReq req{IdBytes(qx40cmds::FNID_GET_XCP_INFO),
                                   common::Uint32To4ByteSlice(kDomain),
                                   IdBytes(qx40cmds::CK_Orvan_XCPQ_DOMAIN), Bytes(4, 0)};
        auto payload = qx40cmds::GetRspPayload(
            exchange(qx40cmds::NewXPNUMRequest(kModuleIndex, kDomain, qx40cmds::Encode(req))));
        EXPECT_TRUE(payload);
        // EXPECT_TRUE does not leave the function, so a failed result has to be caught here before
        // it is read.
        if (!payload) return {};
        auto rsp = qx40cmds::DecodeXCPRsp(*payload);
        EXPECT_TRUE(rsp);
        return rsp ? rsp->Payload : Bytes{};
    }

    sim::ModuleState module;
    std::string publicKey;
    sim::ModuleFault fault;
    sim::HTPOutcome last;
};

TEST_F(Module, AnswersQueriesSignedByItsKey) {
    auto attrs = query(qx40cmds::XCP_ADMQ_DOM_ATTRS);
    ASSERT_TRUE(attrs) << attrs.error().text();
    auto serial = attrs->GetSerialNumber();
    ASSERT_TRUE(serial);
    EXPECT_EQ(*serial, "SIM00042");
    // Imprint mode: thresholds 0 and 0 are reported as entries 1 and 2.
    EXPECT_EQ(Bytes(attrs->CmdOutput.begin(), attrs->CmdOutput.begin() + 16),
              cat({common::Uint32To4ByteSlice(1), common::Uint32To4ByteSlice(0),
                   common::Uint32To4ByteSlice(2), common::Uint32To4ByteSlice(0)}));
    EXPECT_EQ(attrs->DomainID.size(), 16u);
    EXPECT_EQ(Bytes(attrs->DomainID.begin(), attrs->DomainID.begin() + 4),
              common::Uint32To4ByteSlice(kDomain));
    EXPECT_EQ(last.kind, "query:attributes");

    auto cps = query(qx40cmds::XCP_ADMQ_DOM_CTRLPOINTS);
    ASSERT_TRUE(cps);
    EXPECT_EQ(cps->CmdOutput, module.domains[0].controlPoints);

    const Admin a = makeAdmin("alice");
    install(a);
    // The same query has two uses: without input it lists the identifiers of the administrators,
    // and with an identifier as input it returns that administrator's certificate.
    auto list = query(qx40cmds::XCP_ADMQ_DOMADMIN);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->CmdOutput, a.ski);
    auto one = query(qx40cmds::XCP_ADMQ_DOMADMIN, a.ski);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->CmdOutput, a.cert);
    EXPECT_EQ(last.kind, "query:admin");
}

TEST_F(Module, DeviceCertificatesEndWithRefusal96) {
    // Any bytes will do, because the module hands out its entries without reading them. The
    // different lengths and fill bytes show which entry was returned.
    module.oaChain = {Bytes(10, 0xA0), Bytes(12, 0xA1)};
    for (const int format : {1, 2}) {
        SCOPED_TRACE(format);
        module.oaFormat = format;
        for (std::uint32_t i = 0; i < 2; ++i) {
            auto c = query(qx40cmds::XCP_ADMQ_DEVICE_CERT, common::Uint32To4ByteSlice(i));
            ASSERT_TRUE(c) << c.error().text();
            EXPECT_EQ(c->CmdOutput, module.oaChain[i]);
        }
        // Index 2 is the first one past a chain of two. The refusal with 96 is how a client learns
        // that the chain has ended.
        auto end = query(qx40cmds::XCP_ADMQ_DEVICE_CERT, common::Uint32To4ByteSlice(2));
        ASSERT_FALSE(end);
        EXPECT_EQ(codesOf(end.error()).ret, 96);
        // Format 2 adds the reason code 60; format 1 gives none, which reads as -1.
        EXPECT_EQ(codesOf(end.error()).reason, format == 2 ? 60 : -1);
    }
    // A chain handed in by a fault replaces the module's own.
    const std::vector<Bytes> other = {Bytes(5, 0xEE)};
    // The fault holds only a pointer, so the chain must live as long as exchanges use it.
    fault.chain = &other;
    auto c = query(qx40cmds::XCP_ADMQ_DEVICE_CERT, common::Uint32To4ByteSlice(0));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->CmdOutput, other[0]);
}

TEST_F(Module, SignedCommandRefusals) {
    const Admin a = makeAdmin("alice"), b = makeAdmin("bob"), c = makeAdmin("carol");
    const Admin stranger = makeAdmin("mallory");
    install(a);
    install(b);
    // From here on a command needs two valid signatures. Cases that are not about signatures
    // therefore sign with both administrators, so that only the intended error is left.
    setThresholds(2, 2, {&a, &b});

    const auto plusOne = [](AdminBlk& blk) {
        // freshBlock has already advanced the counter by one, so this makes it two ahead.
        blk.TransactionCounter = qx40cmds::IncrementTransactionCounter(blk.TransactionCounter);
    };
    const Bytes thr = [] {
        // Asks for a signature threshold of 3 while two administrators are installed.
        return cat({common::Uint32To4ByteSlice(1), common::Uint32To4ByteSlice(3)});
    }();
    // One refusal: the command, who signs it, an optional change before signing, and the two
    // codes. A reason of -1 means that the module gives none.
    struct Case {
        const char* why;
        Id4 cmd;
        Bytes input;
        std::vector<const Admin*> signers;
        std::function<void(AdminBlk&)> tweak;
        std::int64_t ret, reason;
    };
    // A signer who signs twice counts once, so that case falls short like a single signature.
    // Removing one of two administrators would leave one under thresholds of 2. Zeroize needs only
    // one signature, so its refusal comes from the input. The certificate of carol stays free for
    // all login cases because none of them succeeds.
    const std::vector<Case> cases = {
        {"counter two ahead",
         qx40cmds::XCP_ADM_DOM_ADMIN_LOGIN,
         c.cert,
         {&a, &b},
         plusOne,
         163,
         -1},
        {"counter not advanced",
         qx40cmds::XCP_ADM_DOM_ADMIN_LOGIN,
         c.cert,
         {&a, &b},
         [](AdminBlk& blk) { blk.TransactionCounter = Bytes(8, 0); },
         163,
         -1},
        {"other domain identifier",
         qx40cmds::XCP_ADM_DOM_ADMIN_LOGIN,
         c.cert,
         {&a, &b},
         [](AdminBlk& blk) { blk.DomainID.back() ^= 1; },
         3,
         -1},
        {"other module identifier",
         qx40cmds::XCP_ADM_DOM_ADMIN_LOGIN,
         c.cert,
         {&a, &b},
         [](AdminBlk& blk) { blk.ModuleID.back() ^= 1; },
         7,
         -1},
        {"signer not installed",
         qx40cmds::XCP_ADM_DOM_ADMIN_LOGIN,
         c.cert,
         {&a, &stranger},
         {},
         257,
         -1},
        {"too few signatures", qx40cmds::XCP_ADM_DOM_ADMIN_LOGIN, c.cert, {&a}, {}, 208, -1},
        {"same signer twice", qx40cmds::XCP_ADM_DOM_ADMIN_LOGIN, c.cert, {&a, &a}, {}, 208, -1},
        {"already installed", qx40cmds::XCP_ADM_DOM_ADMIN_LOGIN, b.cert, {&a, &b}, {}, 256, 38},
        {"certificate with a byte too many",
         qx40cmds::XCP_ADM_DOM_ADMIN_LOGIN,
         cat({c.cert, {0x00}}),
         {&a, &b},
         {},
         32,
         -1},
        {"remove unknown administrator",
         qx40cmds::XCP_ADM_DOM_ADMIN_LOGOUT,
         c.ski,
         {&a, &b},
         {},
         32,
         32},
        {"remove below a threshold",
         qx40cmds::XCP_ADM_DOM_ADMIN_LOGOUT,
         b.ski,
         {&a, &b},
         {},
         209,
         66},
        {"signature threshold above administrators",
         qx40cmds::XCP_ADM_DOM_SET_ATTR,
         thr,
         {&a, &b},
         {},
         209,
         57},
        {"revocation threshold above administrators",
         qx40cmds::XCP_ADM_DOM_SET_ATTR,
         cat({common::Uint32To4ByteSlice(2), common::Uint32To4ByteSlice(3)}),
         {&a, &b},
         {},
         209,
         58},
        {"signature threshold 0",
         qx40cmds::XCP_ADM_DOM_SET_ATTR,
         cat({common::Uint32To4ByteSlice(1), common::Uint32To4ByteSlice(0)}),
         {&a, &b},
         {},
         209,
         76},
        {"revocation threshold 0",
         qx40cmds::XCP_ADM_DOM_SET_ATTR,
         cat({common::Uint32To4ByteSlice(2), common::Uint32To4ByteSlice(0)}),
         {&a, &b},
         {},
         209,
         77},
        {"commit of an empty register",
         qx40cmds::XCP_ADM_COMMIT_WK,
         Bytes(32, 0),
         {&a, &b},
         {},
         102,
         -1},
        {"zeroize with input", qx40cmds::XCP_ADM_DOM_ZEROIZE, {0x01}, {&a}, {}, 33, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        const Bytes counterBefore = module.domains[0].transactionCounter;
        auto r = command(k.cmd, k.input, k.signers, k.tweak);
        ASSERT_FALSE(r);
        EXPECT_EQ(codesOf(r.error()).ret, k.ret) << r.error().text();
        EXPECT_EQ(codesOf(r.error()).reason, k.reason);
        // Compares the code the module reports for itself with the one the client read out of the
        // response.
        EXPECT_EQ(last.returnCode, static_cast<std::uint32_t>(k.ret));
        // A refused command must not use up a counter value, or a client could not correct its
        // request and send it again.
        EXPECT_EQ(module.domains[0].transactionCounter, counterBefore);
    }
    // None of the refused logins and removals may have left a trace.
    EXPECT_EQ(module.domains[0].administrators.size(), 2u);
}

TEST_F(Module, BrokenSignaturesAreInvalidOrMalformed) {
    const Admin a = makeAdmin("alice");
    install(a);
    setThresholds(1, 1, {&a});
    const Admin c = makeAdmin("carol");

    // One block serves all cases below. This works because a refused request leaves the counter as
    // it was.
    AdminBlk blk = freshBlock(qx40cmds::XCP_ADM_DOM_ADMIN_LOGIN, c.cert);
    const Bytes der = qx40cmds::Encode(blk);
    const Bytes good = signerInfo(a, der);
    Bytes otherData = der;
    // One flipped bit gives data for which a signature is well-formed but does not fit the block
    // that is sent.
    otherData.back() ^= 1;
    const Bytes dom4(blk.DomainID.begin(), blk.DomainID.begin() + 4);
    // Puts the given signature bytes into the request unchanged; signedRequest would make proper
    // ones itself.
    const auto req = [&](const Bytes& sigs) {
        return qx40cmds::Encode(AdminReq{IdBytes(qx40cmds::FNID_ADMIN), dom4, der, sigs});
    };
    Bytes truncated(good.begin(), good.end() - 1);
    Bytes badVersion = good;
    // The position depends on the length form of the outer SEQUENCE. With 30 81 and one length
    // byte the header takes three bytes, so the version value after 02 01 is at 5; with 30 82 and
    // two length bytes it is at 6.
    badVersion[badVersion[1] == 0x81 ? 5 : 6] = 0x01;  // 02 01 03 -> 02 01 01
    // The codes separate two kinds of failure: 192 for a readable SignerInfo whose signature does
    // not verify, 193 for bytes that cannot be accepted as a SignerInfo.
    const struct {
        const char* why;
        Bytes sigs;
        std::int64_t ret;
    } cases[] = {
        {"signature over other bytes", signerInfo(a, otherData), 192},
        {"truncated SignerInfo", truncated, 193},
        {"version other than 3", badVersion, 193},
        {"garbage after the SignerInfo", cat({good, {0x00}}), 193},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        auto r = send(req(k.sigs));
        ASSERT_FALSE(r);
        EXPECT_EQ(codesOf(r.error()).ret, k.ret) << r.error().text();
    }
    // Has to come last, since it is accepted and uses up the counter value. It also shows that the
    // block itself was in order, so the refusals were due to the signatures.
    auto ok = send(req(good));
    EXPECT_TRUE(ok) << ok.error().text();
}

TEST_F(Module, ThresholdsGovernWhoMustSign) {
    const Admin a = makeAdmin("alice"), b = makeAdmin("bob"), c = makeAdmin("carol");
    // Imprint mode: administrators are installed without any signature.
    install(a);
    install(b);
    install(c);
    setThresholds(1, 2, {&a});
    // Three logins and one change of attributes were accepted, and each moved the counter by one.
    EXPECT_EQ(module.domains[0].transactionCounter, Bytes({0, 0, 0, 0, 0, 0, 0, 4}));

    // Removal counts against the revocation threshold, not the signature threshold.
    auto one = command(qx40cmds::XCP_ADM_DOM_ADMIN_LOGOUT, c.ski, {&a});
    ASSERT_FALSE(one);
    EXPECT_EQ(codesOf(one.error()).ret, 208);
    // Two administrators remain afterwards, which still meets the revocation threshold of 2.
    auto two = command(qx40cmds::XCP_ADM_DOM_ADMIN_LOGOUT, c.ski, {&a, &b});
    ASSERT_TRUE(two) << two.error().text();
    EXPECT_EQ(module.domains[0].administrators.size(), 2u);

    // Full domain.
    module.domains[0].maxAdministrators = 2;
    auto full = command(qx40cmds::XCP_ADM_DOM_ADMIN_LOGIN, c.cert, {&a});
    ASSERT_FALSE(full);
    EXPECT_EQ(codesOf(full.error()).ret, 261);

    // Zeroize needs one signature and returns the domain to imprint mode.
    ASSERT_TRUE(command(qx40cmds::XCP_ADM_DOM_ZEROIZE, {}, {&b}));
    EXPECT_TRUE(module.domains[0].administrators.empty());
    auto attrs = query(qx40cmds::XCP_ADMQ_DOM_ATTRS);
    ASSERT_TRUE(attrs);
    // Both thresholds are back at 0, reported as the pairs 1, 0 and 2, 0.
    EXPECT_EQ(Bytes(attrs->CmdOutput.begin(), attrs->CmdOutput.begin() + 16),
              cat({common::Uint32To4ByteSlice(1), common::Uint32To4ByteSlice(0),
                   common::Uint32To4ByteSlice(2), common::Uint32To4ByteSlice(0)}));
}

TEST_F(Module, EnvelopeRefusals) {
    const AdminBlk blk{IdBytes(qx40cmds::XCP_ADMQ_DOM_ATTRS),
                       qx40cmds::BuildAdminDomainIndex(kDomain),
                       {},
                       {},
                       {}};
    // The layers are put together by hand here, so that each case can spoil one of them and leave
    // the others intact.
    const Bytes payload = qx40cmds::Encode(AdminReq{IdBytes(qx40cmds::FNID_ADMIN),
                                                    common::Uint32To4ByteSlice(kDomain),
                                                    qx40cmds::Encode(blk),
                                                    {}});
    const std::string good = qx40cmds::NewXPNUMRequest(kModuleIndex, kDomain, payload);
    // The unchanged request has to pass, otherwise the refusals below would prove nothing.
    ASSERT_TRUE(answerTo(good));

    // Changes the CPRB and then forms the text around it. The leading number is worked out last
    // and counts everything behind it, with the first semicolon, so the text layer finds nothing
    // wrong and the refusal comes from the CPRB.
    const auto withCprb = [&](const std::function<void(Bytes&)>& f) {
        Bytes cprb = qx40cmds::NewCPRB(kDomain, payload);
        f(cprb);
        const std::string hex = sdk::HexUpper(cprb);
        const std::string rest = ";PCI request;XPNUM   ;3;        ;" + hex;
        return std::to_string(rest.size()) + rest;
    };
    const auto lower = [](std::string s) {
        for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    // Each case names the layer that has to refuse. Errors in the text fields stop at the service,
    // errors in the CPRB header at the CPRB, and errors in the record it carries at the
    // administrative layer. The misspelt field keeps its length, so the leading number still fits.
    const struct {
        const char* why;
        std::string text;
        const char* layer;
        std::uint32_t rc;
    } cases[] = {
        {"length one too many", "1" + good.substr(good.find(';')), "service", 27},
        {"field 1 misspelt", std::string(good).replace(good.find("PCI"), 3, "pci"), "service", 3},
        {"other module index", qx40cmds::NewXPNUMRequest(4, kDomain, payload), "service", 2},
        {"other domain index", qx40cmds::NewXPNUMRequest(kModuleIndex, 6, payload), "service", 5},
        {"flags byte", withCprb([](Bytes& c) { c[5] = 0x00; }), "cprb", 8},
        {"payload length", withCprb([](Bytes& c) { c[31] += 1; }), "cprb", 8},
        {"trailing byte after the record",
         qx40cmds::NewXPNUMRequest(kModuleIndex, kDomain, cat({payload, {0x00}})), "admin", 7},
        {"AdminReq naming another domain",
         qx40cmds::NewXPNUMRequest(kModuleIndex, kDomain,
                                   qx40cmds::Encode(AdminReq{IdBytes(qx40cmds::FNID_ADMIN),
                                                             common::Uint32To4ByteSlice(6),
                                                             qx40cmds::Encode(blk),
                                                             {}})),
         "admin", 3},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        const std::string rsp = exchange(k.text);
        EXPECT_EQ(last.layer, k.layer);
        EXPECT_EQ(last.returnCode, k.rc);
        // A refusal must never be taken for an administrative answer, yet the response itself has
        // to stay readable, as the next check shows.
        EXPECT_FALSE(qx40cmds::buildAdminRspBlk(rsp, publicKey, {}));
        auto parsed = qx40cmds::ParseResponse(rsp);
        ASSERT_TRUE(parsed) << parsed.error().text();  // a 156-character status record
    }
    // The CPRB travels in upper-case hex only.
    const std::size_t hexAt = good.rfind(';') + 1;
    // Only the hex part changes case. The text keeps its length and its other fields, so the case
    // of the digits is the sole cause of the refusal.
    exchange(good.substr(0, hexAt) + lower(good.substr(hexAt)));
    EXPECT_EQ(last.layer, "service");
    EXPECT_EQ(last.returnCode, 12u);
}

TEST_F(Module, ModuleFaultsReachTheClient) {
    // The query itself is valid; the fault makes the module answer with these codes instead of its
    // attributes.
    fault.moduleReturn = 80;
    fault.moduleReason = 46;
    auto forced = query(qx40cmds::XCP_ADMQ_DOM_ATTRS);
    ASSERT_FALSE(forced);
    EXPECT_EQ(codesOf(forced.error()).ret, 80);
    EXPECT_EQ(codesOf(forced.error()).reason, 46);

    // The fixture keeps a fault for all later exchanges, so it is reset before the next kind is
    // set. Otherwise the forced codes would still apply.
    fault = {};
    fault.badSignature = true;
    auto badSig = query(qx40cmds::XCP_ADMQ_DOM_ATTRS);
    ASSERT_FALSE(badSig);
    EXPECT_EQ(badSig.error().text(), "Invalid signature in xcpAdminRsp");

    fault = {};
    fault.cprbReturn = 12;
    fault.cprbReason = 7;
    auto cprb = query(qx40cmds::XCP_ADMQ_DOM_ATTRS);
    ASSERT_FALSE(cprb);
    EXPECT_NE(cprb.error().text().find("Error reported in QX40 CPRB."), std::string::npos);
    // This error arises in the envelope around the module's answer, so the module's own codes play
    // no part in it.
    EXPECT_EQ(last.layer, "cprb");
}

TEST_F(Module, StateSurvivesJsonRoundTrip) {
    const Admin a = makeAdmin("alice");
    install(a);
    setThresholds(1, 1, {&a});
    // Goes through text and back instead of passing the JSON object on, so whatever cannot be
    // written as text would be lost here as it would be in a file.
    auto back = sim::ModuleFromJson(nlohmann::json::parse(sim::ModuleToJson(module).dump()));
    ASSERT_TRUE(back) << back.error().text();
    // The public key kept by the fixture is not renewed, so later answers pass only if the
    // module's private key came back unchanged.
    module = std::move(*back);
    // Same key, same counter, same administrators: the next signed command goes through.
    auto r = command(qx40cmds::XCP_ADM_DOM_CONTROLPOINT_ADD, Bytes(16, 0), {&a});
    EXPECT_TRUE(r) << r.error().text();
    // A serial number that is a number and not a string has to be refused with an error.
    EXPECT_FALSE(sim::ModuleFromJson(nlohmann::json{{"serial", 5}}));
}

// ---- master key import ----

// How a test load's carrier departs from the one a client sends.
struct Carried {
    Bytes skiOverride = {};             // every part names this importer key instead
    std::vector<unsigned> places = {};  // the parts the carrier holds (from 1); empty: all
    // Changes part `index`'s block before it is signed.
    std::function<void(std::size_t index, AdminBlk& block)> tweak = {};
};

class MasterKeyImport : public Module {
  protected:
    void SetUp() override {
        // Has to run first: the login below needs the module and the public key it sets up.
        Module::SetUp();
        admin = makeAdmin("keeper");
        install(admin);
        // Ends imprint mode. From here on each command of this administrator needs one signature,
        // which the tests below supply.
        setThresholds(1, 1, {&admin});
    }

    // Generates the importer key and returns its public key and identifier.
    std::pair<sdk::EvpPkeyPtr, Bytes> importer() {
        auto r = command(qx40cmds::XCP_ADM_GEN_IMPORTER, Bytes(4, 0), {&admin});
        EXPECT_TRUE(r);
        if (!r) return {};
        // SEQUENCE { SEQUENCE { rsaEncryption, NULL }, BIT STRING { 00, RSA key } }:
        // the identifier is SHA-256 over the RSA key inside the BIT STRING.
        const Bytes& spki = r->CmdOutput;
        // The size is that of a 2048-bit RSA key in this form: 4 bytes of outer header, 15 for the
        // algorithm, 5 for the head of the BIT STRING and 270 for the RSA key.
        EXPECT_EQ(spki.size(), 294u);
        if (spki.size() != 294) return {};
        // The BIT STRING starts at 4 + 15 = 19. Its length 01 0F is 271, one byte for the unused
        // bits and 270 for the key, which therefore starts at 24.
        EXPECT_EQ(Bytes(spki.begin() + 19, spki.begin() + 24),
                  Bytes({0x03, 0x82, 0x01, 0x0F, 0x00}));
        // d2i_PUBKEY moves the pointer it is given past what it has read, so it gets one of its
        // own.
        const unsigned char* p = spki.data();
        sdk::EvpPkeyPtr pub{d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()))};
        EXPECT_TRUE(pub);
        const Bytes rsaKey(spki.begin() + 24, spki.end());
        Bytes ski(32);
        unsigned len = 0;
        EVP_Digest(rsaKey.data(), rsaKey.size(), ski.data(), &len, EVP_sha256(), nullptr);
        return {std::move(pub), ski};
    }

    Bytes encrypt(EVP_PKEY* pub, const Bytes& part) {
        sdk::EvpPkeyCtxPtr ctx{EVP_PKEY_CTX_new(pub, nullptr)};
        std::size_t len = 0;
        EXPECT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
        // The first call has no output buffer and only asks for the largest size needed. The
        // second one encrypts and sets the size really used, to which the buffer is then cut.
        EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), nullptr, &len, part.data(), part.size()), 1);
        Bytes out(len);
        EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), out.data(), &len, part.data(), part.size()), 1);
        out.resize(len);
        return out;
    }

    // Each part in its own signed AdminReq; the carrier is sent unsigned.
    sdk::Result<AdminRspBlk> load(const std::vector<Bytes>& parts, const Carried& how = {}) {
        auto [pub, ski] = importer();
        const AdminBlk base = freshBlock(qx40cmds::XCP_ADM_IMPORT_WK, {});
        std::vector<Bytes> requests;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            Bytes skiField =
                common::Asn1FormOctetString(how.skiOverride.empty() ? ski : how.skiOverride);
            skiField[0] = 0x80;
            const Bytes info = common::Asn1FormSequence(
                {{0x02, 0x01, 0x02},
                 skiField,
                 common::Asn1FormSequence(
                     {{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01},
                      {0x05, 0x00}}),
                 common::Asn1FormOctetString(encrypt(pub.get(), parts[i]))});
            AdminBlk blk = base;
            blk.CmdInput = info;
            if (how.tweak) how.tweak(i, blk);
            requests.push_back(signedRequest(blk, {&admin}));
        }
        std::vector<unsigned> places = how.places;
        if (places.empty()) {
            for (unsigned i = 1; i <= requests.size(); ++i) places.push_back(i);
        }
        AdminBlk carrier = base;
        for (const unsigned p : places) {
            carrier.CmdInput.insert(carrier.CmdInput.end(), requests[p - 1].begin(),
                                    requests[p - 1].end());
        }
        return send(signedRequest(carrier, {}));
    }

    Admin admin;
};

TEST_F(MasterKeyImport, PartsCombineIntoTheKeyTheClientExpects) {
    for (const std::size_t n : {2u, 3u}) {
        SCOPED_TRACE(n);
        std::vector<Bytes> parts;
        Bytes key(32, 0);
        for (std::size_t i = 0; i < n; ++i) {
            Bytes part(32);
            for (std::size_t j = 0; j < 32; ++j)
                part[j] = static_cast<std::uint8_t>(i * 37 + j * 11 + n);
            for (std::size_t j = 0; j < 32; ++j) key[j] ^= part[j];
            parts.push_back(part);
        }
        auto r = load(parts);
        ASSERT_TRUE(r) << r.error().text();
        const Bytes vp = patternOf(key);
        Bytes info = domainInfo();
        ASSERT_EQ(info.size(), 80u);
        EXPECT_EQ(Bytes(info.begin() + 36, info.begin() + 68), vp);
        EXPECT_EQ(info[71] & 0x0C, 0x04);  // new register full, not committed

        auto wrong = command(qx40cmds::XCP_ADM_COMMIT_WK, Bytes(32, 0xAB), {&admin});
        ASSERT_FALSE(wrong);
        EXPECT_EQ(codesOf(wrong.error()).ret, 101);
        EXPECT_EQ(codesOf(wrong.error()).reason, 48);
        ASSERT_TRUE(command(qx40cmds::XCP_ADM_COMMIT_WK, vp, {&admin}));
        EXPECT_EQ(domainInfo()[71] & 0x0C, 0x0C);
        ASSERT_TRUE(command(qx40cmds::XCP_ADM_FINALIZE_WK, vp, {&admin}));
        info = domainInfo();
        EXPECT_EQ(info[71] & 0x0E, 0x02);  // current valid, new empty
        EXPECT_EQ(Bytes(info.begin() + 4, info.begin() + 36), vp);
    }
}

TEST_F(MasterKeyImport, RefusesBadLoads) {
    auto single = load({Bytes(32, 1)});
    ASSERT_FALSE(single);
    EXPECT_EQ(codesOf(single.error()).ret, 80);
    EXPECT_EQ(codesOf(single.error()).reason, 81);

    auto otherKey = load({Bytes(32, 1), Bytes(32, 2)}, {.skiOverride = Bytes(32, 0x55)});
    ASSERT_FALSE(otherKey);
    EXPECT_EQ(codesOf(otherKey.error()).ret, 32);
    EXPECT_EQ(module.domains[0].newRegister.status, sim::kRegisterEmpty);
}

// The carrier is not signed, so whoever passes it on chooses which of the
// signed parts it holds: a part held twice cancels out of the key. A careful
// module refuses such a carrier; a careless one (the fault) combines it.
TEST_F(MasterKeyImport, ACarrierHoldingAPartTwiceIsRefusedUnlessTheModuleIsCareless) {
    const Bytes p1(32, 0x3c), p2(32, 0xa5), p3(32, 0x0f);
    const struct {
        const char* why;
        std::vector<Bytes> parts;
        std::vector<unsigned> places;
        Bytes keyIfCombined;
    } cases[] = {
        {"part 1 twice of two", {p1, p2}, {1, 1}, Bytes(32, 0)},
        {"part 2 twice of three", {p1, p2, p3}, {1, 2, 2}, p1},
        {"part 3 three times", {p1, p2, p3}, {3, 3, 3}, p3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fault.combineRepeatedParts = false;
        auto careful = load(c.parts, {.places = c.places});
        ASSERT_FALSE(careful);
        EXPECT_EQ(codesOf(careful.error()).ret, 209);
        EXPECT_EQ(module.domains[0].newRegister.status, sim::kRegisterEmpty);

        fault.combineRepeatedParts = true;
        auto careless = load(c.parts, {.places = c.places});
        ASSERT_TRUE(careless) << careless.error().text();
        const Bytes info = domainInfo();
        ASSERT_EQ(info.size(), 80u);
        EXPECT_EQ(Bytes(info.begin() + 36, info.begin() + 68), patternOf(c.keyIfCombined));
        module.domains[0].newRegister = sim::MasterKeyRegister{};
    }
}

// Every part must be bound to this load: the module's next counter (the
// carrier's own) and the importer key it generated last. A part left over
// from another load is refused, even beside parts that are bound.
TEST_F(MasterKeyImport, APartNotBoundToTheCarriersCounterAndImporterKeyIsRefused) {
    const struct {
        const char* why;
        std::function<void(AdminBlk&)> change;
        std::int64_t code;
    } cases[] = {
        {"another counter",
         [](AdminBlk& b) {
             b.TransactionCounter = qx40cmds::IncrementTransactionCounter(b.TransactionCounter);
         },
         163},
        {"another importer key",
         [](AdminBlk& b) {
             // The SKI's first byte: after the SEQUENCE's 4-byte header, the
             // version INTEGER (3 bytes) and the SKI's own 2-byte header.
             b.CmdInput[9] ^= 0x01;
         },
         32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto r = load({Bytes(32, 1), Bytes(32, 2)}, {.tweak = [&](std::size_t i, AdminBlk& b) {
                          if (i == 1) c.change(b);
                      }});
        ASSERT_FALSE(r);
        EXPECT_EQ(codesOf(r.error()).ret, c.code);
        EXPECT_EQ(module.domains[0].newRegister.status, sim::kRegisterEmpty);
    }
}

// A successful finalize, as a successful commit, proves the pattern it names:
// the module refuses one that is not its new register's.
TEST_F(MasterKeyImport, FinalizeRefusesAPatternThatIsNotTheNewRegisters) {
    const Bytes p1(32, 0x01), p2(32, 0x10);
    ASSERT_TRUE(load({p1, p2}));
    const Bytes vp = patternOf(Bytes(32, 0x11));
    ASSERT_TRUE(command(qx40cmds::XCP_ADM_COMMIT_WK, vp, {&admin}));
    auto wrong = command(qx40cmds::XCP_ADM_FINALIZE_WK, patternOf(Bytes(32, 0)), {&admin});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(codesOf(wrong.error()).ret, 101);
    EXPECT_EQ(codesOf(wrong.error()).reason, 48);
    EXPECT_EQ(module.domains[0].currentRegister.status, sim::kRegisterEmpty);
    ASSERT_TRUE(command(qx40cmds::XCP_ADM_FINALIZE_WK, vp, {&admin}));
    EXPECT_EQ(module.domains[0].currentRegister.vp, vp);
}

}  // namespace
