// Recorded answers played back as present ones, and unsigned words taken for
// the module's, by cux-sim's attacker faults: a stale attribute answer and a
// command answered with another command's signed answer of the expected
// counter, a whole step answered from the record, an unsigned short refusal
// with a chosen code, and one domain listed twice. Whole processes against a
// running cux-sim.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/simunits.h"

namespace {

using testing_support::BinaryPath;
using testing_support::Contains;
using testing_support::RunProcess;
using testing_support::SimUnits;

const std::string kPart1 = "00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0";
const std::string kPart2 = "ffffffffffffffffffffffffffffffff00000000000000000000000000000001";

std::string notOurs(int unit) {
    return "The answer for crypto unit " + std::to_string(unit) +
           " does not belong to the request sent to it.";
}

// The refusal of an answer older than what the workstation has seen, counters
// in decimal.
std::string older(int unit, const std::string& serial, int domain, std::uint64_t shown,
                  std::uint64_t seen) {
    return "The answer for crypto unit " + std::to_string(unit) + " (serial number " + serial +
           ", domain " + std::to_string(domain) + ") shows transaction counter " +
           std::to_string(shown) + ", lower than the " + std::to_string(seen) +
           " this workstation has already seen from that unit, so it is an old answer replayed "
           "by the service unless the crypto module restarted its counter; do not go on with "
           "this unit, and only once its operator confirms such a restart remove the unit's "
           "entry from COUNTERS in the workstation folder.";
}

std::uint64_t number(const sdk::Bytes& bigEndian) {
    std::uint64_t n = 0;
    for (const std::uint8_t b : bigEndian) n = n << 8 | b;
    return n;
}

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { ::unsetenv(m_name); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* m_name;
};

// One service instance, one crypto module (serial SIMR0001) with two units,
// domains 0 and 1. Both have the administrator "alice" and thresholds of 1,
// and alice's key is selected.
class Replays : public SimUnits {
  protected:
    void SetUp() override {
        const json topology = {
            {"modules", {{{"serial", "SIMR0001"}}}},
            {"resource_groups",
             {{{"name", "default"},
               {"instances",
                {{{"id", "inst-r"}, {"units", {{{"module", 0}}, {{"module", 0}}}}}}}}}}};
        testing_support::WriteFile(tmp.file("topology.json"), topology.dump());
        StartWorld({"--topology", tmp.file("topology.json")});
        ListAndSelect("1 2");
        alice = NewSigKey("alice");
        InstallAdmins({1, 2}, {{alice, "alice"}});
        SetThresholds({1, 2}, 1, 1);
        SelectKeys({alice});
    }

