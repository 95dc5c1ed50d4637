// cryptounit-thrhlds, cryptounit-thrhld-set, cryptounit-exit-impr and
// cryptounit-mk as whole processes against a running cux-sim.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/simunits.h"

namespace {

using testing_support::Contains;
using testing_support::SimUnits;
using Lines = std::vector<std::string>;

// Runs the threshold and master key display commands as separate processes against simulated
// crypto units, and compares their output, the simulator's request log and the units' attributes
// with what is expected. The fixture starts a simulator with two service instances; a test then
// selects units, prepares their state, runs cux with scripted answers and checks the result. The
// log is read through NewRequests, which hands out what arrived since the previous look, so the
// order of these reads decides which run a count belongs to. The last test stands apart, with
// neither fixture nor simulator.
const std::string kImprintNote =
    "==> Crypto units with a signature threshold of 0 are in IMPRINT MODE. <==";
const std::string kThresholdHeader = "CRYPTO UNIT NUM | SIGNATURE THRESHOLD | REVOCATION THRESHOLD";
const std::string kRegisterHeader = "CRYPTO UNIT NUM | STATUS | VERIFICATION PATTERN";
// Parentheses ask for 32 copies of '0'; braces would build a string of two characters. An empty
// register's pattern has 64 digits and is shown on two rows, so this is one row of it.
const std::string kZeros(32, '0');
// The two spaces after the full stop belong to the expected text, because standard error is
// compared as a whole.
const std::string kBadSigThr =
    "Invalid signature threshold value.  Must be an integer number between 1 and 8.";
const std::string kBadRevThr =
    "Invalid revocation signature threshold value.  Must be an integer number between 1 and 8.";
const std::string kSetDone =
    "New signature threshold values have been set in the selected crypto units.";

// Two service instances listed "inst-b" first, then "inst-a", each with two
// crypto units of its own module: CRYPTO UNIT NUM 1 and 2 are in inst-b, 3 and
// 4 in inst-a.
class Thresholds : public SimUnits {
  protected:
    // The topology must be on disk before StartWorld, which is given just its path. A unit's
    // module number is an index into the modules list: 0 is SIMB0001, 1 is SIMA0001. Listing
    // inst-b first makes the listing order differ from the alphabetical one, so a display that
    // sorts can be told from one that does not.
    void SetUp() override {
        // A brace list whose items are all pairs starting with a string becomes a JSON object, any
        // other list an array. The outer braces around a single group or instance are therefore
        // what makes it an array of one.
        const json topology = {
            {"modules", {{{"serial", "SIMB0001"}}, {{"serial", "SIMA0001"}}}},
            {"resource_groups",
             {{{"name", "default"},
               {"instances",
                {{{"id", "inst-b"}, {"units", {{{"module", 0}}, {{"module", 0}}}}},
                 {{"id", "inst-a"}, {"units", {{{"module", 1}}, {{"module", 1}}}}}}}}}}};
        testing_support::WriteFile(tmp.file("topology.json"), topology.dump());
        StartWorld({"--topology", tmp.file("topology.json")});
    }

