// Relative paths in the environment mean the folder cux was started in, not the
// workstation folder it enters: an authority file planted there is not read.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/simserve.h"
#include "support/testing.h"

namespace {

using testing_support::BinaryPath;
using testing_support::RunProcess;

TEST(StartFolder, RelativeAuthorityAndConfigurationPathsKeepMeaningIt) {
    testing_support::TempDir tmp;
    const std::string state = tmp.file("state");
    const std::string start = tmp.file("start");
    const std::string files = tmp.file("files");
    std::filesystem::create_directories(start);
    std::filesystem::create_directories(files);
    auto init = RunProcess({BinaryPath("cux-sim"), "init", "--state", state, "--instances", "1",
                            "--modules", "1", "--units-per-module", "1"});
    ASSERT_EQ(init.exitStatus, 0) << init.err;
    auto cfg = RunProcess(
        {BinaryPath("cux-sim"), "hostconfig", "--state", state, "--out", start + "/host"});
    ASSERT_EQ(cfg.exitStatus, 0) << cfg.err;
    const testing_support::SimServe server(state);
    ASSERT_FALSE(server.caFile().empty());

    // The service's authority where cux starts; a file of the same name in the
    // workstation folder, which must not be read (it would fail every request).
    std::filesystem::copy_file(server.caFile(), start + "/ca.pem");
    testing_support::WriteFile(files + "/ca.pem", "planted, not a certificate\n");

    testing_support::ProcessOptions o;
    o.cwd = start;
    o.env = {{"HOME", tmp.path()},           {"CUXTOOLFILES", files},
             {"NUBIRA_CONFIG_HOME", "host"}, {"NUBIRA_HOME", std::nullopt},
             {"NUBIRA_COLOR", "false"},      {"SSL_CERT_DIR", std::nullopt}};
    for (const auto& [k, v] : server.env()) o.env[k] = v;
    o.env["SSL_CERT_FILE"] = "ca.pem";
    const auto r = RunProcess({BinaryPath("cux"), "cryptounits"}, o);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.out.find("SERVICE INSTANCE: "), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.err.find("certificate"), std::string::npos) << r.err;
}

}  // namespace
