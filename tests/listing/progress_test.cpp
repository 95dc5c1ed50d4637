// A long listing shows each module's lines while later modules are still being
// asked, instead of all of them at the end, and shows the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "support/simserve.h"
#include "support/testing.h"

namespace {

using testing_support::BinaryPath;
using testing_support::Occurrences;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;

std::size_t lineCount(const std::string& path) {
    const std::string text = ReadFile(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Four crypto modules, every answer 300 ms late: each chain takes three
// answers, so when the first chain's lines show, at least one later chain has
// 0.9 s of answers still to come. Shown only at the end, no answer would come
// after them.
TEST(ListingProgress, FirstModulesLinesShowBeforeTheLastModuleIsAnswered) {
    TempDir tmp;
    const std::string state = tmp.file("state");
    auto init = RunProcess({BinaryPath("cux-sim"), "init", "--state", state, "--instances", "1",
                            "--modules", "4", "--units-per-module", "1"});
    ASSERT_EQ(init.exitStatus, 0) << init.err;
    auto cfg = RunProcess(
        {BinaryPath("cux-sim"), "hostconfig", "--state", state, "--out", tmp.file("host")});
    ASSERT_EQ(cfg.exitStatus, 0) << cfg.err;
    const testing_support::SimServe server(state, {"--latency", "300"});

    const auto run = [&](const std::string& parallel, const std::string& files) {
        std::filesystem::create_directories(files);
        std::map<std::string, std::string> env = {{"HOME", tmp.path()},
                                                  {"CUXTOOLFILES", files},
                                                  {"NUBIRA_CONFIG_HOME", tmp.file("host")},
                                                  {"NUBIRA_COLOR", "false"},
                                                  {"CUX_MAX_PARALLEL", parallel}};
        for (const auto& [k, v] : server.env()) env[k] = v;
        std::size_t answeredBefore = 0;
        const auto r = testing_support::RunStaged(
            {BinaryPath("cux"), "cryptounits"}, env, "",
            "Successfully verified the OA certificate chain for ",
            [&] { answeredBefore = lineCount(state + "/requests.log"); }, "");
        EXPECT_TRUE(r.sawPrompt) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        return std::make_pair(r.out, lineCount(state + "/requests.log") - answeredBefore);
    };

    const auto [overlapped, answeredAfter] = run("2", tmp.file("files-2"));
    EXPECT_EQ(Occurrences(overlapped, "Successfully verified the OA certificate chain for "), 4u)
        << overlapped;
    EXPECT_GT(answeredAfter, 0u) << overlapped;

    // One at a time the same bytes, shown the same way.
    const auto [oneByOne, answeredAfterOne] = run("1", tmp.file("files-1"));
    EXPECT_EQ(oneByOne, overlapped);
    EXPECT_GT(answeredAfterOne, 0u);
}

}  // namespace
