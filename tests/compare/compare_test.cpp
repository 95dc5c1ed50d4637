// cryptounit-compare as a whole process against a running cux-sim.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/simunits.h"

namespace {

using testing_support::Contains;
using testing_support::SimUnits;
using Lines = std::vector<std::string>;

// Expected after the threshold table even when both units show a signature threshold of 1, so it
// is a fixed legend and not a sign that a selected unit is in imprint mode.
const std::string kImprintNote =
    "==> Crypto units with a signature threshold of 0 are in IMPRINT MODE. <==";
const std::string kThresholdHeader = "CRYPTO UNIT NUM | SIGNATURE THRESHOLD | REVOCATION THRESHOLD";
const std::string kAdminHeader = "CRYPTO UNIT NUM | ADMIN NAME | SUBJECT KEY IDENTIFIER";
const std::string kRegisterHeader = "CRYPTO UNIT NUM | STATUS | VERIFICATION PATTERN";
const std::string kControlHeader = "CRYPTO UNIT NUM | XCP_CPB_BTC";
// Parentheses pick the count-and-character constructor; braces would build a two-character string.
// The 32 digits are 16 bytes, half of a 32-byte verification pattern, which the comparison splits
// over two lines.
const std::string kZeros(32, '0');
// A comparison that succeeds ends with one of these three lines, and the tests read the verdict
// from it through closing().
const std::string kSame = "==> All crypto units are configured the same. <==";
const std::string kDifferent = "==> WARNING: Crypto units are configured differently. <==";
const std::string kOnlyOne = "==> Only one crypto unit is selected. <==";

// Service instance "inst-a" with two crypto units on two modules (CRYPTO UNIT
// NUM 1 and 2), then "inst-b" with one (3).
class Compare : public SimUnits {
  protected:
    // Splitting the units over two service instances lets the tests check the per-instance
    // headings and also differences between units of different instances.
    void SetUp() override {
        const json topology = {
            {"modules",
             {{{"serial", "SIMA0001"}}, {{"serial", "SIMA0002"}}, {{"serial", "SIMB0001"}}}},
            {"resource_groups",
             {{{"name", "default"},
               {"instances",
                {{{"id", "inst-a"}, {"units", {{{"module", 0}}, {{"module", 1}}}}},
                 {{"id", "inst-b"}, {"units", {{{"module", 2}}}}}}}}}}};
        testing_support::WriteFile(tmp.file("topology.json"), topology.dump());
        // The topology file has to be written before this call, because the simulator is given its
        // path.
        StartWorld({"--topology", tmp.file("topology.json")});
    }
    // The identifier as the comparison shows it.
    std::string shownSKI(const std::string& keyFile, const std::string& name) {
        // Kept in a local so that the view taken on the next line refers to bytes that are still
        // alive.
        const sdk::Bytes ski = AdminFor(keyFile, name).ski;
        // Only the first 15 bytes are shown, as 30 hex digits followed by three dots.
        return sdk::HexLower(sdk::ByteView(ski.data(), 15)) + "...";
    }
    // Gives an empty string when nothing was printed, so a silent run fails the comparison with
    // the expected verdict instead of calling back() on an empty vector.
    std::string closing(const std::string& out) {
        const Lines lines = ShownLines(out);
        return lines.empty() ? "" : lines.back();
    }
    // Lines of the section titled `title`, up to the next empty line followed by
    // an empty line or the closing line.
    static Lines section(const std::string& out, const std::string& title) {
        // The result starts with the title line itself and is empty if the title is never printed.
        const Lines lines = ShownLines(out);
        Lines got;
        bool in = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == title) in = true;
            if (!in) continue;
            // A single empty line also separates service instances inside a section, so it ends
            // the section only when the following line decides so. After "2 | Not Set", an empty
            // line followed by "SERVICE INSTANCE: inst-b" is kept and reading goes on; one
            // followed by another empty line or by "==>" stops it. The imprint note starts with
            // "==>" too, so it is never part of the threshold section. The end-of-output test
            // comes first to keep lines[i + 1] in range.
            if (lines[i].empty() && (i + 1 == lines.size() || lines[i + 1].empty() ||
                                     lines[i + 1].rfind("==>", 0) == 0)) {
                break;
            }
            got.push_back(lines[i]);
        }
        return got;
    }
};

