// The shared command layer: the pre-checks against a running cux-sim, the
// prompts on a scripted terminal, and the sign-in test of every command that
// needs one.
#include "cuxfuncs/steps/precheck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/domains.h"
#include "common/workstation.h"
#include "cuxfuncs/steps/prompts.h"
#include "cuxfuncs/steps/report.h"
#include "lib/server.h"
#include "lib/world.h"
#include "qx40cmds/queryDomainInfo.h"
#include "sdk/bytes.h"
#include "sdk/configuration.h"
#include "sdk/run.h"
#include "support/hostcontext.h"
#include "support/simserve.h"
#include "support/testing.h"

namespace {

using testing_support::BinaryPath;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

// Plain text: colour is decided once, at first use, which is after this.
const bool kNoColour = (::setenv("NUBIRA_COLOR", "false", 1), true);

// What a scripted terminal showed.
struct Shown {
    // The two streams are kept apart because the reports use both: the failure itself is expected
    // on `err`, the hints that follow it on `out`.
    std::string out, err;
};

// Renders an error the way a command would, through ShowFailure on a terminal with no input, and
// returns what was written. The tests use it for errors that carry their report with them, so that
// text, hints and stream are all compared as a user would see them.
Shown showFailure(const sdk::Error& e) {
    testing_support::ScriptedInput in("");
    sdk::StringWriter out, err;
    sdk::TerminalUI ui(in.fd(), out, err);
    cuxfuncs::ShowFailure(ui, e);
    return {out.str(), err.str()};
}

// Ends each string with its own newline, so an empty string becomes a blank line: {"a", "", "b"}
// gives "a\n\nb\n".
std::string lines(const std::vector<std::string>& ls) {
    std::string s;
    for (const std::string& l : ls) s += l + "\n";
    return s;
}

// ---- prompts ----------------------------------------------------------------

TEST(SplitAnswer, SplitsAtSingleBlanksAndDropsEmptyPieces) {
    // "1,2" stays one piece here on purpose. Splitting does not judge the pieces; CheckNumberList
    // later refuses this one as a value, with the text the user typed.
    const struct {
        const char* answer;
        std::vector<std::string> pieces;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"1 2 3", {"1", "2", "3"}},
        {"  2   1  ", {"2", "1"}},
        {"1,2", {"1,2"}},
        {"1\t2 3", {"1\t2", "3"}},  // a tab does not split, it is trimmed only at the ends
        {"\t4 ", {"4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(cuxfuncs::SplitAnswer(c.answer), c.pieces);
    }
}

// The three checks run in a fixed order, and rows with two mistakes pin it. {"1", "1", "9"} holds
// a duplicate and a bad value and must report the 9, while {"1", "1", "1", "1"} has four pieces
// and must report the count before either of the others is looked at.
TEST(CheckNumberList, ChecksTheCountThenEachValueThenDuplicates) {
    // With these rules one to three pieces are accepted, each a number from 1 to 3. The value
    // prefix ends in a blank because the offending piece is appended to it as typed, followed by "
    // is not valid.".
    const cuxfuncs::NumberListRules rules{1,
                                          3,
                                          3,
                                          "An incorrect number of ADMIN NUM values was specified.",
                                          "ADMIN NUM value ",
                                          "Duplicate ADMIN NUM values found."};
    const std::string count = rules.wrongCount;
    const std::string dup = rules.duplicates;
    // Duplicates are found among the parsed numbers, not the pieces: "2" and "02" are different
    // strings but both give 2. Accepted numbers keep the order of entry, so {"03", "+1"} yields
    // {3, 1} and is not sorted.
    const struct {
        const char* why;
        std::vector<std::string> pieces;
        std::string error;  // empty: accepted
        std::vector<std::size_t> numbers;
    } cases[] = {
        {"in the order entered", {"2", "1"}, "", {2, 1}},
        {"leading zeros and a sign", {"03", "+1"}, "", {3, 1}},
        {"none", {}, count, {}},
        {"more than allowed, even with bad values", {"1", "2", "3", "x"}, count, {}},
        {"count before duplicates", {"1", "1", "1", "1"}, count, {}},
        {"zero", {"0"}, "ADMIN NUM value 0 is not valid.", {}},
        {"past the last", {"1", "4"}, "ADMIN NUM value 4 is not valid.", {}},
        {"negative", {"-1"}, "ADMIN NUM value -1 is not valid.", {}},
        {"a word", {"two"}, "ADMIN NUM value two is not valid.", {}},
        {"joined by a comma", {"1,2"}, "ADMIN NUM value 1,2 is not valid.", {}},
        {"too large for any integer",
         {"99999999999999999999"},
         "ADMIN NUM value 99999999999999999999 is not valid.",
         {}},
        {"values before duplicates", {"1", "1", "9"}, "ADMIN NUM value 9 is not valid.", {}},
        {"duplicates", {"2", "3", "2"}, dup, {}},
        {"duplicates written differently", {"2", "02"}, dup, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto r = cuxfuncs::CheckNumberList(c.pieces, rules);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << r.error().text();
            EXPECT_EQ(*r, c.numbers);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
}

// Runs each input through both question functions, because they treat an unreadable answer
// differently: Confirm turns it into a plain no, while AskYesNo returns an error that the caller
// can tell from a refusal.
TEST(Confirm, OnlyTheSingleLowerCaseYAgrees) {
    (void)kNoColour;
    const struct {
        const char* input;
        bool agreed;
        // Whether a complete line could be read at all. "y" without a line end is not readable, so
        // it does not agree even though the letter is right.
        bool readable;
    } cases[] =
        {
            {"y\n", true, true},    {"  y \n", true, true}, {"Y\n", false, true},
            {"yes\n", false, true}, {"\n", false, true},    {"", false, false},
            {"y", false, false},  // no line end: the line is not read
        };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
        {
            testing_support::ScriptedInput in(c.input);
            sdk::StringWriter out, err;
            sdk::TerminalUI ui(in.fd(), out, err);
            EXPECT_EQ(cuxfuncs::Confirm(ui), c.agreed);
            // With position 0, rfind can match only at the start, so this is a prefix test and
            // leaves the rest of the output open.
            EXPECT_EQ(out.str().rfind("Answer [y/N]:\n> ", 0), 0u) << out.str();
            EXPECT_EQ(err.str(), "");
        }
        // A second terminal with its own copy of the input is needed, since Confirm has already
        // read the first one.
        testing_support::ScriptedInput in(c.input);
        sdk::StringWriter out, err;
        sdk::TerminalUI ui(in.fd(), out, err);
        const auto asked = cuxfuncs::AskYesNo(ui);
        ASSERT_EQ(asked.ok(), c.readable);
        if (asked.ok()) {
            EXPECT_EQ(*asked, c.agreed);
        } else {
            EXPECT_EQ(asked.error().text().rfind("Could not read from input: ", 0), 0u);
        }
    }
}

// One terminal serves all the questions, so each call takes the next input line. Blanks around an
// answer are removed but those inside stay, as "secret value" shows, and an empty line is a valid
// empty answer and not a failure.
TEST(Ask, ReturnsTheAnswerAndAnEmptyAnswerAsEmpty) {
    testing_support::ScriptedInput in("  first \n\nsecret value\n");
    sdk::StringWriter out, err;
    sdk::TerminalUI ui(in.fd(), out, err);
    auto first = cuxfuncs::Ask(ui, "Question one:\n");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, "first");
    auto second = cuxfuncs::Ask(ui, "Question two:\n");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, "");
    // Reads from the same terminal as the questions before it, so it receives the third line of
    // the input.
    sdk::TerminalPasswords secrets(ui);
    auto secret = secrets.Ask("Password:\n");
    ASSERT_TRUE(secret.ok());
    EXPECT_EQ(std::string(secret->view()), "secret value");
    // The hidden answer is not echoed on a transcript.
    EXPECT_EQ(out.str(), "Question one:\n> first\nQuestion two:\n> \nPassword:\n> \n");
    // The three input lines are used up by now, so this question meets the end of the input and
    // must fail instead of returning an empty answer.
    EXPECT_FALSE(cuxfuncs::Ask(ui, "Gone:\n").ok());
}

// Gives the same answers over and over, as a password program may, with the
// rounds such a source allows.
class RepeatingAnswers : public sdk::PasswordSource {
  public:
    // The list must not be empty, because Ask takes the question number modulo its size.
    explicit RepeatingAnswers(std::vector<std::string> answers) : m_answers(std::move(answers)) {}
    sdk::Result<sdk::Secret> Ask(const std::string& prompt) override {
        // Recorded before the answer is chosen, so size() - 1 is the index of the current
        // question. With two answers, questions 1, 2 and 3 get answers 0, 1 and 0.
        prompts.push_back(prompt);
        return sdk::Secret::FromView(m_answers[(prompts.size() - 1) % m_answers.size()]);
    }
    // Limits how many rounds AskNewPassword makes with this source. Without a limit a program that
    // repeats a refused answer would be asked for ever.
    unsigned NewPasswordRounds() const override { return 3; }
    // Public so that a test can check both how many questions were asked and their wording.
    std::vector<std::string> prompts;

