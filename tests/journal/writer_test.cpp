// The journal writer: which files it takes, what it refuses, and one chain
// however many writers share the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "ceremony.h"
#include "common/journal.h"
#include "cuxjournal/verify.h"
#include "lib/module.h"
#include "sdk/bytes.h"
#include "support/testing.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Owner and group given to the foreign file below. That case runs only as root, so this id is sure
// to differ from the tester's.
constexpr uid_t kNobody = 65534;

// A line that stands on its own: a signature key's public key, whose SKI is
// its SHA-256.
const common::JournalEntry& keyLine() {
    // A function-local static is built once, and safely even if several threads arrive together.
    // The workers then share this one const entry by reference.
    static const common::JournalEntry entry = [] {
        auto m = sim::NewModule("SIM00009", 1, {1});
        auto key = sim::ModuleKey(*m);
        return *common::SignerKeyEntry("1.sigkey", "filler", key->get());
    }();
    return entry;
}

// Reads the whole file before verifying, so the verdict is on one snapshot. Call it once the
// writers are done.
cuxjournal::VerifyResult verifyFile(const std::string& path) {
    std::istringstream in(ReadFile(path));
    return cuxjournal::VerifyJournal(in);
}

// A run's worth of lines from one Journal, from `threads` threads at once.
void appendRun(const std::string& path, int threads, int linesEach) {
    // Each child process opens the file itself, so the two runs have nothing in common but the
    // path. A failure recorded here reaches the parent only through the child's exit status.
    auto journal = common::Journal::Open(path);
    if (!journal) {
        ADD_FAILURE() << journal.error().text();
        return;
    }
    common::JournalRun run;
    run.command = "cryptounits";
    // The run's opening line. With the result line at the end, a run writes 2 + threads *
    // linesEach lines, a sum the test relies on.
    ASSERT_TRUE((*journal)->Append(common::RunEntry(run)));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // Capturing by reference is sound because the journal and linesEach outlive the workers,
        // which are joined before this function returns.
        workers.emplace_back([&] {
            for (int i = 0; i < linesEach; ++i) {
                // Even i syncs at once, odd i later, so both modes mix within one chain.
                const auto sync = i % 2 ? common::JournalSync::Later : common::JournalSync::Now;
                if (!(*journal)->Append(keyLine(), sync)) {
                    ADD_FAILURE() << "an append failed";
                }
            }
        });
    }
    // The join comes before the result line so that it is the run's last. Destroying a thread
    // still joinable would also end the process.
    for (std::thread& w : workers) w.join();
    ASSERT_TRUE((*journal)->Append(common::ResultEntry(true, "listed")));
}

TEST(JournalWriter, RunsInProcessesAndThreadsAppendingAtOnceKeepOneChain) {
    TempDir dir;
    const std::string path = dir.file("shared.journal");
    constexpr int kProcesses = 2;
    constexpr int kThreads = 2;
    constexpr int kLines = 60;
    (void)keyLine();  // before the fork, so that each child need not make a key
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // The parent starts no threads of its own here; the workers are created in the children,
        // after the fork.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child leaves through _exit, which runs no destructors: it neither carries on
            // with the parent's part of the test nor destroys its copy of the TempDir.
            appendRun(path, kThreads, kLines);
            ::_exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child killed by a signal counts as a failure too, not only one that exits with a
        // status other than 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto r = verifyFile(path);
    ASSERT_TRUE(r.ok) << "seq " << r.seq << ": " << r.reason;
    EXPECT_EQ(r.counts.runs, static_cast<std::uint64_t>(kProcesses));
    // 2 * (2 + 2 * 60) = 244 lines; a lost or doubled line would change the count.
    EXPECT_EQ(r.counts.lines, static_cast<std::uint64_t>(kProcesses * (2 + kThreads * kLines)));
    // Two runs interleaved: somewhere a line of one run follows a line of the other.
    const std::string text = ReadFile(path);
    std::size_t switches = 0;
    std::string last;
    for (std::size_t at = text.find("\"run\":\""); at != std::string::npos;
         at = text.find("\"run\":\"", at + 1)) {
        // The searched text is 7 characters long, so the id starts at at + 7. Its length of 32 is
        // checked in the format test below.
        const std::string run = text.substr(at + 7, 32);
        if (!last.empty() && run != last) ++switches;
        last = run;
    }
    EXPECT_GE(switches, 1u);
}

