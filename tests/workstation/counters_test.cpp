// COUNTERS, the workstation's memory of the highest transaction counter each
// crypto unit has shown: how counters of different widths compare, and how
// runs side by side (each with its own memory of the file) keep it without
// ever lowering it.
#include "common/counters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/testing.h"

namespace {

using sdk::Bytes;

// The workstation folder made the current one, as CheckSubdir does, for the
// length of a scope.
class InFolder {
  public:
    explicit InFolder(const std::string& path) : m_back(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~InFolder() { std::filesystem::current_path(m_back); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

  private:
    std::filesystem::path m_back;
};

// The file as JSON text reads it: (serial, domain) -> counter hex.
std::map<std::pair<std::string, int>, std::string> onDisk() {
    std::map<std::pair<std::string, int>, std::string> out;
    const auto doc = nlohmann::json::parse(testing_support::ReadFile("COUNTERS"));
    for (const auto& e : doc) {
        out[{e.at("serial_num").get<std::string>(), e.at("domain_index").get<int>()}] =
            e.at("transaction_counter").get<std::string>();
    }
    return out;
}

Bytes twoBytes(int n) {
    return Bytes{static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

}  // namespace

TEST(Counters, CompareAsNumbersWhateverTheirWidths) {
    const struct {
        Bytes a, b;
        int order;
    } cases[] = {
        {{0, 0, 0, 9}, {0, 0, 0, 10}, -1},
        {{0, 0, 0, 10}, {0, 10}, 0},
        {{1, 0}, {0, 0, 0, 0xff}, 1},
        {{}, {0, 0}, 0},
        {{}, {1}, -1},
        {{0xff, 0xff}, {1, 0, 0}, -1},
        {{2, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sdk::HexLower(c.a) + " vs " + sdk::HexLower(c.b));
        const int got = common::CompareCounters(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.order);
        const int back = common::CompareCounters(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.order);
    }
    EXPECT_EQ(common::CounterText(Bytes{0, 0, 0, 0, 0, 0, 1, 0}), "256");
    EXPECT_EQ(common::CounterText(Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
              "18446744073709551615");
    EXPECT_EQ(common::CounterText(Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0}), "0x010000000000000000");
    EXPECT_EQ(common::CounterText(Bytes{}), "0");
}

// Two runs read the file before either writes: the later writer keeps what
// the earlier one wrote where it is higher, and a run never lowers a counter,
// not even its own memory's.
TEST(Counters, RunsSideBySideNeverLowerIt) {
    testing_support::TempDir dir;
    const InFolder in(dir.path());
    common::WorkstationCounters a, b;
    ASSERT_TRUE(a.Highest("SIM00001", 0));  // both have read the (missing) file
    ASSERT_TRUE(b.Highest("SIM00001", 0));

    ASSERT_TRUE(b.Saw("SIM00001", 0, Bytes{0, 0, 0, 7}, true));
    ASSERT_TRUE(a.Saw("SIM00001", 0, Bytes{0, 0, 0, 5}, false));
    ASSERT_TRUE(a.Saw("SIM00001", 1, Bytes{0, 0, 0, 2}, false));
    ASSERT_TRUE(a.Keep());
    using Disk = std::map<std::pair<std::string, int>, std::string>;
    EXPECT_EQ(onDisk(), (Disk{{{"SIM00001", 0}, "00000007"}, {{"SIM00001", 1}, "00000002"}}));
    // Keeping took in what b kept.
    auto highest = a.Highest("SIM00001", 0);
    ASSERT_TRUE(highest);
    EXPECT_EQ(*highest, (Bytes{0, 0, 0, 7}));

    ASSERT_TRUE(a.Saw("SIM00001", 0, Bytes{0, 0, 0, 6}, true));
    ASSERT_TRUE(b.Saw("SIM00001", 1, Bytes{0, 0, 0, 1}, true));
    EXPECT_EQ(onDisk(), (Disk{{{"SIM00001", 0}, "00000007"}, {{"SIM00001", 1}, "00000002"}}));

    // A fresh run reads what both kept.
    common::WorkstationCounters c;
    highest = c.Highest("SIM00001", 1);
    ASSERT_TRUE(highest);
    EXPECT_EQ(*highest, (Bytes{0, 0, 0, 2}));
    highest = c.Highest("SIM00002", 0);
    ASSERT_TRUE(highest);
    EXPECT_FALSE(*highest);
}

// Many runs at once, each keeping after every answer: the lock on the folder
// makes each read-merge-write whole, so the file ends with every unit's
// highest counter.
TEST(Counters, ConcurrentKeepersEndWithTheHighestOfEach) {
    testing_support::TempDir dir;
    const InFolder in(dir.path());
    constexpr int kRuns = 8, kCounts = 40;
    std::vector<std::thread> runs;
    for (int r = 0; r < kRuns; ++r) {
        runs.emplace_back([r] {
            common::WorkstationCounters mine;
            for (int i = 0; i < kCounts; ++i) {
                // Unit r % 2, counters interleaved across the runs.
                EXPECT_TRUE(mine.Saw("SIM00001", static_cast<std::uint32_t>(r % 2),
                                     twoBytes(i * kRuns + r), true));
            }
        });
    }
    for (std::thread& t : runs) t.join();
    const auto disk = onDisk();
    ASSERT_EQ(disk.size(), 2u);
    // Highest for unit 0: i = 39, r = 6; for unit 1: r = 7.
    EXPECT_EQ(disk.at({"SIM00001", 0}), sdk::HexLower(twoBytes(39 * kRuns + 6)));
    EXPECT_EQ(disk.at({"SIM00001", 1}), sdk::HexLower(twoBytes(39 * kRuns + 7)));
}

TEST(Counters, ADamagedFileIsRefusedNamingIt) {
    testing_support::TempDir dir;
    const InFolder in(dir.path());
    const struct {
        const char* why;
        const char* text;
        const char* reason;
    } cases[] = {
        {"not JSON", "[{", nullptr},
        {"no serial number", R"([{"domain_index":0,"transaction_counter":"01"}])",
         "COUNTERS: an entry has no serial number."},
        {"a domain index beyond 32 bits",
         R"([{"serial_num":"S","domain_index":4294967296,"transaction_counter":"01"}])",
         "COUNTERS: the domain index of S is not valid."},
        {"a counter that is not hexadecimal",
         R"([{"serial_num":"S","domain_index":0,"transaction_counter":"0g"}])",
         "COUNTERS: the transaction counter of S is not hexadecimal."},
        {"an empty counter", R"([{"serial_num":"S","domain_index":0,"transaction_counter":""}])",
         "COUNTERS: the transaction counter of S is not hexadecimal."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        testing_support::WriteFile("COUNTERS", c.text);
        common::WorkstationCounters counters;
        auto got = counters.Highest("S", 0);
        ASSERT_FALSE(got);
        const std::string prefix = "The COUNTERS file in the workstation folder cannot be read: ";
        EXPECT_TRUE(got.error().text().starts_with(prefix)) << got.error().text();
        if (c.reason) {
            EXPECT_EQ(got.error().text(), prefix + c.reason);
        }
        // Nor is it overwritten: what it remembered stays for the user to mend.
        EXPECT_FALSE(counters.Saw("S", 0, Bytes{9}, true));
        EXPECT_EQ(testing_support::ReadFile("COUNTERS"), c.text);
    }
}
