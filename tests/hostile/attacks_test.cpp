// A service turned against its client, played by cux-sim's attacker faults:
// signed answers replayed for other units and other requests, a command
// carried out and its answer dropped, and workstation records that would turn
// the checks off. Whole processes against a running cux-sim.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/simunits.h"

namespace {

using testing_support::BinaryPath;
using testing_support::Contains;
using testing_support::RunProcess;
using testing_support::SimUnits;

const std::string kSigningPrompt = "Enter the password for the signature key identified by:";
const std::string kPartPrompt = "Enter the password for key file";
const std::string kPart1 = "00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0";
const std::string kPart2 = "ffffffffffffffffffffffffffffffff00000000000000000000000000000001";

std::string notOurs(int unit) {
    return "The answer for crypto unit " + std::to_string(unit) +
           " does not belong to the request sent to it.";
}

// Sets a variable of this process (which the programs it starts inherit) for
// the length of a scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : m_name(name) { ::setenv(name, value, 1); }
    ~ScopedEnv() { ::unsetenv(m_name); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* m_name;
};

// One service instance with four crypto units: 1 and 2 on one crypto module
// (domains 0 and 1), 3 and 4 on another. Every unit has the administrator
// "alice" and signature thresholds of 1, and alice's key is selected.
class Hostile : public SimUnits {
  protected:
    void SetUp() override {
        const json topology = {
            {"modules", {{{"serial", "SIMH0001"}}, {{"serial", "SIMH0002"}}}},
            {"resource_groups",
             {{{"name", "default"},
               {"instances",
                {{{"id", "inst-h"},
                  {"units",
                   {{{"module", 0}}, {{"module", 0}}, {{"module", 1}}, {{"module", 1}}}}}}}}}}};
        testing_support::WriteFile(tmp.file("topology.json"), topology.dump());
        StartWorld({"--topology", tmp.file("topology.json")});
        ListAndSelect("1 2 3 4");
        alice = NewSigKey("alice");
        InstallAdmins({1, 2, 3, 4}, {{alice, "alice"}});
        SetThresholds({1, 2, 3, 4}, 1, 1);
        SelectKeys({alice});
    }

    // Two key parts, KEYNUM 1 and 2.
    void AddKeyParts() {
        for (const auto& [value, pw] :
             {std::pair{kPart1, "part-one-pw"}, {kPart2, "part-two-pw"}}) {
            auto r = cux({"mk-add", "--value"}, value + "\npart\n" + pw + "\n" + pw + "\n");
            ASSERT_TRUE(Contains(r.out, "OK")) << r.out << r.err;
        }
    }
    static std::string LoadAnswers() {
        return std::string("1 2\n") + kPassword + "\npart-one-pw\npart-two-pw\n";
    }