// Here Open itself must refuse, before any Append, and its message must name both the path and the
// reason.
TEST(JournalWriter, RefusesFilesOthersCouldWriteOrThatAreNotPlainFiles) {
    TempDir dir;
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* why;
        std::function<void(const std::string&)> make;
        const char* says;
    };
    const Case cases[] = {
        {"a symbolic link to a journal",
         [&](const std::string& p) {
             // The target would be acceptable by itself, a private file of the same user, so only
             // the link can be the cause of the refusal.
             WriteFile(dir.file("target"), "");
             ::chmod(dir.file("target").c_str(), 0600);
             ASSERT_EQ(::symlink(dir.file("target").c_str(), p.c_str()), 0);
         },
         "is a symbolic link"},
        {"another user's file",
         [&](const std::string& p) {
             WriteFile(p, "");
             ::chmod(p.c_str(), 0600);
             ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
         },
         "belongs to another user"},
        {"a file the world may write",
         [&](const std::string& p) {
             // The mode is set by a separate chmod because the umask would take bits away from one
             // given at creation.
             WriteFile(p, "");
             ::chmod(p.c_str(), 0602);
         },
         "may be written by other users"},
        {"a file its group may write",
         [&](const std::string& p) {
             WriteFile(p, "");
             ::chmod(p.c_str(), 0620);
         },
         "may be written by other users"},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "is not a regular file"},
        {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); },
         "is not a regular file"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (!root && std::string(c.why) == "another user's file") continue;  // needs chown
        const std::string path = dir.file("journal-" + std::to_string(++n));
        c.make(path);
        // For the FIFO this also shows that Open returns: opening one for writing alone normally
        // waits for a reader.
        auto journal = common::Journal::Open(path);
        ASSERT_FALSE(journal);
        EXPECT_NE(journal.error().text().find(path), std::string::npos) << journal.error().text();
        EXPECT_NE(journal.error().text().find(c.says), std::string::npos) << journal.error().text();
    }
}

TEST(JournalWriter, ANewJournalIsTheOwnersAloneWhateverTheUmask) {
    TempDir dir;
    // A umask of 0 removes nothing, so the mode asked for must already be narrow. 0277 takes even
    // the owner's write bit: 0600 would become 0400, so the creation mode alone cannot give 0600.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        const std::string path = dir.file("new-" + std::to_string(mask));
        // The umask belongs to the whole process, so it is put back before an assertion can leave
        // the test.
        const mode_t old = ::umask(mask);
        auto journal = common::Journal::Open(path);
        ::umask(old);
        ASSERT_TRUE(journal) << journal.error().text();
        ASSERT_TRUE((*journal)->Append(common::ResultEntry(true, "x")));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type but keeps the set-id and sticky bits, which must be clear
        // as well.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "umask " << mask;
    }
    // An existing journal others may read is kept as it is: it holds no secret.
    const std::string readable = dir.file("readable");
    WriteFile(readable, "");
    ::chmod(readable.c_str(), 0644);
    EXPECT_TRUE(common::Journal::Open(readable));
}

