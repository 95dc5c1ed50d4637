// cux-journal as a program: what it prints and its exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ceremony.h"
#include "common/journal.h"
#include "support/testing.h"

namespace {

using journal_test::TheCeremony;
using testing_support::BinaryPath;
using testing_support::ProcessResult;
using testing_support::RunProcess;

// Each element of `args` reaches the program as one argument of its own, after the binary's path,
// so a head can be passed whole or in pieces.
ProcessResult journal(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BinaryPath("cux-journal")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv);
}

TEST(CuxJournal, VerifiesShowsAndSaysWhereAJournalFails) {
    const journal_test::Ceremony& c = TheCeremony();
    testing_support::TempDir dir;
    const std::string good = dir.file("good.journal");
    testing_support::WriteFile(good, c.text);
    const auto lines = journal_test::Lines(c.text);
    // The expected head is worked out here from the last line, not taken from the program's
    // output.
    const std::string head = common::JournalHeadGroups(journal_test::LineDigest(lines.back()));

    // The head as read aloud, typed as groups without quotes.
    std::vector<std::string> typed = {"verify", good, "--head"};
    // Each group is four digits and one separator, hence steps of 5 that take 4: a 64-digit head
    // gives 16 arguments, from offsets 0, 5, up to 75.
    for (std::size_t at = 0; at < head.size(); at += 5) typed.push_back(head.substr(at, 4));
    const ProcessResult ok = journal(typed);
    EXPECT_EQ(ok.exitStatus, 0) << ok.out << ok.err;
    EXPECT_NE(ok.out.find("Head: " + head + "\n"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("signatures checked   " + std::to_string(c.signatures) + "\n"),
              std::string::npos)
        << ok.out;
    EXPECT_NE(ok.out.find("nothing was cut off"), std::string::npos) << ok.out;

    // The head read out after line 10, on the journal that later runs went
    // on writing: it holds, and says how far it went on.
    const std::string earlier = journal_test::LineDigest(lines[9]);
    // Seq counts from 1, so `lines[9]` is seq 10. This head goes in as one ungrouped argument, the
    // other form that verify takes.
    const ProcessResult extended = journal({"verify", good, "--head", earlier});
    EXPECT_EQ(extended.exitStatus, 0) << extended.out << extended.err;
    EXPECT_NE(extended.out.find("The head given is the digest of seq 10: nothing was cut off up "
                                "to it, and the journal was extended by " +
                                std::to_string(lines.size() - 10) + " lines after this head.\n"),
              std::string::npos)
        << extended.out;

    auto missing = lines;
    // Index 4 holds seq 5. With it gone the fifth line carries seq 6, which is the mismatch
    // expected below.
    missing.erase(missing.begin() + 4);
    const std::string bad = dir.file("bad.journal");
    testing_support::WriteFile(bad, journal_test::Join(missing));
    const ProcessResult failed = journal({"verify", bad});
    EXPECT_EQ(failed.exitStatus, 1);
    EXPECT_NE(failed.out.find("seq 5: the line holds seq 6"), std::string::npos) << failed.out;

    const ProcessResult shown = journal({"show", good});
    EXPECT_EQ(shown.exitStatus, 0) << shown.err;
    EXPECT_NE(shown.out.find("Head: " + head + "\n"), std::string::npos) << shown.out;

    const std::string fifo = dir.file("fifo");
    // This must stop the test on failure: with no FIFO there, its case below would still get
    // status 1, as the absent file does.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Status 2 is for a malformed command line, 1 for a journal that cannot be read or does not
    // hold. So "12ab", too short for a digest, gives 2, while 64 zeros, well formed but matching
    // no line, give 1.
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 2},
        {{"verify"}, 2},
        {{"verify", good, "--head"}, 2},
        {{"verify", good, "--head", "12ab"}, 2},
        {{"verify", good, "extra"}, 2},
        {{"show"}, 2},
        {{"sign", good}, 2},
        {{"verify", dir.file("absent")}, 1},
        // A FIFO is refused at once, not waited on.
        {{"verify", fifo}, 1},
        {{"verify", good, "--head", std::string(64, '0')}, 1},
        {{"verify", good, "--head", head}, 0},
    };
    for (const auto& k : cases) {
        std::string all;
        for (const std::string& a : k.args) all += a + " ";
        SCOPED_TRACE(all);
        const ProcessResult r = journal(k.args);
        EXPECT_EQ(r.exitStatus, k.status) << r.out << r.err;
        // The usage text is expected on stderr, whereas a verify failure is reported on stdout.
        if (k.status == 2) {
            EXPECT_NE(r.err.find("Usage: cux-journal verify FILE"), std::string::npos) << r.err;
        }
    }
}

}  // namespace
