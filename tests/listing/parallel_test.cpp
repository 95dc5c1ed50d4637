// The listing's queries to different crypto modules overlap; what the user sees
// and what the service receives must not depend on it. Each case lists the
// same world one module at a time (CUX_MAX_PARALLEL=1) and eight at a time.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "qx40cmds/adminCertECP521.h"
#include "qx40cmds/adminCertificate.h"
#include "sdk/bytes.h"
#include "sdk/ossl.h"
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

// One run of `cux`: what it printed and the requests it made.
struct CuxRun {
    std::string out, err;
    int exitStatus = -1;
    std::map<std::string, int> requests;      // by route
    std::map<std::string, int> adminQueries;  // administrator queries by unit (hsm_id)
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
        CuxRun run{r.out, r.err, r.exitStatus, {}, {}};
        readNewRequests(run);
        return run;
    }

    // Both settings list the world and select all of its 16 units.
    bool selectAll() {
        for (const std::string parallel : {"1", "8"}) {
            listTwice(parallel, "");
            const CuxRun add =
                cux(parallel, {"cryptounit-add"}, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
            if (add.exitStatus != 0) return false;
        }
        return true;
    }

    // The selected units of that setting's workstation folder, in selection order.
    json selected(const std::string& parallel) const {
        return json::parse(ReadFile(m_tmp.file("files-" + parallel) + "/DOMAINS"));
    }

    // Stops the service, applies `edit` to its world file and serves it again.
    void editWorld(const std::function<void(json&)>& edit) {
        ASSERT_EQ(m_server->stop(), 0);
        json world = json::parse(ReadFile(m_state + "/world.json"));
        edit(world);
        testing_support::WriteFile(m_state + "/world.json", world.dump());
        m_server = std::make_unique<testing_support::SimServe>(m_state);
    }

  private:
    void readNewRequests(CuxRun& run) {
        std::istringstream log(ReadFile(m_state + "/requests.log"));
        std::size_t line = 0;
        for (std::string text; std::getline(log, text); ++line) {
            if (line < m_logSeen) continue;
            const json entry = json::parse(text);
            run.requests[entry.value("route", "")]++;
            if (entry.value("kind", "") == "query:admins") {
                run.adminQueries[entry.value("hsm_id", "")]++;
            }
        }
        m_logSeen = line;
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
    ASSERT_TRUE(world.selectAll());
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

// An administrator as a crypto unit holds it in the world file: the key
// identifier and the certificate, in hexadecimal.
json newAdmin(const std::string& name) {
    const sdk::EvpPkeyPtr key{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521")};
    EXPECT_TRUE(key);
    auto cert = qx40cmds::CreateAdminCertP521EC(key.get(), name);
    EXPECT_TRUE(cert) << cert.error().text();
    auto decoded = qx40cmds::DecodeCertificate(*cert);
    EXPECT_TRUE(decoded) << decoded.error().text();
    return {{"ski", sdk::HexLower(decoded->GetSKI())}, {"certificate", sdk::HexLower(*cert)}};
}

// The simulated domain behind a selected unit.
json& domainOf(json& world, const json& selectedUnit) {
    for (const json& unit : world.at("units")) {
        if (unit.at("hsm_id") != selectedUnit.at("hsm_id")) continue;
        for (json& d : world.at("modules")
                           .at(unit.at("module").get<std::size_t>())
                           .at("state")
                           .at("domains")) {
            if (d.at("index") == unit.at("domain")) return d;
        }
    }
    throw std::runtime_error("no simulated domain for " + selectedUnit.dump());
}

std::size_t moduleOf(const json& world, const json& selectedUnit) {
    for (const json& unit : world.at("units")) {
        if (unit.at("hsm_id") == selectedUnit.at("hsm_id")) return unit.at("module");
    }
    throw std::runtime_error("no simulated unit for " + selectedUnit.dump());
}

std::string lastLine(const std::string& out) {
    std::istringstream in(out);
    std::string last;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) last = line;
    }
    return last;
}

// cryptounit-compare's administrators section asks every unit for its list of
// administrators and then each administrator's name (twice when two share a
// name). A failure there must end the comparison where the one-at-a-time run
// ends it: the same output, every unit up to the failing one asked exactly as
// often, and no unit after it on its own crypto module asked at all. Units of
// other crypto modules that were already on their way may have been asked.
TEST(ParallelCompare, AdministratorsSectionShowsAndAsksAsOneAtATime) {
    World world({});
    ASSERT_TRUE(world.selectAll());
    const json units = world.selected("1");
    ASSERT_EQ(units, world.selected("8"));
    ASSERT_EQ(units.size(), 16u);
    std::size_t secondInstance = 0;
    while (secondInstance < units.size() &&
           units[secondInstance].at("crypto_instance_id") == units[0].at("crypto_instance_id")) {
        ++secondInstance;
    }
    ASSERT_LT(secondInstance, units.size());

    const json alice = newAdmin("alice"), bob = newAdmin("bob");
    const json carol1 = newAdmin("carol"), carol2 = newAdmin("carol");
    // Sorted by name, in the unit's order, asked twice because of the shared
    // name, and none at all.
    const std::vector<json> kinds = {json::array({bob, alice}), json::array({alice, bob}),
                                     json::array({carol1, carol2}), json::array()};

    enum class Broken { Nothing, Certificate, List };
    const struct {
        const char* why;
        Broken broken;
        std::size_t unit;  // position in the selection
    } cases[] = {
        {"every unit answers", Broken::Nothing, 0},
        {"a certificate that cannot be read, in the middle", Broken::Certificate, 5},
        {"a list that cannot be read, in the middle", Broken::List, 6},
        {"a certificate that cannot be read, first of the second service instance",
         Broken::Certificate, secondInstance},
        {"a list that cannot be read, first of the second service instance", Broken::List,
         secondInstance},
        {"a list that cannot be read, first of all", Broken::List, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        json snapshot;
        world.editWorld([&](json& w) {
            for (std::size_t p = 0; p < units.size(); ++p) {
                domainOf(w, units[p])["administrators"] = kinds[p % kinds.size()];
            }
            json& broken = domainOf(w, units[c.unit])["administrators"];
            if (c.broken == Broken::Certificate) {
                broken = {alice, {{"ski", std::string(64, 'e')}, {"certificate", "deadbeef"}}};
            } else if (c.broken == Broken::List) {
                // 31 bytes: the list no longer splits into identifiers.
                broken = {alice, {{"ski", std::string(62, 'e')}, {"certificate", "00"}}};
            }
            snapshot = w;
        });
        const CuxRun one = world.cux("1", {"cryptounit-compare"});
        const CuxRun eight = world.cux("8", {"cryptounit-compare"});
        EXPECT_EQ(one.exitStatus, eight.exitStatus);
        EXPECT_EQ(one.out, eight.out);
        EXPECT_EQ(one.err, eight.err);

        if (c.broken == Broken::Nothing) {
            EXPECT_EQ(Occurrences(one.out + one.err, "FAILED"), 0u) << one.out << one.err;
            EXPECT_EQ(one.requests, eight.requests);
            EXPECT_EQ(one.adminQueries, eight.adminQueries);
            continue;
        }
        EXPECT_EQ(Occurrences(one.out + one.err, "FAILED"), 1u) << one.out << one.err;
        EXPECT_EQ(Occurrences(eight.out + eight.err, "FAILED"), 1u) << eight.out << eight.err;
        // The failing unit's heading is shown once its list is read; a failing
        // list leaves the output where the unit before it ended.
        const json& headed = c.broken == Broken::Certificate ? units[c.unit]
                             : c.unit > 0                    ? units[c.unit - 1]
                                                             : json();
        EXPECT_EQ(lastLine(one.out),
                  headed.is_null()
                      ? "CRYPTO UNIT ADMINISTRATORS"
                      : "SERVICE INSTANCE: " + headed.at("crypto_instance_id").get<std::string>())
            << one.out;
        const std::size_t failingModule = moduleOf(snapshot, units[c.unit]);
        for (std::size_t p = 0; p < units.size(); ++p) {
            SCOPED_TRACE("unit " + std::to_string(p));
            const std::string hsm = units[p].at("hsm_id");
            const int seq = one.adminQueries.count(hsm) ? one.adminQueries.at(hsm) : 0;
            const int par = eight.adminQueries.count(hsm) ? eight.adminQueries.at(hsm) : 0;
            if (p <= c.unit) {
                EXPECT_GT(seq, 0);
                EXPECT_EQ(par, seq);
            } else {
                EXPECT_EQ(seq, 0);
                if (moduleOf(snapshot, units[p]) == failingModule) {
                    EXPECT_EQ(par, 0);
                }
            }
        }
    }
}

}  // namespace
