// What the program answers by itself, whatever host started it: a command's
// help, which never runs the command, the version, and, in a build that trusts
// the simulator's published roots, the refusal of every service that is not on
// this computer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cux_version.h"
#include "support/loopback.h"
#include "support/simserve.h"
#include "support/testing.h"

namespace {

using testing_support::BinaryPath;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::SourcePath;
using testing_support::TempDir;
using testing_support::WriteFile;
using json = nlohmann::json;
namespace fs = std::filesystem;

json goldenCommands() {
    return json::parse(ReadFile(SourcePath("tests/data/metadata.json")))["Commands"];
}

// A command's help as the host prints it, written out here from the golden
// metadata: name and description, usage, and the flags in a column.
std::string expectedHelp(const json& c) {
    std::string out = "NAME:\n   " + c["Name"].get<std::string>() + " - " +
                      c["Description"].get<std::string>() + "\n\nUSAGE:\n   " +
                      c["Usage"].get<std::string>() + "\n";
    if (c["Flags"].is_null()) return out;
    std::size_t width = 0;
    for (const json& f : c["Flags"]) width = std::max(width, f["Name"].get<std::string>().size());
    out += "\nOPTIONS:\n";
    for (const json& f : c["Flags"]) {
        const std::string name = f["Name"];
        out += "   --" + name + std::string(width - name.size() + 3, ' ') +
               f["Description"].get<std::string>() + "\n";
    }
    return out;
}

// Every file below `root` with its bytes and modification time.
std::map<std::string, std::pair<std::string, long long>> snapshot(const std::string& root) {
    std::map<std::string, std::pair<std::string, long long>> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        out[e.path().string()] = {ReadFile(e.path().string()),
                                  st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return out;
}

// A simulated service with two crypto units, listed and selected on a
// workstation with a signature key: every command would have something to
// do, and most would send requests.
class ArmedWorkstation : public ::testing::Test {
  protected:
    void SetUp() override {
        state = tmp.file("state");
        ASSERT_EQ(RunProcess({BinaryPath("cux-sim"), "init", "--state", state, "--modules", "1",
                              "--units-per-module", "2"})
                      .exitStatus,
                  0);
        ASSERT_EQ(RunProcess({BinaryPath("cux-sim"), "hostconfig", "--state", state, "--out",
                              tmp.file("host")})
                      .exitStatus,
                  0);
        fs::create_directories(files());
        fs::permissions(files(), fs::perms::owner_all, fs::perm_options::replace);
        server = std::make_unique<testing_support::SimServe>(state);
        ASSERT_EQ(cux({"sigkey-add"}, "alice\nSecret-9x\nSecret-9x\n").exitStatus, 0);
        ASSERT_EQ(cux({"cryptounits"}).exitStatus, 0);
        const ProcessResult added = cux({"cryptounit-add"}, "1 2\n");
        ASSERT_NE(added.out.find("OK"), std::string::npos) << added.out << added.err;
    }
    void TearDown() override { server.reset(); }

    std::string files() const { return tmp.file("files"); }
    std::string journal() const { return tmp.file("ceremony.journal"); }
    std::size_t requestsSent() const {
        const std::string log = ReadFile(state + "/requests.log");
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
    }

    ProcessOptions options(const std::string& host, const std::string& input = "") const {
        ProcessOptions o;
        o.input = input;
        o.env = {{"HOME", tmp.path()},          {"CUXTOOLFILES", files()},
                 {"NUBIRA_CONFIG_HOME", host},  {"NUBIRA_HOME", std::nullopt},
                 {"NUBIRA_COLOR", "false"},     {"CUX_ASKPASS", std::nullopt},
                 {"CUX_JOURNAL", std::nullopt}, {"CUX_EXIT_CODES", std::nullopt}};
        for (const auto& [k, v] : server->env()) o.env[k] = v;
        return o;
    }
    ProcessResult cux(const std::vector<std::string>& args, const std::string& input = "") const {
        std::vector<std::string> argv = {BinaryPath("cux")};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, options(tmp.file("host"), input));
    }

    TempDir tmp;
    std::string state;
    std::unique_ptr<testing_support::SimServe> server;
};

// A zeroize asked for its help must never start: -h or --help anywhere after
// the command's name is answered from the metadata, before any file is read.
TEST_F(ArmedWorkstation, EveryCommandsHelpPrintsItsUsageAndRunsNothing) {
    const std::size_t sentBefore = requestsSent();
    const auto workstationBefore = snapshot(files());
    const auto hostBefore = snapshot(tmp.file("host"));
    const std::string missingHost = tmp.file("no-host-yet");
    const json commands = goldenCommands();
    ASSERT_EQ(commands.size(), 25u);
    for (const json& c : commands) {
        const std::string name = c["Name"];
        const std::vector<std::pair<std::vector<std::string>, std::string>> asks = {
            {{name, "--help"}, tmp.file("host")},
            {{name, "-h"}, tmp.file("host")},
            // After arguments the command takes, and after "--": still help.
            {{name, "--random", "--context", "IAMToken", "--help"}, tmp.file("host")},
            {{name, "--", "-h"}, missingHost},
        };
        for (const auto& [args, host] : asks) {
            SCOPED_TRACE(name + " " + args.back() + " (" + std::to_string(args.size()) + " args)");
            ProcessOptions o = options(host, "y\n1\n");
            o.env["CUX_JOURNAL"] = journal();
            std::vector<std::string> argv = {BinaryPath("cux")};
            argv.insert(argv.end(), args.begin(), args.end());
            const ProcessResult r = RunProcess(argv, o);
            EXPECT_EQ(r.exitStatus, 0);
            EXPECT_EQ(r.out, expectedHelp(c));
            EXPECT_EQ(r.err, "");
        }
    }
    EXPECT_EQ(requestsSent(), sentBefore) << "a request was sent";
    EXPECT_FALSE(fs::exists(journal())) << "a journal line was written";
    EXPECT_FALSE(fs::exists(missingHost)) << "the host configuration was created";
    EXPECT_EQ(snapshot(files()), workstationBefore) << "a workstation file changed";
    EXPECT_EQ(snapshot(tmp.file("host")), hostBefore) << "the host configuration changed";

    // Without a help flag the same line runs the command (the test above
    // would see it): the listing sends its requests.
    EXPECT_EQ(cux({"cryptounits", "--random"}).exitStatus, 0);
    EXPECT_GT(requestsSent(), sentBefore);
}

// The plug-in's own help is the text the host shows for the same command.
TEST_F(ArmedWorkstation, TheHelpIsTheTextTheHostStandInShows) {
    for (const json& c : goldenCommands()) {
        const std::string name = c["Name"];
        SCOPED_TRACE(name);
        ProcessOptions o = options(tmp.file("host"));
        o.env["CUX_BIN"] = BinaryPath("cux");
        const ProcessResult host =
            RunProcess({SourcePath("tools/nubira"), "cux", name, "--help"}, o);
        const ProcessResult own = cux({name, "--help"});
        EXPECT_EQ(host.exitStatus, 0) << host.err;
        EXPECT_EQ(own.out, host.out);
    }
}

std::string versionText() {
    const json meta = json::parse(ReadFile(SourcePath("tests/data/metadata.json")));
    const json& v = meta["Version"];
    return std::to_string(v["Major"].get<int>()) + "." + std::to_string(v["Minor"].get<int>()) +
           "." + std::to_string(v["Build"].get<int>()) +
           (cux_generated::kSimulationBuild ? "~simulation" : "");
}

TEST(Version, EveryProgramSaysItsVersionAndHowToRunIt) {
    TempDir home;
    ProcessOptions o;
    o.env = {{"HOME", home.path()}, {"NUBIRA_CONFIG_HOME", std::nullopt}};
    const struct {
        std::vector<std::string> argv;
        std::string out;  // the whole output, or its start
        bool whole;
    } cases[] = {
        {{BinaryPath("cux"), "--version"}, "cux " + versionText() + "\n", true},
        {{BinaryPath("cux-journal"), "--version"}, "cux-journal " + versionText() + "\n", true},
        {{BinaryPath("cux"), "--help"}, "NAME:\n   cux - A CLI plug-in", false},
        {{BinaryPath("cux"), "-h"}, "NAME:\n   cux - A CLI plug-in", false},
        {{BinaryPath("cux-journal"), "--help"},
         "Usage: cux-journal verify FILE [--head HEX]\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
        const ProcessResult r = RunProcess(c.argv, o);
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.err, "");
        if (c.whole) {
            EXPECT_EQ(r.out, c.out);
        } else {
            EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        }
    }
    // The program's own help names every command, and nothing was created.
    const std::string help = RunProcess({BinaryPath("cux"), "--help"}, o).out;
    for (const json& c : goldenCommands()) {
        EXPECT_NE(help.find("   " + c["Name"].get<std::string>() + " "), std::string::npos)
            << c["Name"];
    }
    EXPECT_NE(help.find("VERSION:\n   " + versionText() + "\n"), std::string::npos) << help;
    EXPECT_TRUE(fs::is_empty(home.path()));
}

// A cux that trusts the simulator's roots would take anyone's module
// certificates for real ones, so it talks to this computer only: an endpoint
// elsewhere, given or derived, fails before anything is sent, even to a proxy
// that would carry it, and the sentence says why.
TEST_F(ArmedWorkstation, ASimulationBuildRefusesEveryServiceNotOnThisComputer) {
    if (!cux_generated::kSimulationBuild) GTEST_SKIP() << "this build trusts other roots";
    testing_support::LoopbackServer proxy(testing_support::RawAnswer("HTTP/1.1 200 OK\r\n\r\n"));
    const std::string derivedHost = tmp.file("derived-host");
    fs::create_directories(derivedHost);
    json config = json::parse(ReadFile(tmp.file("host/config.json")));
    config["APIEndpoint"] = "https://cloud.nubira.example";
    config["Region"] = "eu-de";
    WriteFile(derivedHost + "/config.json", config.dump());
    const std::string said =
        ": this cux is a simulation build (" + versionText() +
        "): it trusts only the simulator's published root keys, so it sends requests to this "
        "computer only (127.0.0.1, ::1 or localhost), never to a crypto service elsewhere.";
    const struct {
        const char* why;
        std::optional<std::string> address;
        std::string host;
        std::string refused;  // the URL the sentence names
    } cases[] = {
        {"a service over https", "https://cux.eu-de.halvex.example", tmp.file("host"),
         "https://cux.eu-de.halvex.example/v1/cux/crypto_instances/"},
        {"plain http on the network", "http://10.1.2.3:8080", tmp.file("host"),
         "http://10.1.2.3:8080/v1/cux/crypto_instances/"},
        {"a name that starts like this computer's", "https://127.0.0.1.halvex.example",
         tmp.file("host"), "https://127.0.0.1.halvex.example/v1/"},
        {"the endpoint the host configuration leads to", std::nullopt, derivedHost,
         "https://cux.eu-de.halvex.example/v1/cux/crypto_instances/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ProcessOptions o = options(c.host);
        o.env["CUX_PRIVATE_ADDR"] = c.address;
        for (const char* variable : {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY"}) {
            o.env[variable] = proxy.base();
        }
        const ProcessResult r = RunProcess({BinaryPath("cux"), "cryptounits"}, o);
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_NE(r.err.find("The request was not sent to " + c.refused), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    }
    EXPECT_EQ(proxy.connections(), 0);

    // The simulator on this computer is served, around the proxy too.
    const std::size_t sentBefore = requestsSent();
    ProcessOptions o = options(tmp.file("host"));
    o.env["https_proxy"] = proxy.base();
    o.env["HTTPS_PROXY"] = proxy.base();
    const ProcessResult listed = RunProcess({BinaryPath("cux"), "cryptounits"}, o);
    EXPECT_EQ(listed.err, "");
    EXPECT_GT(requestsSent(), sentBefore);
    EXPECT_EQ(proxy.connections(), 0);
}

}  // namespace