  private:
    std::vector<std::string> m_answers;
};

// A round is one password question and, if the password is long enough, one confirmation. A
// refusal of either kind starts the next round from the first question.
TEST(AskNewPassword, AsksTwiceAndAProgramGetsThreeRoundsWhereAPersonGetsAsManyAsItTakes) {
    const std::string first = "Enter a password to protect the key part:\n";
    const std::string confirm = "Re-enter the password to confirm:\n";
    const std::string tooShort = "Passwords must be at least 8 characters long.\n";
    const std::string differ = "Passwords did not match.  Try again.\n";
    // The question counts show where a round ends. "short" is refused at once, so three rounds ask
    // 3 questions; the two long answers differ only at the confirmation, so three rounds ask 6.
    const struct {
        const char* why;
        std::vector<std::string> answers;
        std::size_t asked;
        std::string said;
    } refused[] = {
        {"always too short", {"short"}, 3, tooShort + tooShort + tooShort},
        {"never confirmed", {"long-enough-1", "long-enough-2"}, 6, differ + differ + differ},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.why);
        testing_support::ScriptedInput in("");
        sdk::StringWriter out, err;
        sdk::TerminalUI ui(in.fd(), out, err);
        RepeatingAnswers program(c.answers);
        auto password = cuxfuncs::AskNewPassword(ui, program, first);
        ASSERT_FALSE(password);
        EXPECT_EQ(password.error().text(), "No new password was accepted in 3 attempts.");
        EXPECT_EQ(program.prompts.size(), c.asked);
        // Only the refusals appear here. The prompts went to the password source, which records
        // them and prints nothing, unlike the terminal source further down.
        EXPECT_EQ(out.str(), c.said);
    }
    RepeatingAnswers program({"long-enough", "long-enough"});
    testing_support::ScriptedInput none("");
    sdk::StringWriter quiet, quietErr;
    sdk::TerminalUI silent(none.fd(), quiet, quietErr);
    auto accepted = cuxfuncs::AskNewPassword(silent, program, first);
    ASSERT_TRUE(accepted) << accepted.error().text();
    // A password accepted in the first round costs exactly two questions, in this order.
    EXPECT_EQ(program.prompts, (std::vector<std::string>{first, confirm}));

