// New key files are published under a name of their own, never over another.
#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/keyfiles.h"
#include "common/workstation.h"
#include "support/testing.h"

namespace {
using testing_support::ReadFile;
using testing_support::TempDir;
}  // namespace

// Processes that choose a number at the same moment: each key file is published
// under a name of its own, none replaced.
TEST(NewKeyFiles, ConcurrentWritersNeverReplaceEachOther) {
    TempDir files;
    ::setenv("CUXTOOLFILES", files.path().c_str(), 1);
    ASSERT_TRUE(common::CheckSubdir());
    testing_support::WriteFile(files.file("2.mkpart"), "already there");
    constexpr int kWriters = 8;
    std::barrier start(kWriters);
    std::vector<std::string> names(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            start.arrive_and_wait();
            auto name = common::WriteNewKeyFile(".mkpart", "content " + std::to_string(i));
            names[i] = name ? *name : "error: " + name.error().text();
        });
    }
    for (auto& t : writers) t.join();
    std::set<std::string> distinct;
    for (int i = 0; i < kWriters; ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_TRUE(names[i].ends_with(".mkpart"));
        EXPECT_EQ(ReadFile(files.file(names[i])), "content " + std::to_string(i));
        distinct.insert(names[i]);
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kWriters));
    EXPECT_EQ(distinct.count("2.mkpart"), 0u);
    EXPECT_EQ(ReadFile(files.file("2.mkpart")), "already there");
    EXPECT_EQ(
        std::filesystem::status(files.file(names[0])).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