    static bool hasLine(const std::string& text, const std::string& line) {
        const auto lines = ShownLines(text);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // The unit's counter as the simulated module holds it.
    std::uint64_t Counter(int num) {
        sim::World w = World();
        return number(UnitState(w, Domains().at(num - 1)).transactionCounter);
    }
    std::size_t Admins(int num) {
        sim::World w = World();
        return UnitState(w, Domains().at(num - 1)).administrators.size();
    }

    // The workstation's memory of a unit's counter (domain index), if any.
    std::optional<std::uint64_t> Remembered(int domain) {
        const std::string path = files() + "/COUNTERS";
        if (!std::filesystem::exists(path)) return std::nullopt;
        for (const json& e : json::parse(testing_support::ReadFile(path))) {
            if (e.at("serial_num") == "SIMR0001" && e.at("domain_index") == domain) {
                auto bytes = sdk::HexDecode(e.at("transaction_counter").get<std::string>());
                EXPECT_TRUE(bytes);
                return bytes ? number(*bytes) : 0;
            }
        }
        return std::nullopt;
    }
    // The documented step that forgets one unit: its entry leaves COUNTERS.
    void Forget(int domain) {
        json kept = json::array();
        for (const json& e : json::parse(testing_support::ReadFile(files() + "/COUNTERS"))) {
            if (!(e.at("serial_num") == "SIMR0001" && e.at("domain_index") == domain)) {
                kept.push_back(e);
            }
        }
        testing_support::WriteFile(files() + "/COUNTERS", kept.dump());
    }

    // The HTP requests since the last look, of one unit.
    std::vector<json> HtpRequestsOf(int num) {
        std::vector<json> out;
        const std::string hsm = Hsm(num);
        for (const json& r : NewRequests()) {
            if (r.value("route", "") == "htp" && r.value("hsm_id", "") == hsm) out.push_back(r);
        }
        return out;
    }

    // The journal's lines of one type.
    std::vector<json> JournalLines(const std::string& path, const std::string& type) {
        std::vector<json> out;
        std::istringstream in(testing_support::ReadFile(path));
        for (std::string line; std::getline(in, line);) {
            json j = json::parse(line);
            if (j.at("type") == type) out.push_back(std::move(j));
        }
        return out;
    }
    static std::vector<std::string> Fates(const json& result) {
        std::vector<std::string> out;
        for (const json& u : result.at("units")) out.push_back(u.at("fate"));
        return out;
    }

    std::string alice;
};

// The attack of a service that recorded a unit's answers: the attribute
// query before the zeroize is answered with the unit's own older answer
// (counter T), so the zeroize is signed with T+1, and the zeroize is answered
// with the recorded set-immediate answer, which carried T+1. Nothing reaches
// the module. This workstation remembers T+1 and refuses the first older
// answer; a workstation that has seen nothing of the unit still refuses the
// answer of another command.
TEST_F(Replays, AFakedZeroizeReportsNoSuccessAndTheUnitKeepsItsAdministrators) {
    for (const auto& [value, pw] : {std::pair{kPart1, "part-one-pw"}, {kPart2, "part-two-pw"}}) {
        auto r = cux({"mk-add", "--value"}, value + "\npart\n" + pw + "\n" + pw + "\n");
        ASSERT_TRUE(Contains(r.out, "OK")) << r.out << r.err;
    }
    Select({1});
    const std::string pw = std::string(kPassword) + "\n";
    auto r = cux({"cryptounit-mk-load"}, "1 2\n" + pw + "part-one-pw\npart-two-pw\n");
    ASSERT_TRUE(hasLine(r.out, "OK")) << r.out << r.err;
    r = cux({"cryptounit-mk-commit"}, pw);
    ASSERT_TRUE(hasLine(r.out, "OK")) << r.out << r.err;
    r = cux({"cryptounit-mk-setimm"}, "y\n" + pw);
    ASSERT_TRUE(
        hasLine(r.out, "Set immediate completed successfully in the selected crypto units."))
        << r.out << r.err;
    const std::uint64_t present = Counter(1);
    ASSERT_EQ(Remembered(0), present);

    // The command fault first: a request takes the first replay fault that
    // applies, and every other one gets the older answers.
    Fault({"--kind", "replay-command", "--hsm", Hsm(1), "--request", "command:zeroize"});
    Fault({"--kind", "replay-earlier", "--hsm", Hsm(1), "--stale"});
    NewRequests();

    r = cux({"cryptounit-zeroize"}, "y\n" + pw);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "FAILED\n" + older(1, "SIMR0001", 0, present - 1, present) + "\n\n");
    EXPECT_FALSE(hasLine(r.out, "OK")) << r.out;
    EXPECT_FALSE(Contains(r.out, "have been zeroized")) << r.out;
    auto sent = HtpRequestsOf(1);
    ASSERT_EQ(sent.size(), 1u);  // the threshold gate's query, answered from the record
    EXPECT_EQ(sent[0].value("fault", ""), "replay-earlier");

    // A workstation that has seen nothing of the unit takes the older answers,
    // but not the answer of another command.
    std::filesystem::remove(files() + "/COUNTERS");
    r = cux({"cryptounit-zeroize"}, "y\n" + pw);
    EXPECT_EQ(r.err, "FAILED\n" + notOurs(1) + "\n\n");
    EXPECT_FALSE(hasLine(r.out, "OK")) << r.out;
    EXPECT_FALSE(Contains(r.out, "have been zeroized")) << r.out;
    sent = HtpRequestsOf(1);
    const auto zeroizes = OfKind(sent, "command:zeroize");
    ASSERT_EQ(zeroizes.size(), 1u);
    EXPECT_EQ(zeroizes[0].value("fault", ""), "replay-command");
    for (const json& s : sent) EXPECT_NE(s.value("fault", ""), "") << s.dump();

