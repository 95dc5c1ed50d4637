// The bash completions made at build time from what the programs say of
// themselves: every command of each program is offered, and each command's
// own flags after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/testing.h"

namespace {

using testing_support::BinaryPath;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::SourcePath;

// What the completion script offers for a command line whose last word is
// being completed: the script sourced into a plain bash, as bash-completion
// would, and its function called with the words.
std::set<std::string> offered(const std::string& script, const std::string& function,
                              const std::vector<std::string>& words) {
    // Each word is wrapped in single quotes, so an empty word stays an element of its own: {"cux",
    // ""} becomes the array ( 'cux' ''). The words themselves must hold no single quote.
    std::string array;
    for (const std::string& w : words) array += " '" + w + "'";
    // COMP_CWORD is the index of the word being completed, which is the last one here: three words
    // give 2. The function leaves its offers in COMPREPLY, and printf repeats its format to print
    // one per line.
    const std::string program = ". \"$1\"; COMP_WORDS=(" + array +
                                "); COMP_CWORD=" + std::to_string(words.size() - 1) + "; " +
                                function + "; printf '%s\\n' \"${COMPREPLY[@]}\"";
    // After -c and the program text, bash takes the next argument as $0 and the one after it as
    // $1. The "-" fills the first place, so the script's path arrives as $1 and needs no quoting
    // inside the program text.
    const auto r = RunProcess({"/bin/bash", "-c", program, "-", BinaryPath(script)});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // A set drops order and repeats, so the tests compare what is offered, not in which order.
    std::set<std::string> out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // With nothing in COMPREPLY, printf still runs its format once and prints a blank line.
        // Skipping it makes "nothing offered" an empty set.
        if (!line.empty()) out.insert(line);
    }
    return out;
}

// The names come from the same golden document that the Metadata test holds the program's
// SendMetadata answer against.
std::set<std::string> commandNames() {
    std::set<std::string> names;
    const auto meta = nlohmann::json::parse(ReadFile(SourcePath("tests/data/metadata.json")));
    for (const auto& c : meta["Commands"]) names.insert(c["Name"].get<std::string>());
    return names;
}

// std::includes needs both ranges sorted alike, which std::set guarantees. An empty `want` is held
// by every set.
bool holdsAll(const std::set<std::string>& have, const std::set<std::string>& want) {
    return std::includes(have.begin(), have.end(), want.begin(), want.end());
}

TEST(Completion, OffersEveryCommandOfThePlugInWhereverItIsTyped) {
    const std::set<std::string> names = commandNames();
    // Pins the size of the command table, so a document cut short can't shrink what the cases
    // below expect. Adding or removing a command means changing this number.
    ASSERT_EQ(names.size(), 25u);
    const struct {
        const char* why;
        const char* function;
        std::vector<std::string> words;
        std::set<std::string> besides;  // offered with the commands
    } cases[] = {
        {"the host's command line", "_cux_nubira", {"nubira", "cux", ""}, {"help"}},
        {"the host's short name", "_cux_nubira", {"nb", "cux", ""}, {"help"}},
        {"the host's help", "_cux_nubira", {"nubira", "cux", "help", ""}, {}},
        {"cux itself", "_cux", {"cux", ""}, {"--help", "--version"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A copy for each case, so that the extras of one, such as "help", don't reach the next.
        // The comparison is for equality: an offer too many fails as well as one missing.
        std::set<std::string> want = names;
        want.insert(c.besides.begin(), c.besides.end());
        EXPECT_EQ(offered("completions/cux", c.function, c.words), want);
    }
    // A partly typed word narrows the offers to the names that begin with it. The command
    // cryptounit-mk is left out because it lacks the final dash.
    EXPECT_EQ(offered("completions/cux", "_cux_nubira", {"nubira", "cux", "cryptounit-mk-"}),
              (std::set<std::string>{"cryptounit-mk-clrcur", "cryptounit-mk-clrnew",
                                     "cryptounit-mk-commit", "cryptounit-mk-setimm",
                                     "cryptounit-mk-load"}));
    // A command's own flags, and the help every command answers.
    EXPECT_EQ(offered("completions/cux", "_cux_nubira", {"nubira", "cux", "mk-add", "--"}),
              (std::set<std::string>{"--random", "--value", "--help"}));
    // A single dash is enough to ask for flags, and a command with none of its own still offers
    // --help.
    EXPECT_EQ(offered("completions/cux", "_cux", {"cux", "cryptounit-zeroize", "-"}),
              (std::set<std::string>{"--help"}));
    // The same script serves the three names it is installed under.
    const std::string script = ReadFile(BinaryPath("completions/cux"));
    // Two functions are needed because the command is word 1 after cux but word 2 after nubira or
    // nb.
    EXPECT_NE(script.find("complete -F _cux cux\n"), std::string::npos);
    EXPECT_NE(script.find("complete -F _cux_nubira nubira nb\n"), std::string::npos);
    // rfind with position 0 looks only at the start of the text, so anything but 0, npos included,
    // means the script doesn't begin with "#!".
    EXPECT_NE(script.rfind("#!", 0), 0u) << "a sourced script has no interpreter line";
}

TEST(Completion, OffersTheJournalReadersAndTheSimulatorsCommandsAndValues) {
    const struct {
        const char* why;
        const char* script;
        const char* function;
        std::vector<std::string> words;
        std::set<std::string> want;
    } cases[] = {
        {"cux-journal's commands",
         "completions/cux-journal",
         "_cux_journal",
         {"cux-journal", ""},
         {"verify", "show", "--help", "--version"}},
        {"verify's options",
         "completions/cux-journal",
         "_cux_journal",
         {"cux-journal", "verify", "--"},
         {"--head", "--help"}},
        {"cux-sim's commands",
         "completions/cux-sim",
         "_cux_sim",
         {"cux-sim", ""},
         {"init", "serve", "up", "hostconfig", "fault", "dump", "help", "--help", "--version"}},
        {"what serve takes",
         "completions/cux-sim",
         "_cux_sim",
         {"cux-sim", "serve", "--"},
         {"--state", "--port", "--http", "--latency", "--help"}},
        {"the fault kinds that replay",
         "completions/cux-sim",
         "_cux_sim",
         {"cux-sim", "fault", "--kind", "replay-"},
         {"replay-other-unit", "replay-earlier", "replay-command"}},
        {"the certificate formats",
         "completions/cux-sim",
         "_cux_sim",
         {"cux-sim", "init", "--format", ""},
         {"1", "2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Equality again: for "replay-" exactly the three replay kinds may come back, and any
        // other fault kind fails the case.
        EXPECT_EQ(offered(c.script, c.function, c.words), c.want);
    }
    // up takes init's options besides its own.
    const auto up = offered("completions/cux-sim", "_cux_sim", {"cux-sim", "up", "--"});
    // Only a subset is required here, so up may offer further options without a change to this
    // test.
    EXPECT_TRUE(holdsAll(
        up, {"--modules", "--units-per-module", "--topology", "--force", "--config", "--latency"}));
}

}  // namespace