    static bool hasLine(const std::string& text, const std::string& line) {
        const auto lines = ShownLines(text);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // The HTP requests of the log since the last call, of one unit.
    std::vector<json> HtpRequestsOf(const std::vector<json>& requests, int num) {
        std::vector<json> out;
        const std::string hsm = Hsm(num);
        for (const json& r : requests) {
            if (r.value("route", "") == "htp" && r.value("hsm_id", "") == hsm) out.push_back(r);
        }
        return out;
    }

    std::string alice;
};

// Unit 1 (domain 0) is the attacker's, unit 2 (domain 1) the victim's, on one
// module. The importer key answer recorded from unit 1 verifies with the
// module key; taken for unit 2, the victim's key parts would be encrypted to
// a key whose private half domain 0 holds.
TEST_F(Hostile, TheLoadEncryptsNoPartToAnotherUnitsImporterKey) {
    AddKeyParts();
    Select({1});
    auto r = cux({"cryptounit-mk-load"}, LoadAnswers());
    ASSERT_TRUE(hasLine(r.out, "OK")) << r.out << r.err;  // recorded: unit 1's importer answer
    Fault({"--kind", "replay-other-unit", "--hsm", Hsm(2), "--request", "command:gen-importer"});
    Select({2});
    NewRequests();

    r = cux({"cryptounit-mk-load"}, LoadAnswers());
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_TRUE(Contains(r.err, "FAILED\n" + notOurs(2) + "\n")) << r.err;
    EXPECT_FALSE(hasLine(r.out, "OK")) << r.out;
    // The importer key was asked for with the signature key; no part was opened.
    EXPECT_TRUE(Contains(r.out, kSigningPrompt)) << r.out;
    EXPECT_FALSE(Contains(r.out, kPartPrompt)) << r.out;

    const auto sent = HtpRequestsOf(NewRequests(), 2);
    ASSERT_FALSE(sent.empty());
    // Nothing went to the unit after the replayed answer: no attribute query
    // for the import, and no import.
    EXPECT_EQ(sent.back().value("kind", ""), "command:gen-importer");
    EXPECT_EQ(sent.back().value("fault", ""), "replay-other-unit");
    EXPECT_TRUE(OfKind(sent, "command:import").empty());
    sim::World w = World();
    EXPECT_EQ(UnitState(w, Domains().at(1)).newRegister.status, sim::kRegisterEmpty);
}

// The zeroize never reaches the module; its "answer" is the unit's own signed
// attribute answer of a moment before (return code 0).
TEST_F(Hostile, AZeroizeAnsweredWithAnAttributeAnswerIsNoSuccess) {
    Select({1});
    Fault({"--kind", "replay-earlier", "--hsm", Hsm(1), "--request", "command:zeroize", "--replay",
           "query:attributes"});
    NewRequests();

    auto r = cux({"cryptounit-zeroize"}, "y\n" + std::string(kPassword) + "\n");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_TRUE(Contains(r.err, "FAILED\n" + notOurs(1) + "\n")) << r.err;
    EXPECT_FALSE(hasLine(r.out, "OK")) << r.out;
    EXPECT_FALSE(Contains(r.out, "have been zeroized")) << r.out;
    const auto zeroizes = OfKind(NewRequests(), "command:zeroize");
    ASSERT_EQ(zeroizes.size(), 1u);
    EXPECT_EQ(zeroizes[0].value("fault", ""), "replay-earlier");
    sim::World w = World();
    EXPECT_EQ(UnitState(w, Domains().at(0)).administrators.size(), 1u);
}

// The attribute answer a signed command is built from names the domain and
// counter the command will carry; another domain's answer stops the command
// before anything is signed or sent.
TEST_F(Hostile, AnAttributeAnswerOfAnotherDomainMeansNoSignedRequest) {
    Select({1});
    auto r = cux({"cryptounit-thrhlds"});  // recorded: unit 1's attribute answer
    ASSERT_TRUE(r.err.empty()) << r.err;
    Fault({"--kind", "replay-other-unit", "--hsm", Hsm(2), "--request", "query:attributes"});
    Select({2});
    NewRequests();

    r = cux({"cryptounit-thrhld-set"}, "1\n1\n" + std::string(kPassword) + "\n");
    EXPECT_TRUE(Contains(r.err, "FAILED\n" + notOurs(2) + "\n")) << r.err;
    EXPECT_FALSE(Contains(r.out, kSigningPrompt)) << r.out;
    const auto sent = HtpRequestsOf(NewRequests(), 2);
    ASSERT_FALSE(sent.empty());
    for (const json& s : sent) {
        EXPECT_FALSE(s.value("kind", "").starts_with("command:")) << s.dump();
    }
    EXPECT_EQ(sent.back().value("fault", ""), "replay-other-unit");
}

// The module carries the threshold set out and the connection then breaks
// before the answer: the command went out once (a resend would be refused for
// its counter and hide that the change took effect), and the user learns where
// to look.
TEST_F(Hostile, ACommandCarriedOutAndThenLostIsSentOnceWithAHint) {
    const std::string bob = NewSigKey("bob");
    InstallAdmins({1}, {{bob, "bob"}});
    Select({1});
    Fault({"--kind", "carry-then-drop", "--hsm", Hsm(1), "--request", "command:set-attributes",
           "--once"});
    NewRequests();

    auto r = cux({"cryptounit-thrhld-set"}, "2\n2\n" + std::string(kPassword) + "\n");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_TRUE(Contains(r.err, "FAILED\n")) << r.err;
    EXPECT_FALSE(hasLine(r.out, "OK")) << r.out;
    EXPECT_TRUE(hasLine(r.out,
                        "The crypto unit may have carried out the command before the connection "
                        "was lost.  Use 'nubira cux cryptounit-thrhlds' to see its state."))
        << r.out;
    const auto sets = OfKind(NewRequests(), "command:set-attributes");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].value("return_code", 1), 0);
    EXPECT_EQ(Attr(1, kSigThr), 2u);
    EXPECT_EQ(Attr(1, kRevThr), 2u);
}

