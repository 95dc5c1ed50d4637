// Chain verification of both OA certificate layouts against chains signed up to
// the simulator's committed roots, which the test build trusts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "lib/oacert_builder.h"
#include "qx40cmds/verifyCertificate.h"
#include "qx40cmds/verifyOA2Certificate.h"
#include "support/testing.h"

using qx40cmds::OA2CertificateX;
using qx40cmds::OACertificateX;

namespace {

const sim::RootKeys& roots() {
    static const sim::RootKeys keys = [] {
        auto r = sim::LoadRootKeys(
            testing_support::SourcePath("sim/roots/simulation-only-root-keys.pem"));
        if (!r) ADD_FAILURE() << r.error().text();
        return r ? *r : sim::RootKeys{};
    }();
    return keys;
}

// A module that serves `chain` and refuses any index past it the way a module
// marks the end of its chain. Counts the queries.
struct Module {
    std::vector<sdk::Bytes> chain;
    sdk::VerbCodes endCodes{96, 60};
    int queries = 0;

    qx40cmds::DeviceCertificateFetcher fetcher() {
        return [this](std::uint32_t i) -> sdk::Result<sdk::Bytes> {
            ++queries;
            if (i < chain.size()) return chain[i];
            return sdk::Error("Query device certificate failed, return code " +
                                  std::to_string(endCodes.returnCode) + ", reason code " +
                                  std::to_string(endCodes.reasonCode) + ".",
                              endCodes);
        };
    }
};

std::vector<sdk::Bytes> chainOf(const sim::ChainSpec& spec) {
    auto key = sim::GenerateP521Key();
    EXPECT_TRUE(key);
    auto chain = sim::BuildOAChain(spec, key->get(), roots());
    EXPECT_TRUE(chain) << chain.error().text();
    return chain ? *chain : std::vector<sdk::Bytes>{};
}

// Parses index 0 with the parser of its layout and walks the chain; "" on success.
std::string verify(Module& m) {
    if (!m.chain.empty() && m.chain[0][0] == qx40cmds::OA2_CERTIFICATE_MAGIC) {
        OA2CertificateX c;
        if (sdk::Status st = c.Init(m.chain[0]); !st) return st.error().text();
        const sdk::Status st = qx40cmds::VerifyOA2Certificate(m.fetcher(), 0, c);
        return st ? "" : st.error().text();
    }
    OACertificateX c;
    if (sdk::Status st = c.Init(m.chain[0]); !st) return st.error().text();
    const sdk::Status st = qx40cmds::VerifyCertificate(m.fetcher(), 0, c);
    return st ? "" : st.error().text();
}

sim::ChainSpec spec(sim::OaFormat format, unsigned length,
                    sim::ChainFault fault = sim::ChainFault::None, unsigned faultIndex = 0) {
    sim::ChainSpec s;
    s.format = format;
    s.length = length;
    s.fault = fault;
    s.faultIndex = faultIndex;
    return s;
}

void put32(sdk::Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

constexpr auto First = sim::OaFormat::First;
constexpr auto Second = sim::OaFormat::Second;

}  // namespace

TEST(OATrustAnchors, BuildTrustsTheCommittedSimulatorRoots) {
    auto json = sim::TrustAnchorsJson(roots());
    ASSERT_TRUE(json) << json.error().text();
    const auto committed = nlohmann::json::parse(testing_support::ReadFile(
        testing_support::SourcePath("config/simulator-trust-anchors.json")));
    EXPECT_EQ(nlohmann::json::parse(*json), committed);

    const qx40cmds::TrustAnchors built = qx40cmds::BuiltInTrustAnchors();
    EXPECT_EQ(sdk::HexLower(built.OA1RootX), committed["oa1_root"]["x"]);
    EXPECT_EQ(sdk::HexLower(built.OA1RootY), committed["oa1_root"]["y"]);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sdk::HexLower(built.OA2Roots[i].SKI), committed["oa2_roots"][i]["ski"]);
        EXPECT_EQ(sdk::HexLower(built.OA2Roots[i].X), committed["oa2_roots"][i]["x"]);
        EXPECT_EQ(sdk::HexLower(built.OA2Roots[i].Y), committed["oa2_roots"][i]["y"]);
    }
}