// Pins the complete output, including the spacing between sections, where most other tests look at
// one section. The two units hold the same administrators in opposite order, which must count as
// the same configuration.
TEST_F(Compare, IdenticalUnitsWithAdministratorsInstalledInADifferentOrder) {
    ListAndSelect("1 2");
    const std::string alice = NewSigKey("alice");
    const std::string bob = NewSigKey("bob");
    InstallAdmins({1}, {{bob, "bob"}, {alice, "alice"}});
    InstallAdmins({2}, {{alice, "alice"}, {bob, "bob"}});
    // Thresholds set by the plug-in itself, leaving imprint mode.
    SelectKeys({alice});
    // The input answers the two thresholds with 1 each and then gives the password of the one
    // selected key, which leads to the "1 | 1 | 1" rows below.
    auto set = cux({"cryptounit-thrhld-set"}, std::string("1\n1\n") + kPassword + "\n");
    ASSERT_TRUE(Contains(set.out, "OK\n")) << set.out << set.err;
    // Discards the requests made by the setup, so that the loop at the end sees those of the
    // comparison alone.
    NewRequests();

    auto r = cux({"cryptounit-compare"});
    EXPECT_EQ(r.err, "");
    const std::string a = shownSKI(alice, "alice");
    const std::string b = shownSKI(bob, "bob");
    // The unit number stands only on a unit's first row. Further rows start directly with the next
    // administrator's name or with the second half of the verification pattern.
    EXPECT_EQ(ShownLines(r.out), (Lines{"",
                                        "SIGNATURE THRESHOLDS",
                                        "SERVICE INSTANCE: inst-a",
                                        kThresholdHeader,
                                        "1 | 1 | 1",
                                        "2 | 1 | 1",
                                        "",
                                        kImprintNote,
                                        "",
                                        "",
                                        "CRYPTO UNIT ADMINISTRATORS",
                                        "SERVICE INSTANCE: inst-a",
                                        kAdminHeader,
                                        "1 | alice | " + a,
                                        "bob | " + b,
                                        "2 | alice | " + a,
                                        "bob | " + b,
                                        "",
                                        "",
                                        "NEW MASTER KEY REGISTER",
                                        "SERVICE INSTANCE: inst-a",
                                        kRegisterHeader,
                                        "1 | Empty | " + kZeros,
                                        kZeros,
                                        "2 | Empty | " + kZeros,
                                        kZeros,
                                        "",
                                        "",
                                        "CURRENT MASTER KEY REGISTER",
                                        "SERVICE INSTANCE: inst-a",
                                        kRegisterHeader,
                                        "1 | Empty | " + kZeros,
                                        kZeros,
                                        "2 | Empty | " + kZeros,
                                        kZeros,
                                        "",
                                        "",
                                        "CONTROL POINTS",
                                        "SERVICE INSTANCE: inst-a",
                                        kControlHeader,
                                        "1 | Not Set",
                                        "2 | Not Set",
                                        "",
                                        kSame}))
        << r.out;
    // Queries only: nothing is changed by a comparison.
    for (const json& q : NewRequests()) {
        // rfind with position 0 is a prefix test. A request without a kind yields an empty string
        // and fails it.
        EXPECT_EQ(q.value("kind", "").rfind("query:", 0), 0u) << q.dump();
    }
}