// A location whose index cannot be read, among selected units on two modules:
// the display commands stop at once on the main thread, with the message on a
// line of its own, and ask nothing. Repeated, since a stop on a worker thread
// used to crash only now and then.
TEST_F(Hostile, ADamagedLocationStopsBeforeAnyQueryEveryTime) {
    const ScopedEnv parallel("CUX_MAX_PARALLEL", "8");
    const struct {
        const char* location;
        std::string message;
    } damaged[] = {
        {"[z].[h].[1].[x]", "Invalid domain index in location data: '[x]'\n"},
        {"[z].[h].[y].[1]", "Invalid crypto module index in Location entry: '[y]'\n"},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.location);
        json domains = Domains();
        domains.at(3)["location"] = d.location;
        testing_support::WriteFile(files() + "/DOMAINS", domains.dump());
        NewRequests();
        for (const char* command : {"cryptounit-thrhlds", "cryptounit-compare"}) {
            SCOPED_TRACE(command);
            for (int run = 0; run < 10; ++run) {
                auto r = cux({command});
                ASSERT_EQ(r.exitStatus, 2) << r.out << r.err;
                EXPECT_EQ(r.err, d.message);
                EXPECT_EQ(r.out, "");
            }
        }
        EXPECT_TRUE(NewRequests().empty());
    }
}

// "not available" once stood for "no key yet" and turned every check off. In
// the workstation's files it is damage: the command fails before it sends
// anything, even when the module's answers would not verify.
TEST_F(Hostile, NotAvailableAsAModuleKeyIsADamagedFile) {
    Fault({"--kind", "bad-module-signature"});
    json domains = Domains();
    domains.at(0)["public_key"] = "not available";
    testing_support::WriteFile(files() + "/DOMAINS", domains.dump());
    Select({1});
    NewRequests();

    auto r = cux({"cryptounit-thrhlds"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_TRUE(Contains(r.err, "FAILED\nError unmarshaling DOMAINS file.\n")) << r.err;
    EXPECT_TRUE(hasLine(r.out,
                        "The crypto module public key of crypto unit 1 is not a valid P-521 "
                        "point."))
        << r.out;
    EXPECT_FALSE(Contains(r.out, "SIGNATURE THRESHOLD")) << r.out;
    EXPECT_TRUE(NewRequests().empty());

    // The listing's own cache: a module whose key reads "not available" there.
    json modules = json::parse(testing_support::ReadFile(files() + "/CRYPTOMODULES"));
    modules.at(0)["public_key"] = "not available";
    testing_support::WriteFile(files() + "/CRYPTOMODULES", modules.dump());
    r = cux({"cryptounits"});
    EXPECT_TRUE(Contains(r.err, "FAILED\nError unmarshaling CRYPTOMODULES file.\n")) << r.err;
    EXPECT_TRUE(Contains(r.out, "is not a valid P-521 point.")) << r.out;
}

}  // namespace
