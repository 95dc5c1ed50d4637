// The listing's queries to different crypto modules overlap; what the user sees
// and what the service receives must not depend on it. Each case lists the
// same world one module at a time (CUX_MAX_PARALLEL=1) and eight at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/simserve.h"
#include "support/testing.h"

namespace {

using nlohmann::json;
using testing_support::BinaryPath;
using testing_support::Occurrences;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;

// A fault injected through one unit of a world of 2 instances x 4 modules x 2
// units; the world lists units 2k and 2k+1 on module k.
struct Fault {
    std::vector<std::string> args;  // `cux-sim fault` options; HSM stands for the unit's id
    std::size_t unit;               // index into the world's unit list
};

struct Case {
    const char* name;
    std::vector<Fault> faults;
    std::string input;  // what the user types over both listings
    bool firstSucceeds;
    std::size_t prompts;  // "Press enter to continue..." in each listing
};

// One run of `cux cryptounits`: what it printed and the requests it made.
struct CuxRun {
    std::string out, err;
    int exitStatus = -1;
    std::map<std::string, int> requests;  // by route
};

class World {
  public:
    explicit World(const std::vector<Fault>& faults) {
        m_state = m_tmp.file("state");
        auto init = RunProcess({BinaryPath("cux-sim"), "init", "--state", m_state, "--instances",
                                "2", "--modules", "4", "--units-per-module", "2"});
        EXPECT_EQ(init.exitStatus, 0) << init.err;
        auto cfg = RunProcess(
            {BinaryPath("cux-sim"), "hostconfig", "--state", m_state, "--out", m_tmp.file("host")});
        EXPECT_EQ(cfg.exitStatus, 0) << cfg.err;
        const json world = json::parse(ReadFile(m_state + "/world.json"));
        std::vector<std::string> hsms;
        for (const json& unit : world.at("units")) hsms.push_back(unit.at("hsm_id"));
        for (const Fault& f : faults) {
            std::vector<std::string> argv = {BinaryPath("cux-sim"), "fault", "--state", m_state};
            for (const std::string& a : f.args) argv.push_back(a == "HSM" ? hsms.at(f.unit) : a);
            auto r = RunProcess(argv);
            EXPECT_EQ(r.exitStatus, 0) << r.err;
        }
        m_server = std::make_unique<testing_support::SimServe>(m_state);
    }

    // A listing from an empty workstation folder of its own, then a second one.
    std::vector<CuxRun> listTwice(const std::string& parallel, const std::string& input) {
        std::filesystem::create_directories(m_tmp.file("files-" + parallel));
        return {cux(parallel, {"cryptounits"}, input), cux(parallel, {"cryptounits"}, input)};
    }

    // One command in the workstation folder of that setting.
    CuxRun cux(const std::string& parallel, const std::vector<std::string>& args,
               const std::string& input = "") {
        testing_support::ProcessOptions o;
        o.input = input;
        o.env = {{"HOME", m_tmp.path()},
                 {"CUXTOOLFILES", m_tmp.file("files-" + parallel)},
                 {"NUBIRA_CONFIG_HOME", m_tmp.file("host")},
                 {"NUBIRA_HOME", std::nullopt},
                 {"NUBIRA_COLOR", "false"},
                 {"CUX_MAX_PARALLEL", parallel}};
        for (const auto& [k, v] : m_server->env()) o.env[k] = v;
        std::vector<std::string> argv = {BinaryPath("cux")};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = RunProcess(argv, o);
        return {r.out, r.err, r.exitStatus, newRequests()};
    }

  private:
    std::map<std::string, int> newRequests() {
        std::map<std::string, int> byRoute;
        std::istringstream log(ReadFile(m_state + "/requests.log"));
        std::size_t line = 0;
        for (std::string text; std::getline(log, text); ++line) {
            if (line < m_logSeen) continue;
            byRoute[json::parse(text).value("route", "")]++;
        }
        m_logSeen = line;
        return byRoute;
    }

    TempDir m_tmp;
    std::string m_state;
    std::unique_ptr<testing_support::SimServe> m_server;
    std::size_t m_logSeen = 0;
};

TEST(ParallelListing, PrintsAndAsksExactlyAsOneAtATime) {
    const std::vector<Case> cases = {
        {"a clean world", {}, "", true, 0},
        {"two serial mismatches and a chain that does not verify",
         {{{"--kind", "serial-mismatch", "--hsm", "HSM", "--serial", "99999999"}, 3},
          {{"--kind", "serial-mismatch", "--hsm", "HSM", "--serial", "88888888"}, 12},
          {{"--kind", "chain", "--chain-fault", "bad-signature", "--hsm", "HSM"}, 8}},
         "\n\n\n\n",
         true,
         2},
        {"a module whose query fails ends the listing at that module",
         {{{"--kind", "module-codes", "--hsm", "HSM", "--return", "3", "--reason", "2"}, 10}},
         "",
         false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world(c.faults);
        const auto one = world.listTwice("1", c.input);
        const auto eight = world.listTwice("8", c.input);
        for (std::size_t i = 0; i < one.size(); ++i) {
            SCOPED_TRACE(i == 0 ? "first listing" : "second listing");
            EXPECT_EQ(one[i].exitStatus, eight[i].exitStatus);
            EXPECT_EQ(one[i].out, eight[i].out);
            EXPECT_EQ(one[i].err, eight[i].err);
            // A failure may end the work with other queries already on their way.
            if (c.firstSucceeds) {
                EXPECT_EQ(one[i].requests, eight[i].requests);
            }
            EXPECT_EQ(Occurrences(one[i].out, "Press enter to continue..."), c.prompts);
        }
        EXPECT_EQ(Occurrences(one[0].out + one[0].err, "FAILED"), c.firstSucceeds ? 0u : 1u)
            << one[0].out << one[0].err;
    }
}

// The display commands query the selected units side by side across crypto
// modules and show them in selection order.
TEST(ParallelDisplays, ShowExactlyWhatOneAtATimeShows) {
    World world({});
    const std::string all = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n";
    for (const std::string parallel : {"1", "8"}) {
        world.listTwice(parallel, "");
        ASSERT_EQ(world.cux(parallel, {"cryptounit-add"}, all).exitStatus, 0);
    }
    for (const char* command :
         {"cryptounit-admins", "cryptounit-thrhlds", "cryptounit-mk", "cryptounit-compare"}) {
        SCOPED_TRACE(command);
        const CuxRun one = world.cux("1", {command});
        const CuxRun eight = world.cux("8", {command});
        EXPECT_EQ(one.exitStatus, eight.exitStatus);
        EXPECT_EQ(one.out, eight.out);
        EXPECT_EQ(one.err, eight.err);
        EXPECT_EQ(one.requests, eight.requests);
        EXPECT_EQ(Occurrences(one.out + one.err, "FAILED"), 0u) << one.out << one.err;
        // Every one of the 16 selected units is asked at least once.
        EXPECT_GE(one.requests.count("htp") ? one.requests.at("htp") : 0, 16) << one.out;
    }
}

}  // namespace