    // Gives one entry for each set-attributes command since the last look at the log, in log
    // order, and uses those requests up: a second call without a new run returns an empty list. A
    // record without a return code counts as accepted.
    std::vector<std::size_t> signaturesOfSets() {
        std::vector<std::size_t> out;
        for (const json& r : OfKind(NewRequests(), "command:set-attributes")) {
            EXPECT_EQ(r.value("return_code", 0), 0) << r.dump();
            out.push_back(r.value("signatures", 0u));
        }
        return out;
    }
};

// The threshold display starts a new heading whenever the instance changes from one unit to the
// next, so the order 1, 3, 2 names inst-b twice. The register display gathers an instance's units
// under one heading, from the same list.
TEST_F(Thresholds, DisplaysGroupRunsOfOneInstanceAndTheRegisterDisplaySortsThem) {
    // Unit 4 stays unselected, so it must appear in neither display and in neither query count.
    ListAndSelect("1 2 3");
    // The workstation's list reordered so that inst-b's units are apart:
    // 1 (inst-b), 3 (inst-a), 2 (inst-b), 4 (inst-a).
    const auto e = Domains();
    // The expected rows still read 1, 3, 2 after the reordering: a unit's number travels with its
    // entry and is not its position in the file.
    testing_support::WriteFile(files() + "/DOMAINS", json({e[0], e[2], e[1], e[3]}).dump());

    auto r = cux({"cryptounit-thrhlds"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(
        ShownLines(r.out),
        (Lines{"", "SIGNATURE THRESHOLDS", "SERVICE INSTANCE: inst-b", kThresholdHeader,
               "1 | 0 | 0", "", "SERVICE INSTANCE: inst-a", kThresholdHeader, "3 | 0 | 0", "",
               "SERVICE INSTANCE: inst-b", kThresholdHeader, "2 | 0 | 0", "", kImprintNote, ""}))
        << r.out;
    EXPECT_EQ(OfKind(NewRequests(), "query:attributes").size(), 3u);

    // Instances in ascending order, each with its units in selection order; two
    // rows per unit, the second with the second half of the pattern.
    r = cux({"cryptounit-mk"});
    EXPECT_EQ(r.err, "");
    Lines expected;
    for (const std::string title : {"NEW MASTER KEY REGISTER", "CURRENT MASTER KEY REGISTER"}) {
        // A section begins and ends with an empty line, so two empty lines stand between the two
        // tables.
        const Lines section = {"",
                               title,
                               "SERVICE INSTANCE: inst-a",
                               kRegisterHeader,
                               "3 | Empty | " + kZeros,
                               kZeros,
                               "",
                               "SERVICE INSTANCE: inst-b",
                               kRegisterHeader,
                               "1 | Empty | " + kZeros,
                               kZeros,
                               "2 | Empty | " + kZeros,
                               kZeros,
                               ""};
        expected.insert(expected.end(), section.begin(), section.end());
    }
    EXPECT_EQ(ShownLines(r.out), expected) << r.out;
    // Three queries serve six register rows: one answer for a unit supplies both its new and its
    // current register.
    EXPECT_EQ(OfKind(NewRequests(), "query:domain-info").size(), 3u);
}

TEST_F(Thresholds, RegisterDisplayShowsStatesAndPatternsAsTheUnitsReportThem) {
    ListAndSelect("1 3");
    const auto e = Domains();
    sdk::Bytes newVP(32), currentVP(32);
    for (std::size_t i = 0; i < 32; ++i) {
        // The two patterns share no byte, so a swapped register or half would show. The new one
        // runs a0 to bf and splits into "a0a1...af" and "b0b1...bf"; the current one runs 00 to
        // 1f.
        newVP[i] = static_cast<std::uint8_t>(0xA0 + i);
        currentVP[i] = static_cast<std::uint8_t>(i);
    }
    // Entries 0 and 2 of the list are units 1 and 3, the two that are selected.
    EditWorld([&](sim::World& w) {
        UnitState(w, e[0]).newRegister = {sim::kNewFullUncommitted, newVP};
        UnitState(w, e[0]).currentRegister = {sim::kCurrentValid, currentVP};
        UnitState(w, e[2]).newRegister = {sim::kNewFullCommitted, newVP};
        // An empty register still shows the pattern the unit reports.
        UnitState(w, e[2]).currentRegister = {sim::kRegisterEmpty, currentVP};
    });
    const std::string newHex = sdk::HexLower(newVP);
    const std::string curHex = sdk::HexLower(currentVP);

    auto r = cux({"cryptounit-mk"});
    EXPECT_EQ(r.err, "");
    // Unit 3 comes before unit 1 because inst-a sorts before inst-b. The 64 hex digits are cut at
    // 32, and the second half stands alone on its row.
    EXPECT_EQ(ShownLines(r.out), (Lines{"",
                                        "NEW MASTER KEY REGISTER",
                                        "SERVICE INSTANCE: inst-a",
                                        kRegisterHeader,
                                        "3 | Full Committed | " + newHex.substr(0, 32),
                                        newHex.substr(32),
                                        "",
                                        "SERVICE INSTANCE: inst-b",
                                        kRegisterHeader,
                                        "1 | Full Uncommitted | " + newHex.substr(0, 32),
                                        newHex.substr(32),
                                        "",
                                        "",
                                        "CURRENT MASTER KEY REGISTER",
                                        "SERVICE INSTANCE: inst-a",
                                        kRegisterHeader,
                                        "3 | Empty | " + curHex.substr(0, 32),
                                        curHex.substr(32),
                                        "",
                                        "SERVICE INSTANCE: inst-b",
                                        kRegisterHeader,
                                        "1 | Valid | " + curHex.substr(0, 32),
                                        curHex.substr(32),
                                        ""}))
        << r.out;
}

TEST_F(Thresholds, AFailingRegisterQueryPrintsOnlyTheFailure) {
    ListAndSelect("1 3");
    // Entry 2 is unit 3, so the fault hits one of the two selected units and leaves unit 1 able to
    // answer.
    const std::string hsm = Domains()[2]["hsm_id"];
    auto f = testing_support::RunProcess({testing_support::BinaryPath("cux-sim"), "fault",
                                          "--state", state, "--kind", "http-status", "--hsm", hsm,
                                          "--route", "htp", "--status", "500", "--body", "down"});
    ASSERT_EQ(f.exitStatus, 0) << f.err;
    auto r = cux({"cryptounit-mk"});
    // An empty standard output shows that the tables are held back until the queries have
    // succeeded; unit 1's rows must not appear on their own.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(r.err, "FAILED\n")) << r.err;
}

TEST_F(Thresholds, RefusedAnswersChangeNothing) {
    ListAndSelect("1 3");
    // The inputs for a bad first answer still hold a valid second one, so the refusal cannot come
    // from input running out. With "9\n1\n" the revocation question must not show up at all; with
    // "1\n9\n" it must.
    const struct {
        const char* why;
        const char* input;
        const std::string& failure;
        bool revocationAsked;
    } cases[] = {
        {"zero", "0\n1\n", kBadSigThr, false},
        {"nine", "9\n1\n", kBadSigThr, false},
        {"a word", "two\n1\n", kBadSigThr, false},
        {"empty", "\n1\n", kBadSigThr, false},
        {"a fraction", "1.5\n1\n", kBadSigThr, false},
        {"revocation zero", "1\n0\n", kBadRevThr, true},
        {"revocation nine", "1\n9\n", kBadRevThr, true},
        {"revocation a word", "1\nx\n", kBadRevThr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto r = cux({"cryptounit-thrhld-set"}, c.input);
        EXPECT_EQ(r.err, "FAILED\n" + c.failure + "\n\n");
        EXPECT_TRUE(Contains(r.out, "Enter the new signature threshold value:\n")) << r.out;
        EXPECT_EQ(Contains(r.out, "Enter the new revocation signature threshold value:\n"),
                  c.revocationAsked)
            << r.out;
        // Looking at the log inside the loop also uses it up, so each case is judged by its own
        // requests.
        EXPECT_TRUE(OfKind(NewRequests(), "command:set-attributes").empty());
    }
    // The input ends before an answer: nothing is changed either.
    auto r = cux({"cryptounit-thrhld-set"}, "");
    // With no input there is no value to judge, so only the failure mark is checked and not a
    // particular message.
    EXPECT_TRUE(Contains(r.err, "FAILED\n")) << r.err;
    EXPECT_FALSE(Contains(r.out, "OK"));
    EXPECT_TRUE(OfKind(NewRequests(), "command:set-attributes").empty());
    EXPECT_EQ(Attr(1, kSigThr), 0u);
    EXPECT_EQ(Attr(3, kSigThr), 0u);
}

// Unit 1 stays at threshold 0 while unit 3 is raised to 1. The answers 1 and 1 would make both
// equal, yet the command is refused, because the present values have to agree first.
TEST_F(Thresholds, DifferentCurrentThresholdsGetTheirOwnReport) {
    ListAndSelect("1 3");
    const std::string alice = NewSigKey("alice");
    InstallAdmins({3}, {{alice, "alice"}});
    SetThresholds({3}, 1, 1);
    auto r = cux({"cryptounit-thrhld-set"}, "1\n1\n");
    EXPECT_EQ(r.err,
              "FAILED\nThe signature thresholds on the selected crypto units are not all the "
              "same.\n\n");
    // The expected output holds no question, so the comparison of the units comes before any
    // answer is asked for. The advice goes to standard output, the failure to standard error.
    EXPECT_EQ(ShownLines(r.out),
              (Lines{"In order to run a signed command on a group of crypto units, the signature "
                     "threshold on all selected crypto units must be the same and a common set of "
                     "administrators must be installed.  Current signature keys must be selected "
                     "corresponding to the common administrators.",
                     "",
                     "To see how signature thresholds are set and what administrators are "
                     "installed, run the 'nubira cux cryptounit-compare' command.",
                     "To see what signature keys are selected as current signature keys, use the "
                     "command 'nubira cux sigkeys'."}))
        << r.out;
    EXPECT_TRUE(OfKind(NewRequests(), "command:set-attributes").empty());
}

// In imprint mode the current threshold is 0 and could not demand a signature, so the requested
// value sets the number of keys. Once a unit has left that mode, its current threshold does.
TEST_F(Thresholds, LeavingImprintModeNeedsTheNewThresholdInSignaturesThenTheCurrentOne) {
    ListAndSelect("1 3");
    const std::string alice = NewSigKey("alice");
    const std::string bob = NewSigKey("bob");
    InstallAdmins({1, 3}, {{alice, "alice"}, {bob, "bob"}});

    // New threshold 2 while in imprint mode: one selected key is not enough.
    SelectKeys({alice});
    auto r = cux({"cryptounit-thrhld-set"}, "2\n1\n");
    EXPECT_TRUE(Contains(r.err, "FAILED\n")) << r.err;
    // Both streams are searched together, which leaves open on which of them the advice is
    // printed.
    EXPECT_TRUE(Contains(r.out + r.err, "at least 2 signature keys")) << r.out << r.err;
    EXPECT_TRUE(OfKind(NewRequests(), "command:set-attributes").empty());

    SelectKeys({alice, bob});
    // Two passwords are enough for four signatures: a key's password is asked once, and the key
    // then signs for both units.
    r = cux({"cryptounit-thrhld-set"}, std::string("2\n1\n") + kPassword + "\n" + kPassword + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Contains(r.out, "OK\n" + kSetDone + "\n")) << r.out;
    EXPECT_EQ(signaturesOfSets(), (std::vector<std::size_t>{2, 2}));
    // The permissions go from 0x3F to 0x7D along with the thresholds: bit 0x40 is added and bit
    // 0x02 is removed, while the other bits stay.
    for (int unit : {1, 3}) {
        EXPECT_EQ(Attr(unit, kSigThr), 2u);
        EXPECT_EQ(Attr(unit, kRevThr), 1u);
        // The simulated units start with permissions 0x3F.
        EXPECT_EQ(Attr(unit, kPermissions), 0x7Du);
    }
    // The display after the change queries the units afresh.
    const Lines after = ShownLines(r.out.substr(r.out.find(kSetDone)));
    // The imprint note closes the display even though both units now have threshold 2, so its
    // presence says nothing about the units' state.
    EXPECT_EQ(after, (Lines{kSetDone, "", "SIGNATURE THRESHOLDS", "SERVICE INSTANCE: inst-b",
                            kThresholdHeader, "1 | 2 | 1", "", "SERVICE INSTANCE: inst-a",
                            kThresholdHeader, "3 | 2 | 1", "", kImprintNote, ""}));

    // Out of imprint mode the current threshold (2) decides, not the new one.
    r = cux({"cryptounit-thrhld-set"}, std::string("1\n1\n") + kPassword + "\n" + kPassword + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Contains(r.out, "OK\n" + kSetDone + "\n")) << r.out;
    // The new threshold of 1 would have given {1, 1}; two signatures on each unit show that the
    // old value of 2 was used.
    EXPECT_EQ(signaturesOfSets(), (std::vector<std::size_t>{2, 2}));
    EXPECT_EQ(Attr(1, kSigThr), 1u);
    EXPECT_EQ(Attr(3, kSigThr), 1u);
}

// The value sent is derived once, from the first selected unit, and then written to both. What the
// second unit held before is lost, not merged.
TEST_F(Thresholds, EveryUnitGetsTheFirstUnitsPermissionsWithTheFixedBitsApplied) {
    ListAndSelect("1 3");
    const std::string alice = NewSigKey("alice");
    InstallAdmins({1, 3}, {{alice, "alice"}});
    SetThresholds({1, 3}, 1, 1);
    const auto e = Domains();
    EditWorld([&](sim::World& w) {
        // From 0x20003 the expected result is 0x41: 0x01 is kept, 0x02 and 0x20000 are dropped,
        // and 0x40 is added.
        SetAttribute(UnitState(w, e[0]), kPermissions, 0x1 | 0x2 | 0x20000);
        // Nearly every low bit is set here, so a result built from this unit's own value could not
        // come out as 0x41.
        SetAttribute(UnitState(w, e[2]), kPermissions, 0x1000FFF);
    });
    SelectKeys({alice});
    auto r = cux({"cryptounit-thrhld-set"}, std::string("1\n1\n") + kPassword + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Contains(r.out, "OK\n" + kSetDone + "\n")) << r.out;
    EXPECT_EQ(signaturesOfSets(), (std::vector<std::size_t>{1, 1}));
    EXPECT_EQ(Attr(1, kPermissions), 0x41u);
    EXPECT_EQ(Attr(3, kPermissions), 0x41u);
}

// The command must work with an empty home folder and without any setup, which is why this test
// does not derive from the fixture.
TEST(ExitImprint, PrintsOnlyTheNoticeWithoutSignInOrWorkstation) {
    testing_support::TempDir tmp;
    testing_support::ProcessOptions o;
    // A nullopt removes the variable from the child's environment, so settings of the machine
    // running the tests cannot leak in.
    o.env = {{"HOME", tmp.path()},
             {"CUXTOOLFILES", std::nullopt},
             {"NUBIRA_CONFIG_HOME", tmp.file("host")},
             {"NUBIRA_HOME", std::nullopt},
             {"NUBIRA_COLOR", "false"}};
    // The extra argument must neither cause an error nor change the text, and the exit status
    // stays 0.
    auto r = testing_support::RunProcess(
        {testing_support::BinaryPath("cux"), "cryptounit-exit-impr", "ignored"}, o);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "This function is deprecated.\n\nUse the 'nubira cux cryptounit-thrhld-set' function "
              "instead to set the signature thresholds to a value greater than zero to exit "
              "imprint mode.\n");
}

}  // namespace
