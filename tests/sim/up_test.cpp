// `cux-sim up` on a state that already holds a world, and `serve` on a state
// that `up` has set up: the init options are checked against the world, not
// ignored, and a restart by `serve` leaves the shell the env file `up` wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/simserve.h"
#include "support/testing.h"

namespace {

using nlohmann::json;
using testing_support::BinaryPath;
using testing_support::Contains;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::SimServe;
using testing_support::TempDir;
using testing_support::WriteFile;

std::string simBin() {
    return BinaryPath("cux-sim");
}

// The program bounded in time: an `up` that serves where it should refuse
// fails the test instead of hanging it.
testing_support::ProcessResult runBounded(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/bin/timeout", "20"});
    return RunProcess(argv);
}

// The env file without its first line, the address, whose port is new each time.
std::string withoutAddress(const std::string& env) {
    EXPECT_TRUE(env.starts_with("export CUX_PRIVATE_ADDR=")) << env;
    return env.substr(env.find('\n') + 1);
}

}  // namespace

TEST(SimUp, RefusesInitOptionsTheWorldWasNotMadeWithAndSaysHowToReplaceIt) {
    TempDir tmp;
    const std::string state = tmp.file("state");
    ASSERT_EQ(RunProcess({simBin(), "init", "--state", state, "--modules", "2",
                          "--units-per-module", "2", "--chain-length", "3"})
                  .exitStatus,
              0);
    const std::string topology = tmp.file("topology.json");
    WriteFile(topology, R"({"modules":[{"serial":"SIMB0001"}],)"
                        R"("resource_groups":[{"instances":[{"units":[{"module":0}]}]}]})");
    const std::string before = ReadFile(state + "/world.json");
    struct Case {
        std::vector<std::string> options;
        std::string differs;  // what the refusal names
    };
    const std::vector<Case> cases = {
        {{"--modules", "3"}, "--modules 3: it has 2"},
        {{"--units-per-module", "1"}, "--units-per-module 1: it has 2"},
        {{"--instances", "2"}, "--instances 2: it has 1"},
        {{"--format", "1"}, "--format 1: it has 2"},
        {{"--chain-length", "4"}, "--chain-length 4: it has 3"},
        {{"--email", "other@sim.example"},
         "--email other@sim.example: its user is "
         "admin@sim.example"},
        {{"--topology", topology}, "--topology " + topology + ": it is not the world"},
        // Every difference at once, an agreeing option left out of the list.
        {{"--modules", "2", "--format", "1", "--units-per-module", "3"},
         "(--units-per-module 3: it has 2; --format 1: it has 2)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {simBin(), "up", "--state", state, "--port", "0"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const auto r = runBounded(argv);
        EXPECT_EQ(r.exitStatus, 1) << c.differs << "\n" << r.out << r.err;
        EXPECT_TRUE(r.err.starts_with("cux-sim: " + state +
                                      " holds a world made with other init options ("))
            << r.err;
        EXPECT_TRUE(Contains(r.err, c.differs)) << r.err;
        EXPECT_TRUE(Contains(r.err,
                             "): add --force to replace it with a new world made from "
                             "them, or leave them out to serve it as it is.\n"))
            << r.err;
        EXPECT_EQ(r.out, "") << c.differs;
        EXPECT_EQ(ReadFile(state + "/world.json"), before) << c.differs;
        EXPECT_FALSE(std::filesystem::exists(state + "/address")) << c.differs;
    }

    // The options it was made with, or none, serve it as it is.
    for (const std::vector<std::string>& agreeing :
         {std::vector<std::string>{"--modules", "2", "--units-per-module", "2", "--format", "2",
                                   "--instances", "1", "--email", "admin@sim.example"},
          std::vector<std::string>{}}) {
        SimServe up(state, agreeing, "up");
        EXPECT_EQ(up.stop(), 0);
        EXPECT_EQ(json::parse(ReadFile(state + "/world.json"))["token"],
                  json::parse(before)["token"]);
    }
}

TEST(SimUp, ForceReplacesTheWorldAndTheWorkstationForgetsTheOldUnits) {
    TempDir tmp;
    const std::string state = tmp.file("state");
    std::string oldToken;
    {
        SimServe up(state, {"--modules", "2"}, "up");
        oldToken = json::parse(ReadFile(state + "/world.json"))["token"];
        EXPECT_EQ(up.stop(), 0);
    }
    const std::string workstation = state + "/workstation";
    for (const char* name : {"DOMAINS", "CRYPTOMODULES", "1.sigkey", "SIGKEYS"}) {
        WriteFile(workstation + "/" + name, "[]");
    }

    SimServe up(state, {"--modules", "1", "--units-per-module", "3", "--force"}, "up");
    const json world = json::parse(ReadFile(state + "/world.json"));
    EXPECT_NE(world["token"], oldToken);
    const json dump = json::parse(RunProcess({simBin(), "dump", "--state", state}).out);
    EXPECT_EQ(dump["units"].size(), 3u);
    for (const char* gone : {"DOMAINS", "CRYPTOMODULES"}) {
        EXPECT_FALSE(std::filesystem::exists(workstation + "/" + gone)) << gone;
    }
    for (const char* kept : {"1.sigkey", "SIGKEYS"}) {
        EXPECT_TRUE(std::filesystem::exists(workstation + "/" + kept)) << kept;
    }
    // The host configuration is signed in to the new world.
    EXPECT_EQ(json::parse(ReadFile(state + "/host/config.json"))["IAMToken"], world["token"]);
    EXPECT_EQ(up.stop(), 0);
}

TEST(SimServe, OnAStateUpSetUpWritesTheEnvFileUpWrote) {
    TempDir tmp;
    const std::string state = tmp.file("state");
    const std::string config = tmp.file("elsewhere/host");
    std::string upEnv;
    {
        SimServe up(state, {"--config", config}, "up");
        upEnv = ReadFile(state + "/env");
        EXPECT_EQ(up.env().at("NUBIRA_CONFIG_HOME"), config);
        EXPECT_EQ(up.stop(), 0);
    }
    // The world replaced meanwhile: serve signs the host configuration in to it.
    ASSERT_EQ(RunProcess({simBin(), "init", "--state", state, "--force"}).exitStatus, 0);
    const std::string token = json::parse(ReadFile(state + "/world.json"))["token"];

    SimServe serve(state);
    const std::string serveEnv = ReadFile(state + "/env");
    EXPECT_EQ(withoutAddress(serveEnv), withoutAddress(upEnv));
    EXPECT_TRUE(Contains(serve.output(), serveEnv + "cux-sim: ready on ")) << serve.output();
    EXPECT_EQ(json::parse(ReadFile(config + "/config.json"))["IAMToken"], token);
    EXPECT_EQ(serve.stop(), 0);

    // A state that up never set up gets the service's own lines only.
    const std::string plain = tmp.file("plain");
    ASSERT_EQ(RunProcess({simBin(), "init", "--state", plain}).exitStatus, 0);
    SimServe bare(plain);
    EXPECT_EQ(withoutAddress(ReadFile(plain + "/env")),
              "export SSL_CERT_FILE=" + plain + "/ca.pem\n");
    EXPECT_FALSE(std::filesystem::exists(plain + "/host"));
    EXPECT_FALSE(std::filesystem::exists(plain + "/workstation"));
    EXPECT_EQ(bare.stop(), 0);
}
