// cux-sim as a program: init, hostconfig, fault, dump, and serve as a process
// that announces itself, stops on a signal and comes back with the same world.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cux_version.h"
#include "lib/server.h"
#include "lib/world.h"
#include "support/simserve.h"
#include "support/testing.h"

namespace {

using nlohmann::json;
using testing_support::BinaryPath;
using testing_support::Contains;
using testing_support::ProcessOptions;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::SimServe;
using testing_support::SourcePath;
using testing_support::TempDir;

std::string simBin() {
    return BinaryPath("cux-sim");
}

// The middle piece of a token, decoded.
json claims(const std::string& token) {
    // The piece lies between the first and the second dot. A "Bearer " in front of the token does
    // no harm, because it comes before the first dot.
    const std::size_t a = token.find('.'), b = token.find('.', a + 1);
    std::string piece = token.substr(a + 1, b - a - 1);
    // Tokens use base64url without padding, so a '=' here would mean a wrongly encoded token.
    EXPECT_EQ(piece.find('='), std::string::npos);
    // EVP_DecodeBlock knows only the standard alphabet and whole groups of four, so '-' and '_'
    // are translated and the padding is put back before decoding.
    for (char& c : piece) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (piece.size() % 4 != 0) piece += '=';
    std::string out(piece.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(piece.data()),
                                  static_cast<int>(piece.size()));
    // EVP_DecodeBlock counts padding as zero bytes: a piece of 10 characters is padded to 12 and
    // gives 9 bytes, of which 7 are real. The loop below drops those zeros, and JSON text does not
    // end in a zero byte, so nothing real is lost. A failed decoding leaves an empty string, on
    // which json::parse throws.
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return json::parse(out);
}

// Trusts the certificate authority that the running server wrote, so requests go through normal
// TLS verification. A client belongs to one server run; the tests make a new one for each request.
std::unique_ptr<httplib::Client> client(const SimServe& serve) {
    auto c = std::make_unique<httplib::Client>(serve.address());
    c->set_ca_cert_path(serve.caFile().c_str());
    return c;
}

TEST(SimProgram, InitWritesAWorldAndAHostConfigurationThatMatchesIt) {
    TempDir tmp;
    const std::string state = tmp.file("state");
    // One instance with 3 modules of 2 units each gives the 6 units that the dump must list below.
    auto init = RunProcess({simBin(), "init", "--state", state, "--instances", "1", "--modules",
                            "3", "--units-per-module", "2", "--format", "1", "--chain-length", "2",
                            "--email", "ops@sim.example"});
    ASSERT_EQ(init.exitStatus, 0) << init.err;
    // A second init would throw the world away: refused without --force.
    EXPECT_NE(RunProcess({simBin(), "init", "--state", state}).exitStatus, 0);

    auto cfg = RunProcess({simBin(), "hostconfig", "--state", state, "--out", tmp.file("host")});
    ASSERT_EQ(cfg.exitStatus, 0) << cfg.err;
    const json config = json::parse(ReadFile(tmp.file("host/config.json")));
    // Reads the world from disk through the library, so the host configuration is compared with
    // what init stored and not with its printed output.
    auto world = sim::LoadWorld(state);
    ASSERT_TRUE(world);
    EXPECT_EQ(config["IAMToken"], world->token);
    EXPECT_TRUE(world->token.starts_with("Bearer "));
    EXPECT_EQ(claims(world->token)["email"], "ops@sim.example");
    EXPECT_EQ(config["ResourceGroup"]["GUID"], world->groups[0].guid);
    EXPECT_EQ(config["SDKVersion"], "0.3.0");
    EXPECT_FALSE(config["Region"].get<std::string>().empty());
    // The file holds the access token, so only its owner may read and write it. The mask leaves
    // just the permission bits for the comparison.
    EXPECT_EQ(std::filesystem::status(tmp.file("host/config.json")).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    auto dump = RunProcess({simBin(), "dump", "--state", state});
    ASSERT_EQ(dump.exitStatus, 0) << dump.err;
    const json d = json::parse(dump.out);
    ASSERT_EQ(d["units"].size(), 6u);
    EXPECT_EQ(d["units"][0]["oa_format"], 1);
    EXPECT_EQ(d["units"][0]["chain_length"], 2);
    // Units are listed module by module: 0 and 1 share a module and its serial number, while 2
    // belongs to the next one.
    EXPECT_EQ(d["units"][0]["serial_number"], d["units"][1]["serial_number"]);
    EXPECT_NE(d["units"][0]["serial_number"], d["units"][2]["serial_number"]);

    // Without a running server the fault command edits the world file.
    const std::string hsm = d["units"][4]["hsm_id"];
    auto f = RunProcess({simBin(), "fault", "--state", state, "--kind", "http-status", "--status",
                         "403", "--body", "forbidden", "--hsm", hsm, "--once"});
    ASSERT_EQ(f.exitStatus, 0) << f.err;
    // This and the next three commands must be refused: an unknown kind, a request filter without
    // its "command:" form, a request filter on the hsms route, and a unit that does not exist.
    EXPECT_NE(RunProcess({simBin(), "fault", "--state", state, "--kind", "nonsense"}).exitStatus,
              0);
    // A fault may wait for one kind of HTP request; the kind is checked.
    EXPECT_NE(RunProcess({simBin(), "fault", "--state", state, "--kind", "empty-body", "--request",
                          "import"})
                  .exitStatus,
              0);
    EXPECT_NE(RunProcess({simBin(), "fault", "--state", state, "--kind", "empty-body", "--route",
                          "hsms", "--request", "command:import"})
                  .exitStatus,
              0);
    EXPECT_NE(RunProcess({simBin(), "fault", "--state", state, "--kind", "http-status", "--hsm",
                          "no-such-unit", "--status", "500"})
                  .exitStatus,
              0);
    // The commands ran as separate processes and changed the file, so the world loaded earlier is
    // out of date.
    world = sim::LoadWorld(state);
    ASSERT_TRUE(world);
    // Exactly one fault shows that the accepted command was stored and that none of the refused
    // ones left anything behind.
    ASSERT_EQ(world->faults.size(), 1u);
    EXPECT_EQ(world->faults[0].httpStatus, 403);
    EXPECT_TRUE(world->faults[0].once);
}

TEST(SimProgram, ServeAnnouncesItselfAndKeepsItsWorldAcrossRestarts) {
    TempDir tmp;
    const std::string state = tmp.file("state");
    ASSERT_EQ(RunProcess({simBin(), "init", "--state", state, "--modules", "1"}).exitStatus, 0);
    auto world = sim::LoadWorld(state);
    ASSERT_TRUE(world);
    // The stored token already begins with "Bearer ", so it is the complete header value.
    const httplib::Headers auth = {{"Authorization", world->token}};
    const std::string hsm = world->units[0].hsmId;
    const std::string listPath = "/v1/cux/crypto_instances/" + world->groups[0].guid;
    {
        // The server lives until the end of this block, so the one started further down never
        // shares the state folder with it.
        SimServe serve(state);
        const std::string out = serve.output();
        const std::string address = ReadFile(sim::AddressPath(state));
        EXPECT_TRUE(address.starts_with("https://127.0.0.1:"));
        // The printed lines have to name the same address as the address file, because a shell
        // takes its settings from them.
        EXPECT_NE(out.find("export CUX_PRIVATE_ADDR=" + address + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("export SSL_CERT_FILE=" + state + "/ca.pem\n"), std::string::npos);

        auto r = client(serve)->Get(listPath.c_str(), auth);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(json::parse(r->body)["instances"][0]["crypto_instance_id"],
                  world->groups[0].instances[0]);

        // While it runs, the fault command goes through its control interface.
        auto f = RunProcess({simBin(), "fault", "--state", state, "--kind", "http-status",
                             "--route", "instances", "--status", "500", "--body", "down"});
        ASSERT_EQ(f.exitStatus, 0) << f.err;
        r = client(serve)->Get(listPath.c_str(), auth);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 500);
        EXPECT_EQ(r->body, "down");
        // Stopping has to end the process normally with status 0, not just make it disappear.
        EXPECT_EQ(serve.stop(), 0);
    }
    // An orderly stop takes the port file away with the server.
    EXPECT_FALSE(std::filesystem::exists(sim::PortPath(state)));
    {
        SimServe serve(state);
        auto r = client(serve)->Get(listPath.c_str(), auth);
        ASSERT_TRUE(r);
        // The fault was given to the running server and not written to the file by the command, so
        // seeing it again proves that the server saved it.
        EXPECT_EQ(r->status, 500) << "the fault was set until cleared";
        auto c = RunProcess({simBin(), "fault", "--state", state, "--clear"});
        ASSERT_EQ(c.exitStatus, 0) << c.err;
        r = client(serve)->Get(listPath.c_str(), auth);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
    // Every request is in the log, across both runs.
    const std::string log = ReadFile(sim::RequestLogPath(state));
    // Three lines from each run: a list request, the fault command's request and another list
    // request.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 6);
}

// Whatever a command does not take is refused with the usage and status 2,
// before anything is done.
TEST(SimProgram, RefusesWhatItDoesNotKnowWithItsUsage) {
    TempDir tmp;
    const std::string state = tmp.file("state");
    // Most of these name a valid command and go wrong in one argument only, so the refusal comes
    // from the argument check. The "init" cases matter most, since that command would otherwise
    // create the state folder.
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"no command", {}},
        {"unknown command", {"launch", "--state", state}},
        {"unknown option", {"serve", "--state", state, "--speed", "50"}},
        {"another command's option", {"serve", "--state", state, "--modules", "2"}},
        {"misspelt option", {"init", "--state", state, "--module", "2"}},
        {"latency outside serve and up", {"init", "--state", state, "--latency", "50"}},
        {"stray argument", {"init", "--state", state, "extra"}},
        {"option without its value", {"init", "--state"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {simBin()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = RunProcess(argv);
        EXPECT_EQ(r.exitStatus, 2);
        EXPECT_NE(r.err.find("usage:\n  cux-sim init --state DIR"), std::string::npos) << r.err;
        // Checked after each case, so a command that starts its work before it has read all its
        // arguments is caught at once.
        EXPECT_FALSE(std::filesystem::exists(state));
    }
    const auto help = RunProcess({simBin(), "--help"});
    // Help that was asked for goes to standard output with status 0; the refusals above use
    // standard error and status 2.
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("[--latency MS]"), std::string::npos) << help.out;
}

// Each command explains itself, from its own lines of the usage, without
// doing anything; the version is the project's.
TEST(SimProgram, ExplainsEachCommandWithoutRunningIt) {
    TempDir tmp;
    const std::string state = tmp.file("state");
    const auto usage = RunProcess({simBin(), "--help"});
    ASSERT_EQ(usage.exitStatus, 0);
    std::vector<std::string> commands;
    // A usage line starts with two spaces, the program name and a lower-case command word. Other
    // lines of the help text do not match and are passed over.
    const std::regex commandLine("^  cux-sim ([a-z]+) ");
    std::istringstream lines(usage.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // A command may have several usage lines. It is noted at the first one only, which keeps
        // the order of the usage text for the comparison below.
        if (std::regex_search(line, m, commandLine) &&
            std::find(commands.begin(), commands.end(), m[1]) == commands.end()) {
            commands.push_back(m[1]);
        }
    }
    ASSERT_EQ(commands,
              (std::vector<std::string>{"init", "serve", "up", "hostconfig", "fault", "dump"}));
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const auto help = RunProcess({simBin(), "help", command});
        EXPECT_EQ(help.exitStatus, 0) << help.err;
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means that the help begins with this text.
        EXPECT_EQ(help.out.rfind("usage:\n  cux-sim " + command + " --state DIR", 0), 0u)
            << help.out;
        // Only its own usage lines, and a paragraph on what it does.
        for (const std::string& other : commands) {
            if (other != command) {
                // The space after the name makes the match cover a whole command word.
                EXPECT_FALSE(Contains(help.out, "  cux-sim " + other + " ")) << help.out;
            }
        }
        EXPECT_TRUE(Contains(help.out, "\n\n")) << help.out;
        for (const char* flag : {"--help", "-h"}) {
            // The flag comes after otherwise valid arguments, where "init" or "serve" would have
            // something to do. It has to win over the command and print the same text as "help"
            // with the command's name.
            const auto asked = RunProcess({simBin(), command, "--state", state, flag});
            EXPECT_EQ(asked.exitStatus, 0) << asked.err;
            EXPECT_EQ(asked.out, help.out);
        }
    }
    // Looked at after all the commands, so none of them touched the state folder while explaining
    // itself.
    EXPECT_FALSE(std::filesystem::exists(state));
    // The notes at the end of the usage that belong to a command come with it.
    const auto fault = RunProcess({simBin(), "fault", "--help"});
    EXPECT_TRUE(Contains(fault.out, "\nfault kinds: http-status ")) << fault.out;
    EXPECT_TRUE(Contains(fault.out, "\nchain faults: ")) << fault.out;
    EXPECT_TRUE(Contains(RunProcess({simBin(), "help", "up"}).out, "\n--latency MS "));

    const auto unknown = RunProcess({simBin(), "help", "launch"});
    EXPECT_EQ(unknown.exitStatus, 2);
    EXPECT_TRUE(Contains(unknown.err, "unknown command launch")) << unknown.err;

    const auto version = RunProcess({simBin(), "--version"});
    EXPECT_EQ(version.exitStatus, 0);
    // Compared as a whole, so the output is this one line and nothing else. The numbers come from
    // the generated version header.
    EXPECT_EQ(version.out, "cux-sim " + std::to_string(cux_generated::kVersionMajor) + "." +
                               std::to_string(cux_generated::kVersionMinor) + "." +
                               std::to_string(cux_generated::kVersionPatch) + "\n");
}

// `up` prints the lines a shell needs and its env file holds exactly those; a
// shell that only sources the file lists the crypto units and selects some,
// through the host stand-in, without any other setting.
TEST(SimProgram, UpsEnvFileIsAllAShellNeedsToRehearse) {
    TempDir tmp;
    const std::string state = tmp.file("state");
    std::string env;
    {
        SimServe up(state, {"--modules", "2", "--units-per-module", "2"}, "up");
        env = ReadFile(state + "/env");
        // The contents of the env file have to stand directly before the ready line, so what is
        // printed and what is stored cannot drift apart.
        EXPECT_TRUE(Contains(up.output(), env + "cux-sim: ready on ")) << up.output() << env;
        for (const char* name : {"CUX_PRIVATE_ADDR", "SSL_CERT_FILE", "NUBIRA_CONFIG_HOME",
                                 "CUXTOOLFILES", "CUX_BIN"}) {
            EXPECT_TRUE(up.env().contains(name)) << name << "\n" << env;
        }
        EXPECT_EQ(up.env().at("CUX_BIN"), BinaryPath("cux"));
        // No mask is applied here: the permissions must be exactly 0700.
        EXPECT_EQ(std::filesystem::status(up.env().at("CUXTOOLFILES")).permissions(),
                  std::filesystem::perms::owner_all);

        ProcessOptions o;
        // HOME points to an empty folder and the variables below are taken out of the environment,
        // so settings of the person running the tests cannot replace one that is missing from the
        // env file.
        o.env = {{"HOME", tmp.file("empty-home")}};
        for (const char* name : {"CUX_PRIVATE_ADDR", "SSL_CERT_FILE", "SSL_CERT_DIR",
                                 "NUBIRA_CONFIG_HOME", "NUBIRA_HOME", "VASTEL_HOME", "CUXTOOLFILES",
                                 "CUX_BIN", "NUBIRA_COLOR", "VASTEL_COLOR"}) {
            // An empty optional removes the variable for the child process, which is not the same
            // as setting it to an empty text.
            o.env[name] = std::nullopt;
        }
        std::filesystem::create_directories(tmp.file("empty-home"));
        const std::string nubira = SourcePath("tools/nubira");
        const auto r = RunProcess({"/bin/sh", "-c",
                                   ". \"$1\" && \"$2\" cux cryptounits && "
                                   "printf '1 3\\n' | \"$2\" cux cryptounit-add",
                                   "sh", state + "/env", nubira},
                                  o);
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        // Two verified chains in the output of both commands together, although there are four
        // units.
        EXPECT_EQ(testing_support::Occurrences(
                      r.out, "Successfully verified the OA certificate chain for "),
                  2u)
            << r.out;
        EXPECT_TRUE(Contains(r.out, "OK\n")) << r.out;
        const json domains = json::parse(ReadFile(up.env().at("CUXTOOLFILES") + "/DOMAINS"));
        ASSERT_EQ(domains.size(), 4u);
        for (std::size_t i = 0; i < domains.size(); ++i) {
            // The answer "1 3" counts from 1 and the list from 0, so the selected entries are 0
            // and 2, and the other two must stay unselected.
            EXPECT_EQ(domains[i]["selected"], i == 0 || i == 2) << i;
        }
        EXPECT_EQ(up.stop(), 0);
    }
    // A second `up` on the same state keeps the world and the workstation folder.
    SimServe again(state, {}, "up");
    EXPECT_TRUE(std::filesystem::exists(again.env().at("CUXTOOLFILES") + "/DOMAINS"));
    EXPECT_EQ(again.env().at("NUBIRA_CONFIG_HOME"), state + "/host");
}

// --latency holds every answer back, but not one behind another: two requests
// at once take the latency once, not twice.
TEST(SimProgram, LatencyDelaysEachAnswerWithoutQueueingThem) {
    using std::chrono::milliseconds;
    TempDir tmp;
    const std::string state = tmp.file("state");
    ASSERT_EQ(RunProcess({simBin(), "init", "--state", state, "--modules", "1"}).exitStatus, 0);
    auto world = sim::LoadWorld(state);
    ASSERT_TRUE(world);
    const httplib::Headers auth = {{"Authorization", world->token}};
    const std::string listPath = "/v1/cux/crypto_instances/" + world->groups[0].guid;
    // Long enough that the ordinary cost of two requests is small next to the gap between one
    // latency and two.
    const milliseconds latency(1500);
    SimServe serve(state, {"--latency", std::to_string(latency.count())});

    // A steady clock, because a change of the system time during the wait would falsify the
    // measurement.
    const auto start = std::chrono::steady_clock::now();
    int otherStatus = 0;
    // The thread only records the status, and 0 stands for no answer. The value is read after the
    // join, so the two threads never use it at the same time.
    std::thread other([&] {
        if (auto r = client(serve)->Get(listPath.c_str(), auth)) otherStatus = r->status;
    });
    auto r = client(serve)->Get(listPath.c_str(), auth);
    // Has to come before the ASSERT below: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole program.
    other.join();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(otherStatus, 200);
    EXPECT_GE(took, latency);
    // Answers held back one after the other would need at least 2 * 1500 = 3000 ms, while
    // overlapping ones finish soon after 1500 ms.
    EXPECT_LT(took, 2 * latency);
}

}  // namespace