    EXPECT_EQ(Counter(1), present);
    EXPECT_EQ(Admins(1), 1u);
    sim::World w = World();
    EXPECT_EQ(UnitState(w, Domains().at(0)).currentRegister.status, sim::kCurrentValid);
}

// A step of the ceremony answered again, whole, from what the service
// recorded when it ran (nothing reaches the module): every answer verifies
// and belongs to its request, and only their counters give them away. The
// zeroize that went through moved the counter on (a zeroize does not restart
// it), and the workstation remembers.
TEST_F(Replays, AReplayedStepIsRefusedAlsoAfterAZeroize) {
    const std::string journal = tmp.file("ceremony.journal");
    const ScopedEnv journaled("CUX_JOURNAL", journal);
    // The journal learns the module's key from a listing of its own.
    auto listed = cux({"cryptounits"}, "");
    ASSERT_EQ(listed.err, "") << listed.out;
    Select({1});
    const std::uint64_t before = Counter(1);
    const std::string answers = "y\n" + std::string(kPassword) + "\n";
    auto r = cux({"cryptounit-zeroize"}, answers);
    ASSERT_TRUE(hasLine(r.out, "The selected crypto units have been zeroized.")) << r.out << r.err;
    EXPECT_EQ(Counter(1), before + 1);
    EXPECT_EQ(Remembered(0), before + 1);
    EXPECT_EQ(Admins(1), 0u);

    Fault({"--kind", "replay-earlier", "--hsm", Hsm(1)});
    NewRequests();
    r = cux({"cryptounit-zeroize"}, answers);
    EXPECT_EQ(r.err, "FAILED\n" + older(1, "SIMR0001", 0, before, before + 1) + "\n\n");
    EXPECT_FALSE(Contains(r.out, "have been zeroized")) << r.out;
    const auto sent = HtpRequestsOf(1);
    ASSERT_FALSE(sent.empty());
    for (const json& s : sent) EXPECT_EQ(s.value("fault", ""), "replay-earlier") << s.dump();
    EXPECT_EQ(Counter(1), before + 1);
    EXPECT_EQ(Remembered(0), before + 1);

    // The journal says what the answer was held to, so the refusal checks again.
    const auto lines = JournalLines(journal, "answer");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().at("verdict"), older(1, "SIMR0001", 0, before, before + 1));
    char floor[17];
    std::snprintf(floor, sizeof floor, "%016llx", static_cast<unsigned long long>(before + 1));
    EXPECT_EQ(lines.back().at("counter_floor"), floor);
    auto verified = RunProcess({BinaryPath("cux-journal"), "verify", journal});
    EXPECT_EQ(verified.exitStatus, 0) << verified.out << verified.err;
}

// Should a module ever restart its counter, the refusal says so and names the
// step that forgets the unit; after that step the unit is taken as it is
// now, the other unit's memory untouched. The memory follows the unit's
// answers on its own: a query raises it too, when the run ends.
TEST_F(Replays, ARestartedCounterIsRefusedUntilTheUnitIsForgotten) {
    auto r = cux({"cryptounit-thrhlds"});
    ASSERT_EQ(r.err, "") << r.err;
    const std::uint64_t seen1 = Counter(1), seen2 = Counter(2);
    EXPECT_EQ(Remembered(0), seen1);
    EXPECT_EQ(Remembered(1), seen2);
    // Moved on behind this workstation's back: the queries raise the memory.
    EditWorld([&](sim::World& w) {
        UnitState(w, Domains().at(0)).transactionCounter = sdk::Bytes{0, 0, 0, 0, 0, 0, 0, 40};
    });
    r = cux({"cryptounit-thrhlds"});
    ASSERT_EQ(r.err, "") << r.err;
    EXPECT_EQ(Remembered(0), 40u);

    EditWorld([&](sim::World& w) {
        UnitState(w, Domains().at(0)).transactionCounter = sdk::Bytes(8, 0);
    });
    r = cux({"cryptounit-thrhlds"});
    EXPECT_EQ(r.err, "FAILED\n" + older(1, "SIMR0001", 0, 0, 40) + "\n\n");
    EXPECT_EQ(Remembered(0), 40u);

    Forget(0);
    r = cux({"cryptounit-thrhlds"});
    EXPECT_EQ(r.err, "") << r.err;
    EXPECT_TRUE(Contains(r.out, "SIGNATURE THRESHOLD")) << r.out;
    EXPECT_EQ(Remembered(0), 0u);
    EXPECT_EQ(Remembered(1), seen2);
}

