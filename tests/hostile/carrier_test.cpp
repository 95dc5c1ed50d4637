// A service that rewrites what no crypto module signs, played by cux-sim's
// faults: the carrier of a master key load (each key part inside it is signed,
// the carrier is not), passed on with a part repeated or dropped, and the
// domain-information answer, which reports register states and patterns of
// the service's choosing. Whole processes against a running cux-sim; every
// pattern the tests expect is computed here with OpenSSL alone.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "support/simunits.h"

namespace {

using testing_support::BinaryPath;
using testing_support::Contains;
using testing_support::RunProcess;
using testing_support::SimUnits;

const std::string kSigningPrompt = "Enter the password for the signature key identified by:";
// KEYNUM 1 to 3, in 1.mkpart to 3.mkpart.
const std::array<std::string, 3> kParts = {
    "00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0",
    "a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5123456789abcdef0fedcba9876543210",
    "ffffffffffffffffffffffffffffffff00000000000000000000000000000001"};
const std::array<std::string, 3> kPartPasswords = {"part-one-pw", "part-two-pw", "part-three-pw"};

std::string hex(const std::vector<unsigned char>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

// The pattern a module reports for the key made of the parts at `places`
// (from 1; a place may repeat): the parts XORed, SHA-256 over 01 || key.
std::string patternOf(const std::vector<int>& places) {
    std::vector<unsigned char> input(33, 0);
    input[0] = 0x01;
    for (const int p : places) {
        const std::string& h = kParts[static_cast<std::size_t>(p - 1)];
        for (std::size_t i = 0; i < 32; ++i) {
            input[i + 1] ^= static_cast<unsigned char>(std::stoul(h.substr(2 * i, 2), nullptr, 16));
        }
    }
    std::vector<unsigned char> digest(32);
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(input.data(), input.size(), digest.data(), &len, EVP_sha256(), nullptr),
              1);
    return hex(digest);
}
const std::string kZeroKeyPattern = patternOf({});

std::string notTheCombination(int unit, const std::string& of) {
    return "Crypto unit " + std::to_string(unit) +
           " does not hold the combination of the parts sent: its new master key register "
           "reports the verification pattern of " +
           of + ".";
}

// One service instance with two crypto units on two crypto modules, each with
// the administrator "alice" and signature thresholds of 1, alice's key
// selected, and three key parts on the workstation.
class Carrier : public SimUnits {
  protected:
    void SetUp() override {
        StartWorld({"--modules", "2", "--units-per-module", "1"});
        ListAndSelect("1 2");
        alice = NewSigKey("alice");
        InstallAdmins({1, 2}, {{alice, "alice"}});
        SetThresholds({1, 2}, 1, 1);
        SelectKeys({alice});
        for (std::size_t i = 0; i < kParts.size(); ++i) {
            const std::string& pw = kPartPasswords[i];
            auto r = cux({"mk-add", "--value"}, kParts[i] + "\npart " + std::to_string(i + 1) +
                                                    "\n" + pw + "\n" + pw + "\n");
            ASSERT_TRUE(Contains(r.out, "OK")) << r.out << r.err;
        }
        Select({1});
        NewRequests();
    }

    // The load's answers: KEYNUMs, the signature key's password, each part's.
    static std::string LoadAnswers(const std::vector<int>& keynums) {
        std::string numbers, passwords;
        for (const int k : keynums) {
            numbers += (numbers.empty() ? "" : " ") + std::to_string(k);
            passwords += kPartPasswords[static_cast<std::size_t>(k - 1)] + "\n";
        }
        return numbers + "\n" + kPassword + "\n" + passwords;
    }

    // Sets unit 1's new register as the simulated module holds it.
    void SetNewRegister(std::uint8_t status, const std::string& vpHex) {
        const json entry = Domains().at(0);
        EditWorld([&](sim::World& w) {
            auto vp = sdk::HexDecode(vpHex);
            ASSERT_TRUE(vp);
            UnitState(w, entry).newRegister = sim::MasterKeyRegister{status, *vp};
        });
    }
    sim::MasterKeyRegister NewRegister() {
        sim::World w = World();
        return UnitState(w, Domains().at(0)).newRegister;
    }
    sim::MasterKeyRegister CurrentRegister() {
        sim::World w = World();
        return UnitState(w, Domains().at(0)).currentRegister;
    }