TEST(OAChain, VerifiesToEachRootWithOneQueryPerCertificate) {
    const struct {
        const char* why;
        sim::ChainSpec spec;
    } cases[] = {
        {"first layout, module signed by the root", spec(First, 1)},
        {"first layout, three certificates", spec(First, 3)},
        {"second layout, root 1", spec(Second, 3)},
        {"second layout, root 2, no auxiliary data, OA info",
         [] {
             auto s = spec(Second, 2);
             s.oa2Root = 1;
             s.auxData = false;
             s.oaInfoLen = 20;
             return s;
         }()},
        {"second layout, root 2, single certificate",
         [] {
             auto s = spec(Second, 1);
             s.oa2Root = 1;
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Module m{chainOf(c.spec)};
        EXPECT_EQ(verify(m), "");
        EXPECT_EQ(m.queries, static_cast<int>(c.spec.length));
    }
}

TEST(OAChain, ChainFaultsFailWithTheirMessages) {
    const std::string badSig = "Invalid signature in OA certificate";
    const std::string selfSigned = "Self-signed OA certificates are not allowed";
    const std::string curve = "Unsupported ECC curve type or size in OA certificate";
    using F = sim::ChainFault;
    const struct {
        const char* why;
        sim::ChainSpec spec;
        std::string want;
        int queries;
    } cases[] = {
        {"first: bad signature on the module's certificate", spec(First, 3, F::BadSignature, 0),
         badSig, 1},
        {"first: bad signature on the root-signed one", spec(First, 3, F::BadSignature, 2), badSig,
         3},
        {"first: unknown root", spec(First, 2, F::UnknownRoot), badSig, 2},
        {"first: self-signed module certificate, no query", spec(First, 3, F::SelfSigned, 0),
         selfSigned, 0},
        {"first: self-signed intermediate", spec(First, 3, F::SelfSigned, 1), selfSigned, 1},
        {"first: RSA module key", spec(First, 2, F::RsaKey, 0),
         "The plug-in does not support OA certificates with an RSA public key", 0},
        {"first: RSA parent key", spec(First, 2, F::RsaKey, 1), curve, 1},
        {"first: parent curve of 384 bits", spec(First, 3, F::CurveSize, 2), curve, 2},
        {"second: bad signature", spec(Second, 3, F::BadSignature, 1), badSig, 2},
        {"second: unknown root", spec(Second, 2, F::UnknownRoot),
         "Unrecognized Orvan root key in OA certificate chain.", 2},
        {"second: self-signed module certificate, no query", spec(Second, 2, F::SelfSigned, 0),
         selfSigned, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Module m{chainOf(c.spec)};
        EXPECT_EQ(verify(m), c.want);
        EXPECT_EQ(m.queries, c.queries);
    }
}

TEST(OAChain, CertificateLevelRefusalsOfTheFirstLayout) {
    const std::vector<sdk::Bytes> good = chainOf(spec(First, 2));
    const std::size_t body = 52;  // the builder's body offset
    const struct {
        const char* why;
        std::size_t field;
        std::uint32_t value;
        std::string want;
    } cases[] = {
        {"data type 2, whatever the key", 4, 2, "Invalid OA certificate"},
        {"key type 3", body + 4, 3, "Unrecognized OA certificate key type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Module m{good};
        put32(m.chain[0], c.field, c.value);
        EXPECT_EQ(verify(m), c.want);
        EXPECT_EQ(m.queries, 0);
    }
}

// The end-of-chain refusal ends the walk only where the certificate says the root
// signed it (or, second layout, with reason 60); otherwise it is the answer.
TEST(OAChain, RefusalsThatDoNotEndTheChainAreReturnedUnchanged) {
    const std::size_t cko = 52 + 52;  // BodyCkoName inside the builder's first layout
    const struct {
        const char* why;
        sim::ChainSpec spec;
        unsigned served;
        sdk::VerbCodes codes;
        std::size_t patchAt;  // a byte to clear in certificate 0, or 0
    } cases[] = {
        // (The builder names the root key with index 0, so the parent name's index
        // is changed too, or the certificate would name itself as its signer.)
        {"first: 96 for a certificate not signed by the root", spec(First, 2), 1, {96, 60}, 0},
        {"first: 96 with the root's name type but index 0", spec(First, 1), 1, {96, 0}, cko + 7},
        {"first: another return code", spec(First, 1), 1, {97, 0}, 0},
        {"second: 96 with reason 61", spec(Second, 1), 1, {96, 61}, 0},
        {"second: another return code", spec(Second, 2), 1, {8, 60}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Module m{chainOf(c.spec), c.codes};
        m.chain.resize(c.served);
        if (c.patchAt != 0) {
            m.chain[0][c.patchAt] = 0;
            m.chain[0][c.patchAt + 12] = 7;  // the same byte of BodyParentName
        }
        EXPECT_EQ(verify(m), "Query device certificate failed, return code " +
                                 std::to_string(c.codes.returnCode) + ", reason code " +
                                 std::to_string(c.codes.reasonCode) + ".");
    }

    // An error without module codes (a transport failure) is returned as it is.
    for (const auto format : {First, Second}) {
        Module m{chainOf(spec(format, 2))};
        auto served = m.chain;
        const auto fetch = [&](std::uint32_t i) -> sdk::Result<sdk::Bytes> {
            if (i == 0) return served[0];
            return sdk::Error("The service could not be reached.");
        };
        sdk::Status st;
        if (format == First) {
            OACertificateX c;
            ASSERT_TRUE(c.Init(served[0]));
            st = qx40cmds::VerifyCertificate(fetch, 0, c);
        } else {
            OA2CertificateX c;
            ASSERT_TRUE(c.Init(served[0]));
            st = qx40cmds::VerifyOA2Certificate(fetch, 0, c);
        }
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), "The service could not be reached.");
    }
}

TEST(OAChain, ParentsThatDoNotFitFail) {
    // A parent from another module's chain does not name the child's signer.
    Module wrong{chainOf(spec(Second, 2))};
    wrong.chain[1] = chainOf(spec(Second, 2))[1];
    EXPECT_EQ(verify(wrong), "Incorrect parent certificate fetched in OA certificate chain.");

    // A parent that does not parse fails with the parser's own message.
    for (const auto format : {First, Second}) {
        Module cut{chainOf(spec(format, 2))};
        cut.chain[1].resize(20);
        EXPECT_EQ(verify(cut), std::string(format == First ? "OACertificateX" : "OA2CertificateX") +
                                   " data length too short, length = 20, processing header.");
    }
}

// The signature covers the body exactly: any changed body byte breaks the link
// (or the parse), while bytes outside it that no check reads do not matter.
TEST(OAChain, OnlyTheBodyIsSigned) {
    for (const auto format : {First, Second}) {
        SCOPED_TRACE(format == First ? "first layout" : "second layout");
        const std::vector<sdk::Bytes> good = chainOf(spec(format, 1));
        std::size_t bodyBegin = 0, bodyEnd = 0;
        std::vector<std::size_t> unread;
        if (format == First) {
            OACertificateX c;
            ASSERT_TRUE(c.Init(good[0]));
            bodyBegin = 8 + c.HeaderVDataOffset;
            bodyEnd = bodyBegin + c.HeaderVDataLen;
            const std::size_t sig = 16 + c.HeaderVSigOffset;
            for (std::size_t i = 0; i < 8; ++i)
                unread.push_back(sig + i);                              // the signature's header
            for (std::size_t i = 28; i < 36; ++i) unread.push_back(i);  // HeaderCkoName
        } else {
            OA2CertificateX c;
            ASSERT_TRUE(c.Init(good[0]));
            bodyEnd = c.Body.size();
            // The signer info's encoding bytes, its SKI and its pad byte.
            for (std::size_t i = 0; i < 73; ++i) unread.push_back(bodyEnd + i);
            for (std::size_t i = 139; i < 141; ++i) unread.push_back(bodyEnd + i);
            unread.push_back(bodyEnd + 207);
        }
        for (std::size_t at = bodyBegin; at < bodyEnd; ++at) {
            Module m{good};
            m.chain[0][at] ^= 0x01;
            EXPECT_NE(verify(m), "") << "byte " << at;
        }
        for (const std::size_t at : unread) {
            Module m{good};
            m.chain[0][at] ^= 0x5a;
            EXPECT_EQ(verify(m), "") << "byte " << at;
        }
    }
}

// A service can invent parents for ever; the walk stops after 16 certificates,
// having asked for no more than that.
TEST(OAChain, ChainsLongerThanTheBoundAreRefusedWithoutWalkingOn) {
    const struct {
        const char* why;
        sim::OaFormat format;
        unsigned length;
        bool accepted;
    } cases[] = {
        {"first layout, 16 certificates", First, 16, true},
        {"first layout, 17 certificates", First, 17, false},
        {"second layout, 16 certificates", Second, 16, true},
        {"second layout, 17 certificates", Second, 17, false},
        {"second layout, 40 certificates", Second, 40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Module m{chainOf(spec(c.format, c.length))};
        ASSERT_EQ(m.chain.size(), c.length);
        EXPECT_EQ(verify(m), c.accepted ? "" : qx40cmds::kOAChainTooLong);
        // Parents 1 to 15, then the end-of-chain refusal or the 17th certificate.
        EXPECT_EQ(m.queries, 16);
    }
}