// A short refusal has no signature: the service may write one with any code.
// With 256 it used to pass for "already installed", print the success text and
// journal the unit "changed"; it is a failure like any other now. The module's
// own signed 256 still means installed already, a unit left "unchanged".
TEST_F(Replays, OnlyTheModulesSigned256MeansAlreadyInstalled) {
    const std::string bob = NewSigKey("bob");  // KEYNUM 2
    const std::string journal = tmp.file("ceremony.journal");
    const ScopedEnv journaled("CUX_JOURNAL", journal);
    // The journal learns the module's key from a listing of its own.
    auto listed = cux({"cryptounits"}, "");
    ASSERT_EQ(listed.err, "") << listed.out;
    Fault({"--kind", "short-refusal", "--return", "256", "--hsm", Hsm(1), "--request",
           "command:admin-add"});
    NewRequests();

    const std::string input = "2\n" + std::string(kPassword) + "\n" + kPassword + "\n";
    auto r = cux({"cryptounit-admin-add"}, input);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err,
              "FAILED\nError reported in xcpAdminRsp.\nReturn value: 256\nError message: An "
              "administrator could not be added because it already exists on the target.\n\n");
    EXPECT_FALSE(hasLine(r.out, "OK")) << r.out;
    EXPECT_FALSE(Contains(r.out, "already exist")) << r.out;
    EXPECT_FALSE(Contains(r.out, "was added")) << r.out;
    EXPECT_EQ(Admins(1), 1u);
    EXPECT_EQ(Admins(2), 1u);
    auto results = JournalLines(journal, "result");
    ASSERT_EQ(results.size(), 2u);  // the listing's and the add's
    EXPECT_EQ(results[1].at("outcome"), "FAILED");
    EXPECT_EQ(Fates(results[1]), (std::vector<std::string>{"failed", "not tried"}));

    // Bob on unit 1 already, by the module's word; added to unit 2.
    ClearFaults();
    InstallAdmins({1}, {{bob, "bob"}});
    r = cux({"cryptounit-admin-add"}, input);
    EXPECT_EQ(r.err, "") << r.err;
    EXPECT_TRUE(hasLine(r.out,
                        "WARNING: A crypto unit administrator with the selected signature key "
                        "already existed on one or more selected crypto units."))
        << r.out;
    EXPECT_TRUE(hasLine(r.out,
                        "The crypto unit administrator was added to any crypto units where it did "
                        "not exist."))
        << r.out;
    EXPECT_EQ(Admins(1), 2u);
    EXPECT_EQ(Admins(2), 2u);
    results = JournalLines(journal, "result");
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(Fates(results[2]), (std::vector<std::string>{"unchanged", "changed"}));

    auto verified = RunProcess({BinaryPath("cux-journal"), "verify", journal});
    EXPECT_EQ(verified.exitStatus, 0) << verified.out << verified.err;
}

// Two service instances on one crypto module (serial SIMA0001): domain 0 in
// instance A, domain 1 in instance B.
class Aliases : public SimUnits {
  protected:
    void SetUp() override {
        const json topology = {{"modules", {{{"serial", "SIMA0001"}}}},
                               {"resource_groups",
                                {{{"name", "default"},
                                  {"instances",
                                   {{{"id", "inst-a"}, {"units", {{{"module", 0}}}}},
                                    {{"id", "inst-b"}, {"units", {{{"module", 0}}}}}}}}}}};
        testing_support::WriteFile(tmp.file("topology.json"), topology.dump());
        StartWorld({"--topology", tmp.file("topology.json")});
    }
};

// The service names instance A's unit once more in instance B, under an HSM id
// and a location of its own making: requests to it reach domain 0 of the one
// module, and an administrator added to "instance B" would land in instance
// A. The module's signed answers say which domain it is, so neither is listed;
// instance B's own unit is.
TEST_F(Aliases, OneDomainListedTwiceIsListedNeither) {
    sim::World w = World();
    ASSERT_EQ(w.units.size(), 2u);
    const sim::Unit a = w.units[0];
    const sim::SitedModule& m = w.modules[a.module];
    const std::string index = std::to_string(m.state.index);
    const std::string location = "[" + m.availZone + "].[" + m.hostSystem + "].[" + index + "].[0]";
    const std::string madeUp =
        "[" + m.availZone + "-alias].[" + m.hostSystem + "-alias].[" + index + "].[0]";
    auto r = RunProcess({BinaryPath("cux-sim"), "fault", "--state", state, "--kind", "alias-unit",
                         "--hsm", a.hsmId, "--instance", "inst-b"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;

    r = cux({"cryptounits"});
    EXPECT_EQ(r.err, "") << r.err;
    EXPECT_TRUE(Contains(r.out,
                         "WARNING: The service lists domain 0 of the crypto module with "
                         "serial number SIMA0001 more than once, as HSM ID " +
                             a.hsmId + " of service instance inst-a (location " + location +
                             ") and as HSM ID alias-" + a.hsmId +
                             " of service instance inst-b (location " + madeUp +
                             "), so neither is listed.\n"))
        << r.out;
    const auto listed = Domains();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("hsm_id"), w.units[1].hsmId);
    EXPECT_EQ(listed[0].at("crypto_instance_id"), "inst-b");
}

}  // namespace