    std::string alice;
};

// A careful module refuses the carrier that holds a part twice, with its own
// code; the service may still send it, so cux reports the refusal and no
// register is loaded.
TEST_F(Carrier, ACarrierHoldingAPartTwiceIsRefusedByTheModule) {
    Fault({"--kind", "carrier-parts", "--hsm", Hsm(1), "--parts", "1,1"});
    auto r = cux({"cryptounit-mk-load"}, LoadAnswers({1, 2}));
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_TRUE(Contains(r.err,
                         "FAILED\nError reported by QX40 crypto module.\nReturn code: 209\n"
                         "Reason code: \nError message: Inconsistent template."))
        << r.err;
    EXPECT_FALSE(Contains(r.out, "OK\n")) << r.out;
    const auto imports = OfKind(NewRequests(), "command:import");
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(imports[0].value("fault", ""), "carrier-parts");
    EXPECT_EQ(imports[0].value("signatures", 0), 2);  // part 1's signature, twice
    EXPECT_EQ(imports[0].value("return_code", 0), 209);
    EXPECT_EQ(NewRegister().status, sim::kRegisterEmpty);
}

// Behind a careless module the repeat goes through: the register holds the
// all-zero key or a single part. cux refuses what the load reports, and the
// commit and set immediate that follow refuse to sign that pattern: no such
// request reaches the module.
TEST_F(Carrier, APatternARepeatedPartLeavesIsRefusedByTheLoadAndNeverSigned) {
    const struct {
        const char* why;
        std::vector<int> keynums;
        std::string carried;
        std::vector<int> combined;  // the places the module combined
        std::string of;
    } cases[] = {
        {"part 1 twice of two", {1, 2}, "1,1", {1, 1}, "the all-zero key"},
        {"part 2 twice of three", {1, 2, 3}, "1,2,2", {1, 2, 2}, "the key part of 1.mkpart alone"},
        {"part 2 twice, KEYNUMs in another order",
         {3, 1, 2},
         "3,3,1",
         {2, 2, 3},
         "the key part of 3.mkpart alone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ClearFaults();
        SetNewRegister(sim::kRegisterEmpty, std::string(64, '0'));
        Fault({"--kind", "careless-import", "--hsm", Hsm(1)});
        Fault({"--kind", "carrier-parts", "--hsm", Hsm(1), "--parts", c.carried});
        NewRequests();

        auto r = cux({"cryptounit-mk-load"}, LoadAnswers(c.keynums));
        EXPECT_EQ(r.err, "FAILED\n" + notTheCombination(1, c.of) + "\n\n") << r.out;
        EXPECT_TRUE(Contains(r.out,
                             "A key part was sent more than once on the way to the crypto unit, "
                             "or parts were left out.  Nothing has been committed.  Clear its new "
                             "master key register with 'nubira cux cryptounit-mk-clrnew' and load "
                             "the key parts again.\n"))
            << r.out;
        EXPECT_FALSE(Contains(r.out, "OK\n")) << r.out;
        EXPECT_FALSE(Contains(r.out, "reports the verification pattern")) << r.out;
        // What the module did combine, as the oracle has it.
        EXPECT_EQ(NewRegister().status, sim::kNewFullUncommitted);
        EXPECT_EQ(sdk::HexLower(NewRegister().vp), patternOf(c.combined));
        ASSERT_EQ(OfKind(NewRequests(), "command:import").size(), 1u);

        r = cux({"cryptounit-mk-commit"});
        EXPECT_EQ(r.err, "FAILED\n" + notTheCombination(1, c.of) + "\n\n") << r.out;
        EXPECT_TRUE(Contains(r.out,
                             "Nothing was signed for it.  Clear its new master key "
                             "register with 'nubira cux cryptounit-mk-clrnew' and load "
                             "the key parts again.\n"))
            << r.out;
        EXPECT_FALSE(Contains(r.out, kSigningPrompt)) << r.out;
        EXPECT_TRUE(OfKind(NewRequests(), "command:commit").empty());
        EXPECT_EQ(NewRegister().status, sim::kNewFullUncommitted);

        // Committed by other means, it is still not made current.
        SetNewRegister(sim::kNewFullCommitted, patternOf(c.combined));
        NewRequests();
        r = cux({"cryptounit-mk-setimm"}, "y\n");
        EXPECT_EQ(r.err, "FAILED\n" + notTheCombination(1, c.of) + "\n\n") << r.out;
        EXPECT_FALSE(Contains(r.out, kSigningPrompt)) << r.out;
        EXPECT_TRUE(OfKind(NewRequests(), "command:finalize").empty());
        EXPECT_EQ(CurrentRegister().status, sim::kRegisterEmpty);
    }
}

// What this workstation cannot see: one part of three left out makes a key of
// two parts, which no single part's pattern and not the all-zero key's is.
// The load goes through and shows the pattern the unit reports, which is not
// the one the ceremony rehearsed with all three parts: comparing them is what
// catches it.
TEST_F(Carrier, ADroppedPartOfThreeIsLoadedAndItsPatternDiffersFromTheRehearsedOne) {
    Select({1, 2});
    Fault({"--kind", "carrier-parts", "--hsm", Hsm(2), "--parts", "1,3"});
    auto r = cux({"cryptounit-mk-load"}, LoadAnswers({1, 2, 3}));
    ASSERT_EQ(r.err, "") << r.out;
    const std::string rehearsed = patternOf({1, 2, 3});
    EXPECT_TRUE(Contains(r.out, "\nCrypto unit 1 reports the verification pattern " + rehearsed +
                                    " for its new master key register.\n"))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "\nCrypto unit 2 reports the verification pattern " +
                                    patternOf({1, 3}) + " for its new master key register.\n"))
        << r.out;
    EXPECT_NE(patternOf({1, 3}), rehearsed);
    EXPECT_TRUE(Contains(r.out,
                         "compare each crypto unit's verification pattern with one "
                         "obtained independently"))
        << r.out;
    const auto imports = OfKind(NewRequests(), "command:import");
    ASSERT_EQ(imports.size(), 2u);
    EXPECT_EQ(imports[1].value("signatures", 0), 2);
}