// Unlike the refused file kinds, these files open without error. The refusal comes from Append,
// which must leave the content byte for byte as it was.
TEST(JournalWriter, DoesNotChainOntoALastLineThatIsNotWhole) {
    TempDir dir;
    const std::string path = dir.file("j");
    {
        auto journal = common::Journal::Open(path);
        ASSERT_TRUE(journal);
        ASSERT_TRUE((*journal)->Append(common::ResultEntry(true, "first")));
    }
    const std::string good = ReadFile(path);
    // Each case puts a bad tail after one good line. The second is valid JSON with its keys in
    // another order, so parsing alone is not enough to accept a line.
    const struct {
        const char* why;
        std::string content;
        const char* says;
    } cases[] = {
        {"cut off in the middle of a line", good + "{\"seq\":2,\"prev\":\"00",
         "does not end with a whole line"},
        {"a last line cux did not write", good + "{\"prev\":\"x\",\"seq\":2}\n",
         "does not end with a journal line"},
        {"an empty last line", good + "\n", "does not end with a journal line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        WriteFile(path, c.content);
        ::chmod(path.c_str(), 0600);
        auto journal = common::Journal::Open(path);
        ASSERT_TRUE(journal);
        auto seq = (*journal)->Append(common::ResultEntry(true, "second"));
        ASSERT_FALSE(seq);
        EXPECT_NE(seq.error().text().find(path), std::string::npos) << seq.error().text();
        EXPECT_NE(seq.error().text().find(c.says), std::string::npos) << seq.error().text();
        EXPECT_EQ(ReadFile(path), c.content);
    }
}

TEST(JournalWriter, AJournalReplacedWhileInUseTakesNoFurtherLine) {
    TempDir dir;
    const std::string path = dir.file("j");
    auto journal = common::Journal::Open(path);
    ASSERT_TRUE(journal);
    auto first = (*journal)->Append(common::ResultEntry(true, "one"));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 1u);

    WriteFile(dir.file("other"), "");
    // The rename puts a different file under the same name: the path still exists, but no longer
    // leads to the file that was opened.
    ASSERT_EQ(::rename(dir.file("other").c_str(), path.c_str()), 0);
    auto second = (*journal)->Append(common::ResultEntry(true, "two"));
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().text().find("moved or replaced"), std::string::npos)
        << second.error().text();
    // Nothing more may be vouched for by this run once a line was lost.
    EXPECT_FALSE((*journal)->Append(common::ResultEntry(true, "three")));
    // Sync fails as well, so a caller that only syncs at the end still learns of the loss.
    EXPECT_FALSE((*journal)->Sync());
}

TEST(JournalWriter, LinesFollowTheFormatReadersRelyOn) {
    TempDir dir;
    const std::string path = dir.file("j");
    auto journal = common::Journal::Open(path);
    ASSERT_TRUE(journal);
    ASSERT_TRUE((*journal)->Append(common::ResultEntry(true, "one")));
    // The byte 0xff is not valid UTF-8. It must come out as U+FFFD, the bytes ef bf bd expected
    // below, and not make the append fail.
    ASSERT_TRUE((*journal)->Append(common::ResultEntry(false, "two\xff")));
    const std::string text = ReadFile(path);
    const std::size_t nl = text.find('\n');
    const std::string first = text.substr(0, nl + 1);
    const std::string second = text.substr(nl + 1);
    const auto a = nlohmann::json::parse(first);
    const auto b = nlohmann::json::parse(second);
    // Compares the raw text, since parsing would lose the order of the keys. rfind from position 0
    // matches only at the very start.
    EXPECT_EQ(
        first.rfind("{\"seq\":1,\"prev\":\"" + common::JournalFirstPrev + "\",\"time\":\"", 0), 0u);
    // `sed -n 1p FILE | sha256sum`: the first line with its line feed.
    EXPECT_EQ(b["prev"], journal_test::LineDigest(first));
    EXPECT_EQ(b["seq"], 2);
    // Both lines come from one Journal, so they carry the same run id.
    EXPECT_EQ(a["run"], b["run"]);
    EXPECT_EQ(a["run"].get<std::string>().size(), 32u);
    EXPECT_EQ(a["time"].get<std::string>().size(), 24u);
    EXPECT_EQ(b["text"], "two\xef\xbf\xbd");
    // 64 digits and 15 separators, which fits 16 groups of four.
    EXPECT_EQ(common::JournalHeadGroups(std::string(64, 'a')).size(), 64u + 15u);
}

}  // namespace
