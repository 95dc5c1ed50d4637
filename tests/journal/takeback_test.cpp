// A line the journal cannot write whole is taken back off the file's end, so
// that the chain ends where it did; and the journal takes nothing after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "common/journal.h"
#include "support/testing.h"

namespace {

using testing_support::Contains;
using testing_support::ReadFile;
using testing_support::TempDir;

// While it lives, no file of this process grows past `limit` bytes: a write
// stops short there and then fails (SIGXFSZ ignored), as on a full disk.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t limit) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &m_signal);
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit lower = m_saved;
        lower.rlim_cur = limit;
        m_set = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::sigaction(SIGXFSZ, &m_signal, nullptr);
    }
    bool set() const { return m_set; }

  private:
    struct sigaction m_signal {};
    rlimit m_saved{};
    bool m_set = false;
};

}  // namespace

TEST(JournalWriter, ALineCutShortIsTakenBackAndNothingFollowsIt) {
    TempDir dir;
    const std::string path = dir.file("ceremony.journal");
    auto journal = common::Journal::Open(path);
    ASSERT_TRUE(journal) << journal.error().text();
    common::JournalRun run;
    run.command = "cryptounits";
    ASSERT_TRUE((*journal)->Append(common::RunEntry(run)));
    const std::string before = ReadFile(path);
    ASSERT_FALSE(before.empty());

    {
        // Room for part of the next line only.
        const FileSizeLimit limit(before.size() + 40);
        ASSERT_TRUE(limit.set());
        auto cut = (*journal)->Append(common::ResultEntry(true, std::string(300, 'x')));
        ASSERT_FALSE(cut);
        EXPECT_TRUE(cut.error().text().starts_with("Could not write the journal " + path + ": "))
            << cut.error().text();
        EXPECT_FALSE(Contains(cut.error().text(), "incomplete line")) << cut.error().text();
    }
    EXPECT_EQ(ReadFile(path), before);
    // The journal is broken for this run: room again, it still takes nothing.
    EXPECT_FALSE((*journal)->Append(common::ResultEntry(true, "listed")));
    EXPECT_EQ(ReadFile(path), before);
}