// The unit keeps its number 3 although it is the only one selected, and inst-a gets no heading
// because none of its units is selected.
TEST_F(Compare, OneUnitIsShownAloneWithItsOwnClosingLine) {
    ListAndSelect("3");
    auto r = cux({"cryptounit-compare"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(section(r.out, "CRYPTO UNIT ADMINISTRATORS"),
              (Lines{"CRYPTO UNIT ADMINISTRATORS", "SERVICE INSTANCE: inst-b", kAdminHeader,
                     "3 | No administrators"}))
        << r.out;
    EXPECT_EQ(section(r.out, "CONTROL POINTS"),
              (Lines{"CONTROL POINTS", "SERVICE INSTANCE: inst-b", kControlHeader, "3 | Not Set"}));
    EXPECT_EQ(closing(r.out), kOnlyOne);
}

// Each case changes a fresh world so that the units differ in one respect, then checks both the
// rows of the affected section and the verdict. The register cases show that status and pattern
// count separately: three registers that all read Empty still differ if one pattern does.
TEST_F(Compare, EachKindOfDifferenceIsFound) {
    ListAndSelect("1 2 3");
    // The entries follow the displayed numbers: e[0], e[1] and e[2] are crypto units 1, 2 and 3.
    const auto e = Domains();
    // All bytes are equal, so both halves of the pattern print the same and otherHalf serves for
    // both lines.
    const sdk::Bytes otherVP(32, 0x5A);
    const std::string otherHalf = sdk::HexLower(sdk::ByteView(otherVP.data(), 16));
    const struct {
        const char* why;
        std::function<void(sim::World&)> edit;
        const char* section;
        Lines rows;  // what the section shows for the units, after its headings
    } cases[] = {
        {"control point set on one unit",
         [&](sim::World& w) { UnitState(w, e[1]).controlPoints[8] |= 0x20; },
         "CONTROL POINTS",
         {"1 | Not Set", "2 | Set", "", "SERVICE INSTANCE: inst-b", kControlHeader, "3 | Not Set"}},
        {"control points too short to hold the bit read as not set",
         [&](sim::World& w) {
             // Eight bytes leave indexes 0 to 7, so the byte at index 8 that holds the tested bit
             // is gone. The bit is set on the other two units, so reading it as not set here makes
             // a visible difference.
             UnitState(w, e[0]).controlPoints.resize(8);
             UnitState(w, e[1]).controlPoints[8] |= 0x20;
             UnitState(w, e[2]).controlPoints[8] |= 0x20;
         },
         "CONTROL POINTS",
         {"1 | Not Set", "2 | Set", "", "SERVICE INSTANCE: inst-b", kControlHeader, "3 | Set"}},
        {"second unit in imprint mode",
         [&](sim::World& w) {
             // Fresh units have a signature threshold of 0. Raising units 1 and 3 to 1 leaves unit
             // 2 as the one in imprint mode.
             SetAttribute(UnitState(w, e[0]), kSigThr, 1);
             SetAttribute(UnitState(w, e[2]), kSigThr, 1);
         },
         "SIGNATURE THRESHOLDS",
         {"1 | 1 | 0", "2 | 0 | 0", "", "SERVICE INSTANCE: inst-b", kThresholdHeader, "3 | 1 | 0"}},
        {"revocation threshold alone",
         [&](sim::World& w) { SetAttribute(UnitState(w, e[2]), kRevThr, 1); },
         "SIGNATURE THRESHOLDS",
         {"1 | 0 | 0", "2 | 0 | 0", "", "SERVICE INSTANCE: inst-b", kThresholdHeader, "3 | 0 | 1"}},
        {"empty new registers with different patterns",
         [&](sim::World& w) { UnitState(w, e[2]).newRegister.vp = otherVP; },
         "NEW MASTER KEY REGISTER",
         {"1 | Empty | " + kZeros, kZeros, "2 | Empty | " + kZeros, kZeros, "",
          "SERVICE INSTANCE: inst-b", kRegisterHeader, "3 | Empty | " + otherHalf, otherHalf}},
        {"current register valid on one unit only",
         [&](sim::World& w) { UnitState(w, e[1]).currentRegister.status = sim::kCurrentValid; },
         "CURRENT MASTER KEY REGISTER",
         {"1 | Empty | " + kZeros, kZeros, "2 | Valid | " + kZeros, kZeros, "",
          "SERVICE INSTANCE: inst-b", kRegisterHeader, "3 | Empty | " + kZeros, kZeros}},
    };
    // Taken once before the loop and restored at the start of each edit, so that changes from one
    // case do not carry over into the next. The restore must come before c.edit, or it would wipe
    // the change.
    const sim::World fresh = World();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EditWorld([&](sim::World& w) {
            w = fresh;
            c.edit(w);
        });
        auto r = cux({"cryptounit-compare"});
        EXPECT_EQ(r.err, "");
        Lines expected = {c.section, "SERVICE INSTANCE: inst-a"};
        // The conversion to std::string makes this compare text; two const char pointers would be
        // compared by address. Both register sections fall through to the last header.
        expected.push_back(std::string(c.section) == "CONTROL POINTS"         ? kControlHeader
                           : std::string(c.section) == "SIGNATURE THRESHOLDS" ? kThresholdHeader
                                                                              : kRegisterHeader);
        expected.insert(expected.end(), c.rows.begin(), c.rows.end());
        EXPECT_EQ(section(r.out, c.section), expected) << r.out;
        EXPECT_EQ(closing(r.out), kDifferent) << r.out;
    }
}

TEST_F(Compare, AdministratorDifferencesAndNameOrder) {
    ListAndSelect("1 2");
    const std::string alice = NewSigKey("alice");
    // Two different keys under one name, giving two administrators that only their identifiers
    // tell apart.
    const std::string bob1 = NewSigKey("bob");
    const std::string bob2 = NewSigKey("bob");
    const std::string b1 = shownSKI(bob1, "Bob");
    const std::string b2 = shownSKI(bob2, "Bob");

    // Bob then Alice installed: the rows are sorted by name. The second unit
    // has none.
    InstallAdmins({1}, {{bob1, "Bob"}, {alice, "Alice"}});
    NewRequests();
    auto r = cux({"cryptounit-compare"});
    EXPECT_EQ(
        section(r.out, "CRYPTO UNIT ADMINISTRATORS"),
        (Lines{"CRYPTO UNIT ADMINISTRATORS", "SERVICE INSTANCE: inst-a", kAdminHeader,
               "1 | Alice | " + shownSKI(alice, "Alice"), "Bob | " + b1, "2 | No administrators"}))
        << r.out;
    EXPECT_EQ(closing(r.out), kDifferent);
    // One query for each administrator of unit 1; unit 2 has none and adds nothing.
    EXPECT_EQ(OfKind(NewRequests(), "query:admin").size(), 2u);

    // Two administrators named Bob: the rows keep the unit's order, so each
    // name stays next to its own identifier.
    const auto e = Domains();
    // The administrators are written straight into the world to fix their order: unit 1 holds bob2
    // before bob1, unit 2 the reverse. The rows therefore differ between the units, yet the
    // verdict must be that they are the same, as both hold the same set.
    EditWorld([&](sim::World& w) {
        UnitState(w, e[0]).administrators = {AdminFor(bob2, "Bob"), AdminFor(bob1, "Bob")};
        UnitState(w, e[1]).administrators = {AdminFor(bob1, "Bob"), AdminFor(bob2, "Bob")};
    });
    NewRequests();
    r = cux({"cryptounit-compare"});
    EXPECT_EQ(section(r.out, "CRYPTO UNIT ADMINISTRATORS"),
              (Lines{"CRYPTO UNIT ADMINISTRATORS", "SERVICE INSTANCE: inst-a", kAdminHeader,
                     "1 | Bob | " + b2, "Bob | " + b1, "2 | Bob | " + b1, "Bob | " + b2}))
        << r.out;
    EXPECT_EQ(closing(r.out), kSame);
    // With equal names every name is asked for a second time.
    EXPECT_EQ(OfKind(NewRequests(), "query:admin").size(), 8u);
}

TEST_F(Compare, AFailingQueryEndsTheComparisonWithoutTheClosingLine) {
    ListAndSelect("1 2");
    // Unit 2 sits on a module of its own, so the fault leaves the queries to unit 1 working.
    const std::string hsm = Domains()[1]["hsm_id"];
    auto f = testing_support::RunProcess({testing_support::BinaryPath("cux-sim"), "fault",
                                          "--state", state, "--kind", "http-status", "--hsm", hsm,
                                          "--route", "htp", "--status", "500", "--body", "down"});
    // Without the fault in place the comparison would succeed and the checks below would mean
    // nothing, so the test stops here.
    ASSERT_EQ(f.exitStatus, 0) << f.err;
    auto r = cux({"cryptounit-compare"});
    EXPECT_TRUE(Contains(r.err, "FAILED\n")) << r.err;
    // Title and instance heading are already out when the query fails, but neither the table
    // header nor the row of the working unit 1 follows: no partial table is shown for an instance.
    EXPECT_EQ(ShownLines(r.out), (Lines{"", "SIGNATURE THRESHOLDS", "SERVICE INSTANCE: inst-a"}))
        << r.out;
}

}  // namespace