// The register states and patterns the service reports are its own choice.
// A pattern a repeated part would leave is refused before anything is signed;
// any other reaches the module inside the signed command, which the module
// refuses unless its register holds exactly that pattern. So no forged answer
// makes a commit or a set immediate sign a forbidden pattern or act on one.
TEST_F(Carrier, ForgedRegistersCannotMakeACommitOrSetImmediateSignAForbiddenPattern) {
    const std::string innocent = patternOf({1, 2, 3});
    const struct {
        const char* why;
        bool setImmediate;
        std::string forgedVp;  // empty: no forgery, the module's own answer
        bool sent;             // the signed command reached the module (and was refused)
        std::string of;
    } cases[] = {
        {"commit, the true zero pattern", false, "", false, "the all-zero key"},
        {"commit, a part's pattern shown", false, patternOf({2}), false,
         "the key part of 2.mkpart alone"},
        {"commit, an innocent pattern shown", false, innocent, true, ""},
        {"set immediate, the true zero pattern", true, "", false, "the all-zero key"},
        {"set immediate, an innocent pattern shown", true, innocent, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ClearFaults();
        // What the module truly holds: the all-zero key, ready for the command.
        const std::uint8_t status =
            c.setImmediate ? sim::kNewFullCommitted : sim::kNewFullUncommitted;
        SetNewRegister(status, kZeroKeyPattern);
        if (!c.forgedVp.empty()) {
            Fault({"--kind", "domain-info", "--hsm", Hsm(1), "--new-status", std::to_string(status),
                   "--new-vp", c.forgedVp});
        }
        NewRequests();

        auto r = c.setImmediate
                     ? cux({"cryptounit-mk-setimm"}, "y\n" + std::string(kPassword) + "\n")
                     : cux({"cryptounit-mk-commit"}, std::string(kPassword) + "\n");
        EXPECT_FALSE(Contains(r.out, "OK\n")) << r.out;
        const auto sent =
            OfKind(NewRequests(), c.setImmediate ? "command:finalize" : "command:commit");
        if (c.sent) {
            // Signed with the pattern shown, and refused for it.
            EXPECT_TRUE(Contains(r.err, "Return code: 101\nReason code: 48\n")) << r.err;
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].value("return_code", 0), 101);
        } else {
            EXPECT_EQ(r.err, "FAILED\n" + notTheCombination(1, c.of) + "\n\n") << r.out;
            EXPECT_FALSE(Contains(r.out, kSigningPrompt)) << r.out;
            EXPECT_TRUE(sent.empty());
        }
        EXPECT_EQ(NewRegister().status, status);
        EXPECT_EQ(CurrentRegister().status, sim::kRegisterEmpty);
    }
}

}  // namespace