    // At the terminal the questions go on: four refusals, then a password.
    testing_support::ScriptedInput in(
        "short\nshort-2\nlong-enough\nlong-enougH\nlong-enough\nlong-enougH\n"
        "new-password\nnew-password\n");
    sdk::StringWriter out, err;
    sdk::TerminalUI ui(in.fd(), out, err);
    sdk::TerminalPasswords terminal(ui);
    auto password = cuxfuncs::AskNewPassword(ui, terminal, first);
    ASSERT_TRUE(password) << password.error().text();
    EXPECT_EQ(std::string(password->view()), "new-password");
    const std::string ask = first + "> \n";
    const std::string again = confirm + "> \n";
    // The eight input lines make eight questions. "short" and "short-2", which has 7 characters,
    // take one each; the two pairs that differ in the case of the last letter take two each; the
    // last pair is accepted. That is a fifth round, beyond the three that the program above was
    // given.
    EXPECT_EQ(out.str(), ask + tooShort + ask + tooShort + ask + again + differ + ask + again +
                             differ + ask + again);
}

// ---- the failure reports ------------------------------------------------------

TEST(InstalledAdminError, ExplainsTheSelectedKeysForTheNumberOfSignatures) {
    // The wording for one signature is a sentence of its own; from two upwards the number is put
    // into the plural sentence, as the row with 3 shows.
    const std::string one =
        "In order to run this command, at least one signature key must be selected as a current "
        "signature key and the administrator corresponding to this signature key must be "
        "installed on the target crypto units.";
    const std::string two =
        "In order to run this command, at least 2 signature keys must be selected as current "
        "signature keys and a common set of administrators corresponding to these signature keys "
        "must be installed on the target crypto units.";
    // Starts with a newline of its own. Together with the one that ends the sentence before it,
    // this makes the blank line between the two paragraphs.
    const std::string tail =
        "\nTo see what signature keys are selected as current signature keys, use the command "
        "'nubira cux sigkeys'.\nTo see what administrators are installed on the target crypto "
        "units, use the command 'nubira cux cryptounit-admins'.\n";
    // The error's kind decides whether the explanation is added, not its text. The last row has
    // another kind and must print the bare failure, although it also passes a number of
    // signatures.
    const auto noKeys = sdk::ErrorKind::NoSigningKeys;
    const struct {
        const char* text;
        sdk::ErrorKind kind;
        std::uint32_t needed;
        std::string out;  // the plain lines after the failure report
    } cases[] = {
        {"No signature keys are selected as current signature keys.", noKeys, 1, one + "\n" + tail},
        {"Not enough signature keys are selected to meet the signature threshold.", noKeys, 2,
         two + "\n" + tail},
        {"Not enough common administrators were found to sign the command.", noKeys, 3,
         "In order to run this command, at least 3 signature keys must be selected as current "
         "signature keys and a common set of administrators corresponding to these signature keys "
         "must be installed on the target crypto units.\n" +
             tail},
        {"The module refused the query.", sdk::ErrorKind::Other, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testing_support::ScriptedInput in("");
        sdk::StringWriter out, err;
        sdk::TerminalUI ui(in.fd(), out, err);
        cuxfuncs::ReportInstalledAdminError(ui, sdk::Error(c.text, c.kind), c.needed);
        EXPECT_EQ(err.str(), std::string("FAILED\n") + c.text + "\n\n");
        EXPECT_EQ(out.str(), c.out);
    }
}

// ---- the pre-checks against cux-sim -------------------------------------------------

constexpr std::uint32_t kAttrSignatureThreshold = 1;
// Both constants are attribute indices in a simulated domain: setAttribute writes them during the
// setup, and the threshold checks read the values back through the simulator.
constexpr std::uint32_t kAttrRevocationThreshold = 2;

// Builds a 32-byte identifier from one repeated byte, so a single number in kUnits names an
// administrator and a key file can be matched to it with the same number.
sdk::Bytes skiOf(std::uint8_t fill) {
    return sdk::Bytes(32, fill);
}

// Overwrites the entry if the index is already present and appends one otherwise, so a domain that
// starts with default attributes does not end up with two values for the same index.
void setAttribute(sim::DomainState& d, std::uint32_t index, std::uint32_t value) {
    for (sim::AttributeEntry& a : d.attributes) {
        if (a.index == index) {
            a.value = value;
            return;
        }
    }
    d.attributes.push_back({index, value});
}

// Six crypto units of one service instance (three modules of two), set up so
// that every pre-check can fail in each of its ways on some choice of them.
struct UnitSetup {
    // Both thresholds are 0 for the units that stand for imprint mode.
    std::uint32_t sigThr, revThr;
    std::vector<std::uint8_t> admins;  // fill bytes of the installed SKIs
    std::uint8_t newStatus;
    // Repeated 32 times to form the verification pattern, so two units have the same pattern
    // exactly when this byte is the same.
    std::uint8_t newVpFill;
};
// The tests pick units by their index here, so the order matters. Units 0 and 1 agree on the
// signature threshold but not on the revocation one, and share administrators 0x11 and 0x33. Unit
// 2 differs in both thresholds and has only 0x11. Units 3 and 4 share the register status but not
// the pattern; units 4 and 5 share the pattern but not the status. Changing a value here changes
// what several tables expect.
const UnitSetup kUnits[] = {
    {2, 2, {0x11, 0x22, 0x33}, sim::kRegisterEmpty, 0},
    {2, 1, {0x11, 0x33}, sim::kRegisterEmpty, 0},
    {3, 3, {0x11}, sim::kRegisterEmpty, 0},
    {0, 0, {}, sim::kNewFullUncommitted, 0xa1},
    {0, 0, {}, sim::kNewFullUncommitted, 0xb2},
    {0, 0, {}, sim::kNewFullCommitted, 0xb2},
};

// Starts one simulator for the whole suite and lets the tests call the pre-checks inside this
// process. The static members are set up once and shared; the context and the log position belong
// to a single test. Besides the results, the tests compare the simulator's request log, which
// shows how far a check went before it stopped.
class PreChecks : public ::testing::Test {
  protected:
    // The order of the steps matters: the world is created and edited on disk, saved, and only
    // then served. The listing needs the running server and the host configuration, and the tests
    // need the DOMAINS file that the listing writes.
    static void SetUpTestSuite() {
        (void)kNoColour;
        tmp = new TempDir();
        state = tmp->file("state");
        auto init = RunProcess({BinaryPath("cux-sim"), "init", "--state", state, "--instances", "1",
                                "--modules", "3", "--units-per-module", "2"});
        ASSERT_EQ(init.exitStatus, 0) << init.err;
        auto world = sim::LoadWorld(state);
        ASSERT_TRUE(world.ok()) << world.error().text();
        ASSERT_EQ(world->units.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
            const sim::Unit& u = world->units[i];
            // A unit does not hold its own state. It names a module and a domain index, and the
            // domain is looked up in that module, so the changes below go into the world that is
            // saved afterwards.
            sim::DomainState* d = sim::FindDomain(world->modules[u.module].state, u.domainIndex);
            ASSERT_NE(d, nullptr);
            const UnitSetup& s = kUnits[i];
            setAttribute(*d, kAttrSignatureThreshold, s.sigThr);
            setAttribute(*d, kAttrRevocationThreshold, s.revThr);
            // The list query reports identifiers only; the certificate is not read.
            for (const std::uint8_t fill : s.admins)
                d->administrators.push_back({skiOf(fill), {0x30}});
            d->newRegister.status = s.newStatus;
            d->newRegister.vp = sdk::Bytes(32, s.newVpFill);
            // Remembers the identifiers in the order of kUnits, which is what later ties a listed
            // entry to its row of the table.
            hsmIds.push_back(u.hsmId);
        }
        ASSERT_TRUE(sim::SaveWorld(state, *world).ok());
        auto cfg = RunProcess(
            {BinaryPath("cux-sim"), "hostconfig", "--state", state, "--out", tmp->file("host")});
        ASSERT_EQ(cfg.exitStatus, 0) << cfg.err;
        std::filesystem::create_directories(tmp->file("files"));
        server = new testing_support::SimServe(state);

        // The listing learns each module's key and writes DOMAINS.
        testing_support::ProcessOptions o;
        o.env = {{"HOME", tmp->path()},
                 {"CUXTOOLFILES", tmp->file("files")},
                 {"NUBIRA_CONFIG_HOME", tmp->file("host")},
                 {"NUBIRA_HOME", std::nullopt},
                 {"NUBIRA_COLOR", "false"}};
        // Added last, so the server's settings win over an entry of the same name above.
        for (const auto& [k, v] : server->env()) o.env[k] = v;
        auto listed = RunProcess({BinaryPath("cux"), "cryptounits"}, o);
        ASSERT_EQ(listed.exitStatus, 0) << listed.err;
        ASSERT_EQ(listed.err, "");
        auto entries = common::DecodeDomains(ReadFile(tmp->file("files/DOMAINS")));
        ASSERT_TRUE(entries.ok());
        // Walks the identifiers and not the file, so units[i] belongs to kUnits[i] whatever order
        // DOMAINS has.
        for (const std::string& hsm : hsmIds) {
            for (const common::DomainEntry& e : *entries) {
                if (e.Hsm_id == hsm) units.push_back(e);
            }
        }
        // Catches a unit that is missing from the listing as well as one that was matched twice.
        ASSERT_EQ(units.size(), 6u);

        // This process now talks to the simulator itself.
        for (const auto& [k, v] : o.env) {
            // An empty optional means that the variable must be absent, as for NUBIRA_HOME, so a
            // value from the developer's own shell is removed and not just left alone.
            if (v)
                ::setenv(k.c_str(), v->c_str(), 1);
            else
                ::unsetenv(k.c_str());
        }
        ASSERT_TRUE(common::CheckSubdir().ok());
    }
    static void TearDownTestSuite() {
        // The server goes first because its state lies inside the temporary folder that is deleted
        // after it. Both pointers may still be null if the setup stopped early, which delete
        // accepts.
        delete server;
        server = nullptr;
        delete tmp;
        tmp = nullptr;
    }
    void SetUp() override {
        // A failed ASSERT in the suite setup only leaves that function. As `units` is filled near
        // its end, a count other than six shows that the setup did not get that far, and indexing
        // the units would then go out of range.
        if (units.size() != 6) GTEST_SKIP() << "the simulator did not come up";
        ctx = testing_support::CuxContext();
        // The folder is shared by the suite, so a selection written by an earlier test would
        // otherwise still be there.
        std::filesystem::remove(tmp->file("files/SELECTED"));
        // Called for its side effect: it moves logSeen past the requests of the setup and of
        // earlier tests, so the first count in a test covers that test alone.
        queries();
    }

    // Returns copies in the order asked for. The order is part of the test data, since the checks
    // go through the units in turn: {2, 0, 1} and {0, 1, 2} cost a different number of queries.
    std::vector<common::DomainEntry> pick(const std::vector<int>& which) {
        std::vector<common::DomainEntry> out;
        for (const int i : which) out.push_back(units[static_cast<std::size_t>(i)]);
        return out;
    }
    // Requests the simulator logged since the last call, by kind.
    std::map<std::string, int> queries() {
        std::map<std::string, int> byKind;
        std::istringstream log(ReadFile(sim::RequestLogPath(state)));
        std::size_t line = 0;
        for (std::string text; std::getline(log, text); ++line) {
            if (line < logSeen) continue;
            byKind[nlohmann::json::parse(text).value("kind", "")]++;
        }
        logSeen = line;
        return byKind;
    }
    // Also moves past the requests of other kinds, so these cannot be counted afterwards. A kind
    // that was not logged gives 0.
    int queried(const char* kind) { return queries()[kind]; }
    // A log of `n` requests of one kind and nothing else.
    static std::map<std::string, int> only(const std::string& kind, int n) {
        // queries() makes no entry for a kind it did not see, so no requests must be an empty map;
        // an entry with the value 0 would not compare equal.
        if (n == 0) return {};
        return {{kind, n}};
    }
    // A key file as far as the administrator check reads it.
    void keyFile(const std::string& name, const std::string& ski) {
        WriteFile(tmp->file("files/" + name), nlohmann::json{{"name", name}, {"ski", ski}}.dump());
    }
    void select(const std::string& content) { WriteFile(tmp->file("files/SELECTED"), content); }
    bool selectedExists() const { return std::filesystem::exists(tmp->file("files/SELECTED")); }

    static inline TempDir* tmp = nullptr;
    static inline std::string state;
    static inline testing_support::SimServe* server = nullptr;
    static inline std::vector<std::string> hsmIds;
    static inline std::vector<common::DomainEntry> units;
    std::unique_ptr<sdk::PluginContext> ctx;
    // A run without a journal or a counter memory.
    sdk::CommandRun run() const { return {*ctx}; }
    // Counts log lines, not bytes. Each test has its own fixture object and so starts at 0, while
    // the log keeps growing over the suite; SetUp closes that gap.
    std::size_t logSeen = 0;
};

// The query count proves the early stop. Thresholds 3, 2, 2 differ at the second unit, so the
// third is not asked; 2, 2, 3 needs all three queries. The reported threshold is the first unit's,
// and an empty selection counts as consistent with threshold 0.
TEST_F(PreChecks, ThresholdsAreComparedInSelectionOrderUpToTheFirstDifference) {
    const struct {
        const char* why;
        std::vector<int> units;
        bool revocation;
        bool consistent;
        std::uint32_t threshold;
        int queries;
    } cases[] = {
        {"one unit", {0}, false, true, 2, 1},
        {"2, 2, 3", {0, 1, 2}, false, false, 2, 3},
        {"3, 2, 2", {2, 0, 1}, false, false, 3, 2},
        {"no units", {}, false, true, 0, 0},
        {"imprint mode everywhere", {3, 4, 5}, false, true, 0, 3},
        {"revocation 2, 1", {0, 1}, true, false, 2, 2},
        {"revocation 1 alone", {1}, true, true, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto units = pick(c.units);
        const auto r = c.revocation ? cuxfuncs::CheckConsistentRevThr(run(), units)
                                    : cuxfuncs::CheckConsistentSigThr(run(), units);
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(r->consistent, c.consistent);
        EXPECT_EQ(r->threshold, c.threshold);
        // Comparing the whole map also proves that no request of another kind was sent.
        EXPECT_EQ(queries(), only("query:attributes", c.queries));
    }
}

TEST_F(PreChecks, ThresholdGatesPassOrShowTheirReport) {
    using cuxfuncs::GateRule;
    using cuxfuncs::ThresholdKind;
    // Closes both kinds of report, including the one for revocation thresholds.
    const std::string see =
        "Run the 'nubira cux cryptounit-thrhlds' command to see how signature thresholds are set "
        "on the selected crypto units.";
    const std::string invalid =
        lines({"Invalid initial state"}) + "\n";  // failure text, then the empty line
    const struct {
        const char* why;
        std::vector<int> units;
        ThresholdKind kind;
        GateRule rule;
        // The threshold handed back when the gate passes; nullopt means that it refuses and that
        // the two texts are compared instead. A pass with 0 is therefore different from a refusal.
        std::optional<std::uint32_t> passes;
        std::string err, out;
    } cases[] = {
        {"consistent, zero allowed",
         {0, 1},
         ThresholdKind::Signature,
         GateRule::ZeroAllowed,
         2,
         "",
         ""},
        {"imprint mode, zero allowed",
         {3, 4},
         ThresholdKind::Signature,
         GateRule::ZeroAllowed,
         0,
         "",
         ""},
        {"consistent and out of imprint mode",
         {0, 1},
         ThresholdKind::Signature,
         GateRule::NonZero,
         2,
         "",
         ""},
        {"signature thresholds differ",
         {0, 2},
         ThresholdKind::Signature,
         GateRule::ZeroAllowed,
         std::nullopt,
         "FAILED\nInconsistent signature threshold value.\n\n",
         lines({"To run this command the signature threshold value must be set the same on all "
                "selected crypto units.",
                see})},
        {"revocation thresholds differ",
         {0, 1},
         ThresholdKind::Revocation,
         GateRule::ZeroAllowed,
         std::nullopt,
         "FAILED\nInconsistent revocation signature threshold value.\n\n",
         lines({"To run this command the revocation signature threshold value must be set the "
                "same on all selected crypto units.",
                see})},
        {"imprint mode, non-zero",
         {3, 4},
         ThresholdKind::Signature,
         GateRule::NonZero,
         std::nullopt,
         "FAILED\n" + invalid,
         lines({"All selected crypto units must be out of imprint mode with the same signature "
                "threshold value to run this command.",
                see})},
        {"differing, non-zero",
         {0, 2},
         ThresholdKind::Signature,
         GateRule::NonZero,
         std::nullopt,
         "FAILED\n" + invalid,
         lines({"All selected crypto units must be out of imprint mode with the same signature "
                "threshold value to run this command.",
                see})},
    };
    // Under NonZero, a common threshold of 0 and differing thresholds give the same "Invalid
    // initial state" report, while ZeroAllowed lets 0 pass and names the inconsistency. The two
    // rows for units {0, 2} differ only in that rule.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto r = cuxfuncs::PassThresholdGate(run(), pick(c.units), c.kind, c.rule);
        if (c.passes) {
            ASSERT_TRUE(r.ok()) << r.error().text();
            EXPECT_EQ(*r, *c.passes);
            continue;
        }
        ASSERT_FALSE(r.ok());
        // The gate prints nothing itself. The hints travel inside the error, so it has to be
        // rendered before the two streams can be compared.
        const Shown shown = showFailure(r.error());
        EXPECT_EQ(shown.err, c.err);
        EXPECT_EQ(shown.out, c.out);
    }
    queries();
}

// A key can sign if its identifier is installed on all the units. The result is the first such
// keys, as many as the threshold asks for, so the number of names returned equals the threshold.
TEST_F(PreChecks, InstalledAdministratorsYieldTheSigningKeys) {
    keyFile("1.sigkey", sdk::HexLower(skiOf(0x11)));
    keyFile("2.sigkey", sdk::HexUpper(skiOf(0x22)));  // read in either case
    keyFile("3.sigkey", sdk::HexLower(skiOf(0x33)));
    // Has the full 64 characters with only the last one not hexadecimal, so the length alone
    // cannot reveal it.
    keyFile("4.sigkey", std::string(63, 'a') + "g");
    // 31 bytes of 0x11 match the start of the 32-byte identifier on unit 0. Only a comparison of
    // the whole value keeps this key out.
    keyFile("5.sigkey", sdk::HexLower(sdk::Bytes(31, 0x11)));  // a prefix of an installed SKI
    WriteFile(tmp->file("files/6.sigkey"), "[\"not\", \"an object\"]");
    const std::string three = R"({"1.sigkey":true,"2.sigkey":true,"3.sigkey":true})";
    const std::string noKeys = "No signature keys are selected as current signature keys.";
    const std::string tooFew =
        "Not enough signature keys are selected to meet the signature threshold.";
    const std::string noCommon = "Not enough common administrators were found to sign the command.";
    const struct {
        const char* why;
        std::optional<std::string> selected;  // SELECTED's content; nullopt: none
        std::vector<int> units;
        std::uint32_t thr;
        std::string error;  // empty: succeeds with `keys`
        std::vector<std::string> keys;
        // Tells at which stage a row ends. A missing, unusable or too small selection is refused
        // before a unit is asked (0), whereas a bad key file is reported only after the query (1
        // for the single unit). With threshold 0 not even SELECTED is read, so its broken content
        // survives.
        int adminQueries;
        // Whether SELECTED is still there afterwards. Content that cannot be used is deleted, but
        // a valid selection with too few keys is kept.
        bool selectedKept;
    } cases[] = {
        {"imprint mode reads nothing", "not JSON", {3, 4}, 0, "", {}, 0, true},
        {"SELECTED missing", std::nullopt, {0, 1}, 1, noKeys, {}, 0, false},
        {"SELECTED not JSON is deleted", "{\"1.sigkey\":", {0, 1}, 1, noKeys, {}, 0, false},
        {"SELECTED not an object of booleans is deleted",
         R"({"1.sigkey":"yes"})",
         {0},
         1,
         noKeys,
         {},
         0,
         false},
        {"two selected for threshold 3",
         R"({"1.sigkey":true,"3.sigkey":true})",
         {0, 1, 2},
         3,
         tooFew,
         {},
         0,
         true},
        {"one key installed on only one of two units",
         three,
         {0, 1},
         2,
         "",
         {"1.sigkey", "3.sigkey"},
         2,
         true},
        {"the threshold is reached before the last key",
         three,
         {0},
         2,
         "",
         {"1.sigkey", "2.sigkey"},
         1,
         true},
        {"two of three keys missing on a unit", three, {0, 2}, 2, noCommon, {}, 2, true},
        {"all three installed on one unit",
         three,
         {0},
         3,
         "",
         {"1.sigkey", "2.sigkey", "3.sigkey"},
         1,
         true},
        {"a key whose identifier is only a prefix",
         R"({"5.sigkey":true})",
         {0},
         1,
         noCommon,
         {},
         1,
         true},
        {"a selected key file that is missing",
         R"({"9.sigkey":true})",
         {0},
         1,
         "The selected signature key file 9.sigkey cannot be read.",
         {},
         1,
         true},
        {"a selected key file that is not an object",
         R"({"6.sigkey":true})",
         {0},
         1,
         "The selected signature key file 6.sigkey is not a valid signature key file.",
         {},
         1,
         true},
        {"a selected key with a non-hexadecimal identifier",
         R"({"4.sigkey":true,"1.sigkey":true})",
         {0},
         2,
         "The subject key identifier in the selected signature key file 4.sigkey is not "
         "hexadecimal.",
         {},
         1,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Needed between rows, since some of them leave the file in place and the row without a
        // selection must not find it.
        std::filesystem::remove(tmp->file("files/SELECTED"));
        if (c.selected) select(*c.selected);
        const auto r = cuxfuncs::CheckInstalledAdmins(run(), pick(c.units), c.thr);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << r.error().text();
            EXPECT_EQ(*r, c.keys);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text(), c.error);
        }
        EXPECT_EQ(queried("query:admins"), c.adminQueries);
        // The row without a selection must also not create the file, which is why having written
        // one is part of the condition.
        EXPECT_EQ(selectedExists(), c.selected.has_value() && c.selectedKept);
    }
}

