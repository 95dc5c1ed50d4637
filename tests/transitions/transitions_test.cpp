// The master key register transitions (cryptounit-mk-commit, -mk-setimm,
// -mk-clrnew, -mk-clrcur), cryptounit-zeroize and cryptounit-cp-btc as whole
// processes against a running cux-sim; what they did is read back from the
// simulator's world and request log.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/simunits.h"

namespace {

using testing_support::Contains;
using testing_support::SimUnits;
using Text = std::vector<std::string>;

// Drives the commands that commit, activate and clear master key registers, zeroize units or
// enable a control point, and checks both what they print and what they did to the simulated
// units. A test usually selects units 1 and 2, installs administrators, sets register states
// straight in the simulator's world, and discards the requests logged so far. It then runs one cux
// command with scripted confirmations and passwords, reads the log for the signatures on each
// command, and reads the world again for the resulting state. A look at the log uses it up, so
// setup has to end with one, and two checks of the same run cannot both read it.
bool hasLine(const Text& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
// The lines from the one equal to `title` up to the next empty line.
Text section(const Text& lines, const std::string& title) {
    // When the title is absent both searches end at the end of the list and the result is empty,
    // so a comparison with the expected section fails without reading past the end.
    const auto from = std::find(lines.begin(), lines.end(), title);
    return {from, std::find(from, lines.end(), "")};
}

// These texts are matched as whole lines: the program prints each warning unbroken, and a line
// break inside one would make the match fail.
const std::string kSetImmWarning =
    "Warning!  Any key storage associated with the targeted service instance must be prepared to "
    "accept the new master key value before running this command.  Otherwise, key storage may "
    "become unusable.";
const std::string kClrCurWarning =
    "If the current master key register is cleared, all data saved in key storage for the "
    "service instance will become unusable.";
const std::string kZeroizeWarning =
    "Zeroizing a crypto unit completely clears the crypto unit.  This includes removing all "
    "crypto unit administrators, clearing the master key registers, and placing the crypto unit "
    "back in imprint mode.";
const std::string kCommitDone =
    "The new master key register has been committed in the selected crypto units.";
const std::string kSetImmDone =
    "Set immediate completed successfully in the selected crypto units.";
const std::string kClrNewDone =
    "The new master key register has been cleared in the selected crypto units.";
const std::string kClrCurDone =
    "The current master key register has been cleared in the selected crypto units.";
const std::string kBtcDone =
    "If supported, BTC-related function is now enabled in the selected crypto units.";
const std::string kNotRequiredState =
    "The new master key register in one or more of the selected crypto units is not in the "
    "required state for the operation.";
// Counting the lines that contain this text tells how many passwords a run asked for.
const std::string kSigningPrompt = "Enter the password for the signature key identified by:";
const std::string kInvalidInitialState = "Invalid initial state";

// Half of the pattern 32 x 5a, as a register table row shows it.
const std::string kVpHalf = "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a";

constexpr std::uint8_t kUncommitted = sim::kNewFullUncommitted;
constexpr std::uint8_t kCommitted = sim::kNewFullCommitted;

// One service instance with three crypto units, on two modules.
class Transitions : public SimUnits {
  protected:
    // Units 1 and 2, which the tests select, sit on different modules, while unit 3 shares the
    // second module and is left out of the selections. The file must be written before StartWorld,
    // which receives its path.
    void SetUp() override {
        const json topology = {
            {"modules", {{{"serial", "SIMT0001"}}, {{"serial", "SIMT0002"}}}},
            {"resource_groups",
             {{{"name", "default"},
               {"instances",
                {{{"id", "inst-t"},
                  {"units", {{{"module", 0}}, {{"module", 1}}, {{"module", 1}}}}}}}}}}};
        testing_support::WriteFile(tmp.file("topology.json"), topology.dump());
        StartWorld({"--topology", tmp.file("topology.json")});
    }

    // Units 1 and 2 selected, out of imprint mode with signature threshold
    // `thr`, administrators A and B installed on both, and `selected` of them
    // the current signature keys.
    void TwoUnitsSignedBy(std::uint32_t thr, const std::vector<std::string>& selected) {
        // The steps build on one another: the keys must exist before their administrators can be
        // installed, and the units must be selected before a command can address them.
        ListAndSelect("1 2");
        keyA = NewSigKey("admin-a");
        keyB = NewSigKey("admin-b");
        InstallAdmins({1, 2}, {{keyA, "admin-a"}, {keyB, "admin-b"}});
        // The same number serves as signature and as revocation threshold.
        SetThresholds({1, 2}, thr, thr);
        std::vector<std::string> files;
        // "A" picks the first key and any other name the second, so {"A", "B"} selects both.
        for (const std::string& k : selected) files.push_back(k == "A" ? keyA : keyB);
        SelectKeys(files);
        // Drops what the setup logged, so that the test's first count covers the command under
        // test alone.
        NewRequests();
    }

    // Sets the new register of units 1 and 2; `vp2` differs from `vp1` only when given.
    void SetNewRegisters(std::uint8_t status1, std::uint8_t status2, std::uint8_t vp1 = 0x5A,
                         std::uint8_t vp2 = 0x5A) {
        // The entries are fetched before the edit, and the change touches just the new registers;
        // current registers, thresholds and administrators keep their state.
        const auto entries = Domains();
        EditWorld([&](sim::World& w) {
            UnitState(w, entries.at(0)).newRegister = {status1, sdk::Bytes(32, vp1)};
            UnitState(w, entries.at(1)).newRegister = {status2, sdk::Bytes(32, vp2)};
        });
        NewRequests();
    }
    // Units are numbered from 1 as in the displays, while the list starts at 0. The world is read
    // anew on each call, so the result is the state at that moment and a copy that later commands
    // do not alter.
    sim::MasterKeyRegister NewRegister(int unit) {
        sim::World w = World();
        return UnitState(w, Domains().at(unit - 1)).newRegister;
    }
    sim::MasterKeyRegister CurrentRegister(int unit) {
        sim::World w = World();
        return UnitState(w, Domains().at(unit - 1)).currentRegister;
    }

    // The signatures of each command of `kind` sent since the last look, in order;
    // every one of them must have been accepted.
    std::vector<std::size_t> Signed(const std::string& kind) {
        // An element stands for one command, so two units that each received a command signed by
        // two keys give {2, 2}. The call uses up the log, including requests of other kinds; a
        // later ExpectNoCommand would then see nothing of this run.
        std::vector<std::size_t> out;
        for (const json& r : OfKind(NewRequests(), kind)) {
            EXPECT_EQ(r.value("return_code", 0), 0) << r.dump();
            out.push_back(r.value("signatures", std::size_t{0}));
        }
        return out;
    }
    // Nothing but queries went out since the last look.
    void ExpectNoCommand() {
        // Queries are allowed because the checks on the workstation need the units' present state.
        // A record without a kind passes as well.
        for (const json& r : NewRequests()) {
            EXPECT_FALSE(Contains(r.value("kind", ""), "command:")) << r.dump();
        }
    }

    // One line for each password prompt. A key's password is asked once in a run, so the count is
    // the number of signing keys and not keys times units.
    static std::string Passwords(int n) {
        std::string in;
        for (int i = 0; i < n; ++i) in += std::string(kPassword) + "\n";
        return in;
    }

    // Set by TwoUnitsSignedBy, or by the tests that need a different setup; empty until then.
    std::string keyA, keyB;
};

// Walks a key through its whole path: the new register goes from uncommitted to committed, then
// its pattern moves to the current register and the new one is empty again. The second command
// depends on the state the first one left.
TEST_F(Transitions, CommitThenSetImmediateMoveBothUnitsAndShowTheirRegisters) {
    TwoUnitsSignedBy(2, {"A", "B"});
    SetNewRegisters(kUncommitted, kUncommitted);

    auto r = cux({"cryptounit-mk-commit"}, Passwords(2));
    EXPECT_EQ(r.err, "");
    Text out = ShownLines(r.out);
    EXPECT_TRUE(hasLine(out, "OK")) << r.out;
    EXPECT_TRUE(hasLine(out, kCommitDone)) << r.out;
    // The success line comes before the display, which shows the new register only.
    const auto done = std::find(out.begin(), out.end(), kCommitDone);
    // Searching only from the success line onwards checks the order. If that line were missing,
    // the range would be empty and this check would fail too.
    EXPECT_TRUE(hasLine({done, out.end()}, "NEW MASTER KEY REGISTER")) << r.out;
    EXPECT_FALSE(hasLine(out, "CURRENT MASTER KEY REGISTER")) << r.out;
    EXPECT_TRUE(hasLine(out, "1 | Full Committed | " + kVpHalf)) << r.out;
    // Two passwords led to four signatures, two on each unit's commit.
    EXPECT_EQ(Signed("command:commit"), (std::vector<std::size_t>{2, 2}));
    for (int unit : {1, 2}) {
        EXPECT_EQ(NewRegister(unit).status, kCommitted) << unit;
    }

    // The y answers the warning and one password follows, although two keys are selected and the
    // threshold is 2.
    r = cux({"cryptounit-mk-setimm"}, "y\n" + Passwords(1));
    EXPECT_EQ(r.err, "");
    out = ShownLines(r.out);
    EXPECT_TRUE(hasLine(out, kSetImmWarning)) << r.out;
    EXPECT_TRUE(hasLine(out, kSetImmDone)) << r.out;
    EXPECT_TRUE(hasLine(out, "NEW MASTER KEY REGISTER")) << r.out;
    EXPECT_TRUE(hasLine(out, "CURRENT MASTER KEY REGISTER")) << r.out;
    EXPECT_TRUE(hasLine(out, "1 | Valid | " + kVpHalf)) << r.out;
    // Set immediate needs one administrator whatever the threshold.
    EXPECT_EQ(Signed("command:finalize"), (std::vector<std::size_t>{1, 1}));
    for (int unit : {1, 2}) {
        SCOPED_TRACE(unit);
        EXPECT_EQ(CurrentRegister(unit).status, sim::kCurrentValid);
        // The pattern must be the one the new register held, which shows that the key was moved
        // and not just a status changed.
        EXPECT_EQ(CurrentRegister(unit).vp, sdk::Bytes(32, 0x5A));
        EXPECT_EQ(NewRegister(unit).status, sim::kRegisterEmpty);
    }
}

// The checks look at the group as a whole. In the first case unit 1 is ready for the commit and
// unit 2 is not, and still no command may go out to unit 1.
TEST_F(Transitions, RegisterChecksStopTheGroupBeforeAnythingIsSent) {
    TwoUnitsSignedBy(1, {"A"});
    const struct {
        const char* why;
        const char* command;
        // The first unit's pattern is fixed at 0x5A, so only a case with another vp2 gives the
        // units different keys. There both states are right and the pattern alone causes the
        // refusal.
        std::uint8_t status1, status2, vp2;
        std::string failure;
        Text hints;
    } cases[] = {
        {"commit with one unit already committed",
         "cryptounit-mk-commit",
         kUncommitted,
         kCommitted,
         0x5A,
         kNotRequiredState,
         {"Required status: Full Uncommitted", "",
          "Use the 'nubira cux cryptounit-compare' function to find the failing crypto units.", "",
          "You may need to work with crypto units individually to fix this."}},
        {"set immediate before the commit",
         "cryptounit-mk-setimm",
         kUncommitted,
         kUncommitted,
         0x5A,
         kNotRequiredState,
         {"Required status: Full Committed", "",
          "Use the 'nubira cux cryptounit-compare' function to find the failing crypto units.", "",
          "You may need to work with crypto units individually to fix this."}},
        {"commit of two different keys",
         "cryptounit-mk-commit",
         kUncommitted,
         kUncommitted,
         0xA5,
         "The verification pattern of the new master key register is not the same for all "
         "selected crypto units.",
         {"To use a group command to update the new master key register, the status and "
          "verification pattern of the register must be the same for all selected crypto units.",
          "", "Use the 'nubira cux cryptounit-compare' function to find the failing crypto units.",
          "", "You may need to work with crypto units individually to fix this."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Writing both registers anew for each case keeps the cases independent, and clears the
        // log for the check that no command was sent.
        SetNewRegisters(c.status1, c.status2, 0x5A, c.vp2);
        // The leading y is for set immediate, which asks for a confirmation; commit has no such
        // question.
        auto r = cux({c.command}, "y\n" + Passwords(1));
        EXPECT_EQ(r.err, "FAILED\n" + c.failure + "\n\n") << r.out;
        const Text out = ShownLines(r.out);
        // Stops the test before the next line would step back past the beginning of a shorter
        // output.
        ASSERT_GE(out.size(), c.hints.size()) << r.out;
        // Just the tail is compared, so other output may come before the hints. The cast makes the
        // unsigned size a signed offset for the iterator.
        EXPECT_EQ(Text(out.end() - static_cast<long>(c.hints.size()), out.end()), c.hints) << r.out;
        ExpectNoCommand();
        EXPECT_EQ(NewRegister(2).status, c.status2);
    }
}

// Each command is tried with four answers that look like consent and once with no input at all. A
// cancelled command counts as no failure: standard error stays empty.
TEST_F(Transitions, OnlyASingleLowerCaseYGoesOn) {
    TwoUnitsSignedBy(1, {"A"});
    const struct {
        const char* command;
        std::string warning, cancelled;
    } commands[] = {
        {"cryptounit-mk-clrcur", kClrCurWarning,
         "Clear current master key operation cancelled by user."},
        {"cryptounit-mk-setimm", kSetImmWarning, "Set immediate cancelled by user."},
    };
    const struct {
        const char* why;
        const char* input;
        const char* echoed;
    } answers[] = {
        {"capital Y", "Y\n", "> Y"},
        {"yes", "yes\n", "> yes"},
        {"empty line", "\n", ">"},
        {"y with more after it", "y please\n", "> y please"},
    };
    for (const auto& c : commands) {
        for (const auto& a : answers) {
            SCOPED_TRACE(std::string(c.command) + ", " + a.why);
            auto r = cux({c.command}, a.input);
            EXPECT_EQ(r.err, "");
            // The output is compared as a whole, so any password prompt or table after the
            // cancellation would be noticed.
            EXPECT_EQ(ShownLines(r.out), (Text{c.warning, "Do you want to continue?",
                                               "Answer [y/N]:", a.echoed, c.cancelled}))
                << r.out;
            // Not even a query: the confirmation comes before every check.
            EXPECT_TRUE(NewRequests().empty());
        }
        SCOPED_TRACE(std::string(c.command) + ", no answer at all");
        // End of input is treated like a no, and not as an error.
        auto r = cux({c.command}, "");
        EXPECT_EQ(r.err, "");
        // Nothing was read, so no line break follows the prompt marker.
        EXPECT_EQ(ShownLines(r.out).back(), "> " + c.cancelled) << r.out;
        EXPECT_TRUE(NewRequests().empty());
    }
}

// The threshold is 2 and only one key is selected, so the clears can succeed only if they ask for
// one signature. The refused commit at the end shows that the same setup is too weak for a command
// bound to the threshold.
TEST_F(Transitions, ClearsAreSignedOnceWhateverTheThreshold) {
    TwoUnitsSignedBy(2, {"A"});
    const auto entries = Domains();
    EditWorld([&](sim::World& w) {
        // A current register has to hold something first, or the later check for an empty one
        // would prove nothing.
        UnitState(w, entries.at(0)).currentRegister = {sim::kCurrentValid, sdk::Bytes(32, 0x11)};
        UnitState(w, entries.at(1)).currentRegister = {sim::kCurrentValid, sdk::Bytes(32, 0x11)};
    });
    NewRequests();

    // The new registers are already empty: the clear goes to each unit all the same.
    auto r = cux({"cryptounit-mk-clrnew"}, Passwords(1));
    EXPECT_EQ(r.err, "");
    // The success message is the last line, so unlike commit and set immediate a clear shows no
    // register table afterwards.
    EXPECT_EQ(ShownLines(r.out).back(), kClrNewDone) << r.out;
    EXPECT_TRUE(hasLine(ShownLines(r.out), "OK")) << r.out;
    EXPECT_FALSE(Contains(r.out, "MASTER KEY REGISTER")) << r.out;
    // One command for each unit shows that an empty register is not skipped.
    EXPECT_EQ(Signed("command:clear-new"), (std::vector<std::size_t>{1, 1}));

    // Clearing the current register asks for a confirmation first, while clearing the new one goes
    // straight to the password.
    r = cux({"cryptounit-mk-clrcur"}, "y\n" + Passwords(1));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ShownLines(r.out).back(), kClrCurDone) << r.out;
    EXPECT_FALSE(Contains(r.out, "MASTER KEY REGISTER")) << r.out;
    EXPECT_EQ(Signed("command:clear-current"), (std::vector<std::size_t>{1, 1}));
    for (int unit : {1, 2}) EXPECT_EQ(CurrentRegister(unit).status, sim::kRegisterEmpty) << unit;

    // The commit, by contrast, needs as many keys as the threshold.
    SetNewRegisters(kUncommitted, kUncommitted);
    // Two passwords are supplied although one key is selected, so the refusal comes from the
    // number of keys and not from missing input.
    r = cux({"cryptounit-mk-commit"}, Passwords(2));
    EXPECT_EQ(r.err,
              "FAILED\nNot enough signature keys are selected to meet the signature threshold.\n\n")
        << r.out;
    EXPECT_TRUE(hasLine(ShownLines(r.out),
                        "In order to run this command, at least 2 signature keys must be selected "
                        "as current signature keys and a common set of administrators "
                        "corresponding to these signature keys must be installed on the target "
                        "crypto units."))
        << r.out;
    ExpectNoCommand();
}

// Both units still have threshold 0 here. The warning and its answer come before the state check,
// so the user confirms first and is refused afterwards, without any password being asked.
TEST_F(Transitions, SetImmediateOnUnitsInImprintModeAsksFirstThenRefuses) {
    ListAndSelect("1 2");
    auto r = cux({"cryptounit-mk-setimm"}, "y\n");
    EXPECT_EQ(ShownLines(r.out),
              (Text{kSetImmWarning, "Do you want to continue?", "Answer [y/N]:", "> y",
                    "All selected crypto units must be out of imprint mode with the same "
                    "signature threshold value to run this command.",
                    "Run the 'nubira cux cryptounit-thrhlds' command to see how signature "
                    "thresholds are set on the selected crypto units."}))
        << r.out;
    EXPECT_EQ(r.err, "FAILED\n" + kInvalidInitialState + "\n\n");
    ExpectNoCommand();
}

// A group command is not undone as a whole: it goes through the units in order and stops at the
// first refusal, leaving unit 1 committed and unit 2 as it was.
TEST_F(Transitions, AModuleRefusalEndsTheCommandAndEarlierUnitsKeepTheirChange) {
    TwoUnitsSignedBy(1, {"A"});
    SetNewRegisters(kUncommitted, kUncommitted);
    // Unit 2 lists A's identifier but holds B's certificate under it: every
    // check on the workstation passes, and the module refuses A's signature.
    const sim::Administrator certB = AdminFor(keyB, "admin-b");
    const auto entries = Domains();
    EditWorld([&](sim::World& w) {
        for (sim::Administrator& a : UnitState(w, entries.at(1)).administrators) {
            // Only A's entry has an identifier other than B's, so it alone gets B's certificate.
            // Its identifier stays, and that is what the workstation's checks go by.
            if (a.ski != certB.ski) a.certificate = certB.certificate;
        }
    });
    NewRequests();

    auto r = cux({"cryptounit-mk-commit"}, Passwords(1));
    EXPECT_TRUE(Contains(r.err, "FAILED\n")) << r.err;
    // The success mark and the register table belong to a run in which both units accepted; one
    // accepted commit is not enough for either.
    EXPECT_FALSE(hasLine(ShownLines(r.out), "OK")) << r.out;
    EXPECT_FALSE(Contains(r.out, "NEW MASTER KEY REGISTER")) << r.out;
    const auto commits = OfKind(NewRequests(), "command:commit");
    // The next lines index the list, so the test must stop here when the number of commits is not
    // two.
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(commits[0].value("return_code", 0), 0);
    // The first commit was accepted; the second carries the module's refusal code, which shows
    // that the command did reach unit 2.
    EXPECT_EQ(commits[1].value("return_code", 0), 192);
    EXPECT_EQ(NewRegister(1).status, kCommitted);
    EXPECT_EQ(NewRegister(2).status, kUncommitted);
}

// The signature rule is applied to each unit by itself: none for unit 1, one for unit 2, even
// though unit 2's threshold is 2.
TEST_F(Transitions, ZeroizeSignsOnlyForUnitsOutOfImprintMode) {
    // Unit 1 stays in imprint mode; unit 2 has threshold 2 and both
    // administrators, of which only A is a current signature key.
    ListAndSelect("1 2");
    keyA = NewSigKey("admin-a");
    keyB = NewSigKey("admin-b");
    InstallAdmins({2}, {{keyA, "admin-a"}, {keyB, "admin-b"}});
    SetThresholds({2}, 2, 2);
    const auto entries = Domains();
    EditWorld([&](sim::World& w) {
        // Both registers are filled beforehand, so that finding them empty at the end is an effect
        // of the zeroize.
        UnitState(w, entries.at(1)).currentRegister = {sim::kCurrentValid, sdk::Bytes(32, 0x22)};
        UnitState(w, entries.at(1)).newRegister = {kCommitted, sdk::Bytes(32, 0x33)};
    });
    SelectKeys({keyA});
    NewRequests();

    auto r = cux({"cryptounit-zeroize"}, "y\n" + Passwords(1));
    EXPECT_EQ(r.err, "");
    const Text out = ShownLines(r.out);
    // Six lines are the least that keep the four compared at the start apart from the two compared
    // at the end.
    ASSERT_GE(out.size(), 6u) << r.out;
    EXPECT_EQ(Text(out.begin(), out.begin() + 4),
              (Text{kZeroizeWarning, "Are you sure you want to zeroize the selected crypto units?",
                    "Answer [y/N]:", "> y"}));
    // One password, for the one key that signs the second unit's zeroize.
    EXPECT_EQ(std::count_if(out.begin(), out.end(),
                            [](const std::string& l) { return Contains(l, kSigningPrompt); }),
              1);
    EXPECT_EQ(Text(out.end() - 2, out.end()),
              (Text{"OK", "The selected crypto units have been zeroized."}));
    // The zeros and ones follow unit order, so 0 belongs to unit 1 in imprint mode and 1 to unit
    // 2.
    EXPECT_EQ(Signed("command:zeroize"), (std::vector<std::size_t>{0, 1}));
    sim::World w = World();
    // A reference into the local world, which therefore has to stay in place for the checks below.
    // It was read after the command and shows the resulting state.
    const sim::DomainState& d = UnitState(w, entries.at(1));
    EXPECT_TRUE(d.administrators.empty());
    EXPECT_EQ(Attribute(d, kSigThr), 0u);
    EXPECT_EQ(Attribute(d, kRevThr), 0u);
    EXPECT_EQ(d.currentRegister.status, sim::kRegisterEmpty);
    EXPECT_EQ(d.newRegister.status, sim::kRegisterEmpty);
}

// Covers three ways to end without a zeroize: no selected key, a selected key without its
// administrator, and an answer other than y. The first two are failures with an explanation; the
// last is a quiet cancellation.
TEST_F(Transitions, ZeroizeRefusals) {
    ListAndSelect("1 2");
    const Text explanation = {
        "In order to run this command, at least one signature key must be selected as a current "
        "signature key and the administrator corresponding to this signature key must be "
        "installed on all target crypto units that are not in imprint mode.",
        "",
        "To see what signature keys are selected as current signature keys, use the command "
        "'nubira cux sigkeys'.",
        "To see what crypto units are in imprint mode and what admininistrators are installed, use "
        "the command 'nubira cux cryptounit-compare'."};

    // Every unit in imprint mode still needs one selected key.
    auto r = cux({"cryptounit-zeroize"}, "y\n");
    EXPECT_EQ(r.err, "FAILED\nNo signature keys are selected as current signature keys.\n\n");
    Text out = ShownLines(r.out);
    ASSERT_GE(out.size(), explanation.size()) << r.out;
    // The explanation closes the output, and the lines before it, such as the warning and the
    // answer, are not compared here.
    EXPECT_EQ(Text(out.end() - static_cast<long>(explanation.size()), out.end()), explanation);
    ExpectNoCommand();

    // A selected key whose administrator is missing on the unit that signs.
    keyA = NewSigKey("admin-a");
    keyB = NewSigKey("admin-b");
    // Unit 2 knows only B while A is the selected key, so the two have no administrator in common.
    // Unit 1 is in imprint mode and needs no signature, so unit 2 alone causes the refusal.
    InstallAdmins({2}, {{keyB, "admin-b"}});
    SetThresholds({2}, 1, 1);
    SelectKeys({keyA});
    NewRequests();
    r = cux({"cryptounit-zeroize"}, "y\n");
    EXPECT_EQ(r.err,
              "FAILED\nNot enough common administrators were found to sign the command.\n\n");
    out = ShownLines(r.out);
    ASSERT_GE(out.size(), explanation.size()) << r.out;
    EXPECT_EQ(Text(out.end() - static_cast<long>(explanation.size()), out.end()), explanation);
    ExpectNoCommand();

    // A cancelled zeroize must not even query the units, so the whole log has to be empty, not
    // just free of commands.
    for (const char* answer : {"Y\n", "yes\n", "\n"}) {
        SCOPED_TRACE(answer);
        r = cux({"cryptounit-zeroize"}, answer);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ShownLines(r.out).back(), "Crypto unit zeroize cancelled by user.") << r.out;
        EXPECT_TRUE(NewRequests().empty());
    }
    sim::World w = World();
    // Unit 2 still holds its one administrator, so none of the refused or cancelled runs reached
    // it.
    EXPECT_EQ(UnitState(w, Domains().at(1)).administrators.size(), 1u);
}

// Takes the same command through three stages on one pair of units: refused in imprint mode,
// refused with one key at threshold 2, and accepted with two keys. Each stage uses up its own
// requests before the next begins.
TEST_F(Transitions, ControlPointBtcSetsOnlyItsBit) {
    ListAndSelect("1 2");
    // In imprint mode the gate refuses before anything is sent.
    auto r = cux({"cryptounit-cp-btc"});
    EXPECT_EQ(r.err, "FAILED\n" + kInvalidInitialState + "\n\n");
    ExpectNoCommand();

    keyA = NewSigKey("admin-a");
    keyB = NewSigKey("admin-b");
    InstallAdmins({1, 2}, {{keyA, "admin-a"}, {keyB, "admin-b"}});
    // The two thresholds differ on purpose: a command that went by the revocation threshold of 1
    // would accept the single key.
    SetThresholds({1, 2}, 2, 1);
    SelectKeys({keyA});
    NewRequests();
    // Threshold 2 needs two keys.
    r = cux({"cryptounit-cp-btc"}, Passwords(2));
    EXPECT_EQ(
        r.err,
        "FAILED\nNot enough signature keys are selected to meet the signature threshold.\n\n");
    ExpectNoCommand();

    SelectKeys({keyA, keyB});
    const auto entries = Domains();
    sim::World before = World();
    // A copy of unit 1's control points from before the command. It serves as the starting point
    // for both units, which relies on both having begun with the same bytes.
    const sdk::Bytes cps1 = UnitState(before, entries.at(0)).controlPoints;
    r = cux({"cryptounit-cp-btc"}, Passwords(2));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ShownLines(r.out).back(), kBtcDone) << r.out;
    EXPECT_EQ(Signed("command:control-point-add"), (std::vector<std::size_t>{2, 2}));
    sim::World after = World();
    for (int unit : {1, 2}) {
        SCOPED_TRACE(unit);
        sdk::Bytes expected = cps1;
        // Only the bit 0x20 in byte 8 may differ. As the whole array is compared, a change to any
        // other bit fails the test.
        expected[8] |= 0x20;
        EXPECT_EQ(UnitState(after, entries.at(unit - 1)).controlPoints, expected);
    }
    // Without this the comparison above could pass although the command had changed nothing, since
    // setting a bit that is already set has no effect.
    EXPECT_NE(cps1[8] & 0x20, 0x20) << "the simulator starts with the control point off";

    // The comparison reads the control point back from each unit; unit 3 was
    // not selected and keeps it off.
    testing_support::WriteFile(files() + "/DOMAINS", [&] {
        json all = Domains();
        // Marking every entry as selected brings unit 3 into the comparison. The lambda is called
        // on the spot and its result is the file's new content.
        for (json& e : all) e["selected"] = true;
        return all.dump();
    }());
    r = cux({"cryptounit-compare"});
    // The section ends at the first empty line, so the other parts of the comparison's output do
    // not matter here. Unit 3 reads "Not Set", which shows that the command kept to the units
    // selected at the time.
    const Text controls = section(ShownLines(r.out), "CONTROL POINTS");
    EXPECT_EQ(controls,
              (Text{"CONTROL POINTS", "SERVICE INSTANCE: inst-t", "CRYPTO UNIT NUM | XCP_CPB_BTC",
                    "1 | Set", "2 | Set", "3 | Not Set"}))
        << r.out;
}

}  // namespace
