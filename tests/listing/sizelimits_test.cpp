// The crypto-unit records hold the selection, so no size limit may lose it: a
// DOMAINS far above the 16 MiB that every other workstation file is held to is
// read, and one above its own limit fails the command naming the limit, with
// the file left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/simunits.h"
#include "support/testing.h"

namespace {

using nlohmann::json;
using testing_support::Contains;
using testing_support::ReadFile;
using testing_support::WriteFile;

constexpr std::size_t kMiB = 1024 * 1024;

class RecordSizes : public testing_support::SimUnits {
  protected:
    void SetUp() override {
        StartWorld({"--instances", "1", "--modules", "2", "--units-per-module", "2"});
    }

    // The listed units with units 1 and 3 selected, followed by units the
    // service no longer has (as after a fleet shrank), until DOMAINS is larger
    // than `bytes`.
    void growDomains(std::size_t bytes) {
        std::vector<json> entries = Domains();
        ASSERT_EQ(entries.size(), 4u);
        ASSERT_TRUE(entries[0]["selected"] && entries[2]["selected"]);
        const json model = entries[1];
        // Each entry is about 500 bytes in the compact form cux writes.
        const std::size_t more = bytes / 450;
        json all = entries;
        for (std::size_t i = 0; i < more; ++i) {
            json e = model;
            e["domain_num"] = entries.size() + i + 1;
            e["hsm_id"] = "gone-" + std::to_string(i) + std::string(30, 'x');
            all.push_back(std::move(e));
        }
        const std::string text = all.dump();
        ASSERT_GT(text.size(), bytes);
        WriteFile(files() + "/DOMAINS", text);
    }

    static void growSparse(const std::string& path, std::size_t bytes) {
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes)), 0);
    }
};

TEST_F(RecordSizes, ADomainsAboveTheOldLimitKeepsItsSelection) {
    ListAndSelect("1 3");
    growDomains(17 * kMiB);

    // The commands that work on the selection see it...
    auto r = cux({"cryptounit-thrhlds"});
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(Contains(r.out, "No crypto units have been selected.")) << r.out;
    EXPECT_TRUE(Contains(r.out, "SIGNATURE THRESHOLDS")) << r.out;
    EXPECT_EQ(OfKind(NewRequests(), "query:attributes").size(), 2u);

    // ...and a listing keeps it while it forgets the units that are gone.
    r = cux({"cryptounits"});
    EXPECT_EQ(r.err, "");
    const std::vector<json> listed = Domains();
    ASSERT_EQ(listed.size(), 4u) << r.out;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i]["selected"], i == 0 || i == 2) << i;
    }
}

TEST_F(RecordSizes, ARecordFileAboveItsLimitFailsNamingItAndStaysAsItWas) {
    ListAndSelect("1 3");
    const std::string domains = files() + "/DOMAINS";
    const std::string modules = files() + "/CRYPTOMODULES";
    const std::string domainsText = ReadFile(domains);
    const std::string modulesText = ReadFile(modules);
    const struct {
        const char* why;
        std::string grown;  // the file made one byte larger than 128 MiB
        std::vector<std::string> command;
        std::string failure, hint;  // the failure report, then its hint line
    } cases[] = {
        {"a listing, DOMAINS",
         domains,
         {"cryptounits"},
         "Error reading DOMAINS file.",
         "DOMAINS is larger than 128 MiB, the limit for this file; it was not read.\n"},
        {"a command on the selection, DOMAINS",
         domains,
         {"cryptounit-thrhlds"},
         "Error reading DOMAINS file.",
         "DOMAINS is larger than 128 MiB, the limit for this file; it was not read.\n"},
        {"a listing, CRYPTOMODULES",
         modules,
         {"cryptounits"},
         "Error reading CRYPTOMODULES file.",
         "CRYPTOMODULES is larger than 128 MiB, the limit for this file; it was not read.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        WriteFile(domains, domainsText);
        WriteFile(modules, modulesText);
        growSparse(c.grown, 128 * kMiB + 1);
        NewRequests();
        const auto r = cux(c.command);
        EXPECT_TRUE(Contains(r.err, "FAILED\n" + c.failure + "\n")) << r.err;
        EXPECT_TRUE(Contains(r.out, c.hint)) << r.out;
        EXPECT_FALSE(Contains(r.out, "No crypto units have been selected.")) << r.out;
        EXPECT_EQ(std::filesystem::file_size(c.grown), 128 * kMiB + 1);
        EXPECT_EQ(OfKind(NewRequests(), "query:attributes").size(), 0u);
    }
}

}  // namespace