// Status and pattern are compared unit by unit, and the first mismatch ends the check. Units {3,
// 5, 4} differ at unit 5 in both ways and must report the status; {3, 4, 5} fail on the pattern of
// unit 4 and do not reach the wrong status of unit 5. Both stop after 2 queries.
TEST_F(PreChecks, NewRegistersMustShareStateAndPatternAndTheStateIsTestedFirst) {
    const std::string compare =
        "Use the 'nubira cux cryptounit-compare' function to find the failing crypto units.";
    const std::string individually =
        "You may need to work with crypto units individually to fix this.";
    const std::string wrongState =
        "FAILED\nThe new master key register in one or more of the selected crypto units is not in "
        "the required state for the operation.\n\n";
    const std::string otherPattern =
        "FAILED\nThe verification pattern of the new master key register is not the same for all "
        "selected crypto units.\n\n";
    const std::string patternHints =
        lines({"To use a group command to update the new master key register, the status and "
               "verification pattern of the register must be the same for all selected crypto "
               "units.",
               "", compare, "", individually});
    const struct {
        const char* why;
        std::vector<int> units;
        // The status named in the report is this required one, not the one found on the unit.
        std::uint32_t expected;
        std::string err, out;
        int queries;
    } cases[] = {
        {"no units", {}, qx40cmds::NMK_STATUS_FULL_UNCOMMITTED, "", "", 0},
        {"one unit in the state", {3}, qx40cmds::NMK_STATUS_FULL_UNCOMMITTED, "", "", 1},
        {"uncommitted where committed is required",
         {3},
         qx40cmds::NMK_STATUS_FULL_COMMITTED,
         wrongState,
         lines({"Required status: Full Committed", "", compare, "", individually}),
         1},
        {"the second unit in another state and with another pattern",
         {3, 5, 4},
         qx40cmds::NMK_STATUS_FULL_UNCOMMITTED,
         wrongState,
         lines({"Required status: Full Uncommitted", "", compare, "", individually}),
         2},
        {"same state, other pattern",
         {3, 4, 5},
         qx40cmds::NMK_STATUS_FULL_UNCOMMITTED,
         otherPattern,
         patternHints,
         2},
        {"empty registers", {0, 1}, qx40cmds::MK_STATUS_EMPTY, "", "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const sdk::Status st =
            cuxfuncs::CheckPendingWrappingKeyRegister(run(), pick(c.units), c.expected);
        if (c.err.empty()) {
            EXPECT_TRUE(st.ok()) << st.error().text();
        } else {
            ASSERT_FALSE(st.ok());
            const Shown shown = showFailure(st.error());
            EXPECT_EQ(shown.err, c.err);
            EXPECT_EQ(shown.out, c.out);
        }
        EXPECT_EQ(queries(), only("query:domain-info", c.queries));
    }
}

TEST_F(PreChecks, AFailedQueryKeepsItsOwnText) {
    // A copy of a real entry with only the identifier changed. It is placed after a unit that
    // answers, so the failure comes in the middle of the comparison, where it could be mistaken
    // for differing thresholds.
    common::DomainEntry unknown = units[0];
    unknown.Hsm_id = "no-such-unit";
    const auto gate =
        cuxfuncs::PassThresholdGate(run(), {units[0], unknown}, cuxfuncs::ThresholdKind::Signature,
                                    cuxfuncs::GateRule::ZeroAllowed);
    ASSERT_FALSE(gate.ok());
    EXPECT_TRUE(gate.error().hints().empty());
    EXPECT_EQ(gate.error().text().find("Inconsistent"), std::string::npos);
    // The explanation of the selected keys is not added to it.
    const Shown shown = showFailure(cuxfuncs::InstalledAdminError(gate.error(), 2));
    EXPECT_EQ(shown.err, "FAILED\n" + gate.error().text() + "\n\n");
    EXPECT_EQ(shown.out, "");
}

TEST_F(PreChecks, OpeningTheSelectedUnitsNeedsASignInAndASelection) {
    // The listing wrote DOMAINS once for the whole suite, so this test keeps a copy and puts it
    // back after its own versions.
    WriteFile(tmp->file("files/DOMAINS.saved"), ReadFile(tmp->file("files/DOMAINS")));
    auto none = cuxfuncs::OpenSelectedUnits(run());
    ASSERT_FALSE(none.ok());
    const Shown shown = showFailure(none.error());
    EXPECT_EQ(shown.err, "FAILED\nNo crypto units have been selected.\n\n");
    EXPECT_EQ(shown.out,
              "You must select one or more crypto units using the 'nubira cux cryptounit-add' "
              "command before running this command.\n");

    // The units are marked in the order 4, 1 but must come back as 1, 4: the result follows the
    // order of the file.
    std::vector<common::DomainEntry> all = units;
    all[4].Selected = true;
    all[1].Selected = true;
    WriteFile(tmp->file("files/DOMAINS"), common::EncodeDomains(all));
    auto two = cuxfuncs::OpenSelectedUnits(run());
    ASSERT_TRUE(two.ok()) << two.error().text();
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].Hsm_id, units[1].Hsm_id);
    EXPECT_EQ((*two)[1].Hsm_id, units[4].Hsm_id);

    // JSON cut off in the middle, which must give an error and not an empty selection.
    WriteFile(tmp->file("files/DOMAINS"), "[{\"selected\":");
    auto broken = cuxfuncs::OpenSelectedUnits(run());
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().text(), "Error unmarshaling DOMAINS file.");
    EXPECT_EQ(broken.error().hints().size(), 1u);
    WriteFile(tmp->file("files/DOMAINS"), ReadFile(tmp->file("files/DOMAINS.saved")));

    // Signed out: nothing of the workstation is looked at.
    TempDir signedOut;
    ::setenv("NUBIRA_CONFIG_HOME", signedOut.path().c_str(), 1);
    // Created while the configuration variable names an empty folder, so this context has no
    // sign-in. The fixture's own context is left as it was.
    auto out = testing_support::CuxContext();
    const auto refused = cuxfuncs::OpenSelectedUnits(sdk::CommandRun{*out});
    ::setenv("NUBIRA_CONFIG_HOME", tmp->file("host").c_str(), 1);
    // Checked only after the variable is restored, because a failed ASSERT leaves the test at once
    // and the following ones would run signed out.
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "Not logged in. Use 'nubira login' to log in.");
    // Covers the whole test: opening the units works on the local files alone, even where it
    // succeeds.
    EXPECT_EQ(queries(), (std::map<std::string, int>{}));
}

