// Whole-file reading and the two atomic writes: replacing, and publishing a
// file that must be new.
#include "sdk/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "support/testing.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Keeps the permission bits with set-user, set-group and sticky, and drops the file type. A failed
// stat gives 0, which equals no mode expected here.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Hidden names count too, "." and ".." do not, so a temporary file left under any name shows in
// the number.
std::size_t entriesIn(const std::string& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

// Runs ReadWholeFile on another thread; a read that blocks is a failure, and
// `unblock` then frees the thread.
sdk::Result<std::string> readWithin(const std::string& path, void (*unblock)(const std::string&)) {
    // The async policy is named because a deferred call would run only in get(), on this thread,
    // and the time limit could not hold.
    auto pending = std::async(std::launch::async, [path] { return sdk::ReadWholeFile(path); });
    if (pending.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ADD_FAILURE() << "reading " << path << " blocked";
        // This has to come before get(), which waits for the thread however long the read takes.
        unblock(path);
    }
    return pending.get();
}

}  // namespace

TEST(ReadWholeFile, RefusesWhatIsNotARegularFileOfSaneSize) {
    TempDir dir;
    const std::string fifo = dir.file("DOMAINS.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string sparse = dir.file("huge");
    {
        const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // Sets a size of 16777217 bytes, one over the limit, without writing any data.
        ASSERT_EQ(::ftruncate(fd, 16 * 1024 * 1024 + 1), 0);
        ::close(fd);
    }
    const std::string link = dir.file("DOMAINS");
    ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);

    const struct {
        const char* why;
        std::string path, want;
        sdk::ErrorKind kind = sdk::ErrorKind::Other;
    } cases[] = {
        {"a named pipe without a writer", fifo, "read " + fifo + ": not a regular file"},
        {"an endless device behind a link", link, "read " + link + ": not a regular file"},
        {"a folder", dir.path(), "read " + dir.path() + ": not a regular file"},
        {"one byte over 16 MiB", sparse,
         sparse + " is larger than 16 MiB, the limit for this file; it was not read."},
        // The one failure that means "not written yet".
        {"a missing file", dir.file("none"),
         "open " + dir.file("none") + ": No such file or directory", sdk::ErrorKind::NotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Opening the pipe for writing gives a blocked reader its other end, and the close then
        // gives it the end of the file. O_NONBLOCK makes the open fail instead of wait when no
        // reader is there.
        const auto got = readWithin(c.path, [](const std::string& p) {
            const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        });
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), c.want);
        EXPECT_EQ(got.error().kind(), c.kind);
    }
}

// A file's own limit is the figure its error names.
TEST(ReadWholeFile, ALimitOfItsOwnIsNamedInTheError) {
    TempDir dir;
    // A limit of 100 bytes still admits exactly 100. The rows expect the largest unit that divides
    // the limit evenly: 4096 is 4 KiB, 4097 stays in bytes, 3145728 is 3 MiB.
    const struct {
        std::size_t limit, size;
        const char* named;  // nullptr: read
    } cases[] = {
        {100, 100, nullptr},
        {100, 101, "100 bytes"},
        {4096, 4097, "4 KiB"},
        {4097, 4098, "4097 bytes"},
        {3 * 1024 * 1024, 3 * 1024 * 1024 + 1, "3 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " / " + std::to_string(c.size));
        WriteFile(dir.file("DOMAINS"), std::string(c.size, 'd'));
        const auto got = sdk::ReadWholeFile(dir.file("DOMAINS"), c.limit);
        if (!c.named) {
            EXPECT_TRUE(got);
            continue;
        }
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), dir.file("DOMAINS") + " is larger than " + c.named +
                                          ", the limit for this file; it was not read.");
    }
}

TEST(ReadWholeFile, ReadsRegularFilesUpToTheLimit) {
    TempDir dir;
    // The length 5 is passed because a string made from the literal alone would end at the zero
    // byte after "a".
    const struct {
        const char* why;
        std::string content;
    } cases[] = {{"empty", ""},
                 {"bytes of every value", std::string("a\0b\xff\n", 5)},
                 {"exactly 16 MiB", std::string(16 * 1024 * 1024, 'k')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        WriteFile(dir.file("f"), c.content);
        const auto got = sdk::ReadWholeFile(dir.file("f"));
        ASSERT_TRUE(got) << got.error().text();
        // Compared inside EXPECT_TRUE, so that a failure does not print two texts of up to 16 MiB.
        EXPECT_TRUE(*got == c.content);
    }
}

// The call has three outcomes: true when the file was made, false when the name was taken, which
// is no error, and an error when the write could not be done.
TEST(PublishNewFile, NeverReplacesAndLeavesNothingBehind) {
    TempDir dir;
    const std::string path = dir.file("1.mkpart");
    auto first = sdk::PublishNewFile(path, std::string_view("first"), 0600);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_TRUE(*first);
    EXPECT_EQ(ReadFile(path), "first");
    EXPECT_EQ(modeOf(path), 0600u);

    // Another writer's file under the name: kept as it is.
    auto second = sdk::PublishNewFile(path, std::string_view("second"), 0600);
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_FALSE(*second);
    EXPECT_EQ(ReadFile(path), "first");
    EXPECT_EQ(entriesIn(dir.path()), 1u) << "a temporary file was left behind";

    // Not even a dangling link is replaced.
    const std::string dangling = dir.file("2.mkpart");
    // The link's target is relative, so a write through it would create "nowhere" in this folder;
    // the last check on it looks for that.
    ASSERT_EQ(::symlink("nowhere", dangling.c_str()), 0);
    auto third = sdk::PublishNewFile(dangling, std::string_view("third"), 0600);
    ASSERT_TRUE(third);
    EXPECT_FALSE(*third);
    EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));

    // The error has to name the path that was asked for, not that of a temporary file.
    auto missingFolder = sdk::PublishNewFile(dir.file("no/3.mkpart"), std::string_view("x"), 0600);
    ASSERT_FALSE(missingFolder);
    EXPECT_EQ(missingFolder.error().text(),
              "open " + dir.file("no/3.mkpart") + ": No such file or directory");
}

TEST(WriteFileAtomic, ReplacesWholeWithTheGivenMode) {
    TempDir dir;
    const std::string path = dir.file("DOMAINS");
    // The old text is the longer one: written over in place without being cut, the file would read
    // "new content that is longer".
    WriteFile(path, "old content that is longer");
    ASSERT_TRUE(sdk::WriteFileAtomic(path, std::string_view("new"), 0644));
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(modeOf(path), 0644u);
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}