// The names for 2 and 3 are also the ones that the register check prints after "Required status:
// ". A value outside 0 to 3 gives an empty string and no error.
TEST(ConvertMKStatusToString, NamesTheFourStatesAndNothingElse) {
    EXPECT_EQ(cuxfuncs::convertMKStatusToString(0), "Empty");
    EXPECT_EQ(cuxfuncs::convertMKStatusToString(1), "Valid");
    EXPECT_EQ(cuxfuncs::convertMKStatusToString(2), "Full Uncommitted");
    EXPECT_EQ(cuxfuncs::convertMKStatusToString(3), "Full Committed");
    EXPECT_EQ(cuxfuncs::convertMKStatusToString(4), "");
    EXPECT_EQ(cuxfuncs::convertMKStatusToString(0xffffffffu), "");
}

// ---- sign-in ------------------------------------------------------------------

// Every command that works on crypto units refuses to run signed out, before it
// looks at the workstation or asks anything.
TEST(NotLoggedIn, EveryCommandOnCryptoUnitsRefusesToRunSignedOut) {
    const std::vector<std::string> commands = {
        "cryptounits",          "cryptounit-add",       "cryptounit-rm",
        "cryptounit-admins",    "cryptounit-admin-add", "cryptounit-admin-rm",
        "cryptounit-compare",   "cryptounit-thrhlds",   "cryptounit-thrhld-set",
        "cryptounit-zeroize",   "cryptounit-mk",        "cryptounit-mk-clrcur",
        "cryptounit-mk-clrnew", "cryptounit-mk-commit", "cryptounit-mk-setimm",
        "cryptounit-mk-load",   "cryptounit-cp-btc",
    };
    // The workstation-only commands, and the deprecated one that only prints its notice.
    const std::vector<std::string> exempt = {
        "mks",        "mk-add",    "mk-rm",      "sigkeys",
        "sigkey-add", "sigkey-rm", "sigkey-sel", "cryptounit-exit-impr",
    };
    // Every command of the command table is in one of the two lists.
    const auto metadata = RunProcess({BinaryPath("cux"), "SendMetadata"});
    ASSERT_EQ(metadata.exitStatus, 0);
    std::vector<std::string> offered, listed = commands;
    const nlohmann::json table = nlohmann::json::parse(metadata.out).at("Commands");
    for (const auto& c : table) {
        offered.push_back(c.at("Name").get<std::string>());
    }
    listed.insert(listed.end(), exempt.begin(), exempt.end());
    std::sort(offered.begin(), offered.end());
    std::sort(listed.begin(), listed.end());
    // Sorted, so the order of the table does not matter. A command added to the program fails here
    // until it is put into one of the lists, which makes its sign-in rule a deliberate choice.
    EXPECT_EQ(offered, listed);

    TempDir tmp;
    std::filesystem::create_directories(tmp.file("files"));
    testing_support::ProcessOptions o;
    // An answer is ready, so a command that asks something before checking the sign-in would not
    // stop for lack of input; its prompt would show up in the output, which must be empty.
    o.input = "1\n";
    o.env = {{"HOME", tmp.path()},
             {"CUXTOOLFILES", tmp.file("files")},
             {"NUBIRA_CONFIG_HOME", tmp.file("host")},
             {"NUBIRA_HOME", std::nullopt},
             {"NUBIRA_COLOR", "false"},
             // Nothing may be asked of a service.
             {"CUX_PRIVATE_ADDR", "https://127.0.0.1:1"}};
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const auto r = RunProcess({BinaryPath("cux"), command}, o);
        // A refusal still exits with 0, so the failure has to be recognised by the text on the
        // error stream.
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.err, "FAILED\nNot logged in. Use 'nubira login' to log in.\n\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(tmp.file("files/DOMAINS")));
    }
    // The others work signed out as well.
    o.input = "";
    for (const std::string& command : exempt) {
        SCOPED_TRACE(command);
        const auto r = RunProcess({BinaryPath("cux"), command}, o);
        EXPECT_EQ(r.exitStatus, 0);
        // Looks for the sign-in message alone, in both streams. Whatever else these commands
        // print, including other failures, is not judged here.
        EXPECT_EQ((r.out + r.err).find("Not logged in."), std::string::npos) << r.out << r.err;
    }
}

}  // namespace
