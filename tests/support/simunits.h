// End-to-end fixture for the commands that work on selected crypto units: a
// cux-sim world served in the background, a host configuration and a workstation
// folder for it, signature keys made with `cux sigkey-add`, and direct edits of
// the world (administrators, thresholds, registers, control points) made while
// the service is stopped. Header only, for test folders that link cux_simlib
// and the protocol layer (cux_qx40cmds, or cuxlib).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/sigkeyfile.h"
#include "lib/module.h"
#include "lib/world.h"
#include "qx40cmds/adminCertECP521.h"
#include "qx40cmds/adminCertificate.h"
#include "sdk/secure.h"
#include "support/simserve.h"
#include "support/testing.h"

namespace testing_support {

class SimUnits : public ::testing::Test {
  protected:
    using json = nlohmann::json;

    // Every signature key of these tests shares one password, so the order in
    // which a command asks for them does not matter.
    static constexpr const char* kPassword = "Secret-9x";
    // Attribute indices of a domain.
    static constexpr std::uint32_t kSigThr = 1, kRevThr = 2, kPermissions = 3;

    void TearDown() override { server.reset(); }

    // `cux-sim init` with these shape options, then serve it.
    void StartWorld(const std::vector<std::string>& shape) {
        state = tmp.file("state");
        std::vector<std::string> init = {BinaryPath("cux-sim"), "init", "--state", state};
        init.insert(init.end(), shape.begin(), shape.end());
        auto r = RunProcess(init);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        r = RunProcess(
            {BinaryPath("cux-sim"), "hostconfig", "--state", state, "--out", tmp.file("host")});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        std::filesystem::create_directories(files());
        server = std::make_unique<SimServe>(state);
    }

    std::string files() const { return tmp.file("files"); }

    // How cux runs against this world: the workstation folder, the host
    // configuration, the service's address and roots, no colour, `input` on
    // standard input. A fixture adds its own variables (a journal, a password
    // program) before it runs cux with them.
    ProcessOptions cuxOptions(const std::string& input = "") {
        ProcessOptions o;
        o.input = input;
        o.env = {{"HOME", tmp.path()},
                 {"CUXTOOLFILES", files()},
                 {"NUBIRA_CONFIG_HOME", tmp.file("host")},
                 {"NUBIRA_HOME", std::nullopt},
                 {"NUBIRA_COLOR", "false"}};
        for (const auto& [k, v] : server->env()) o.env[k] = v;
        return o;
    }
    ProcessResult cuxWith(const std::vector<std::string>& args, const ProcessOptions& o) {
        std::vector<std::string> argv = {BinaryPath("cux")};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, o);
    }
    ProcessResult cux(const std::vector<std::string>& args, const std::string& input = "") {
        return cuxWith(args, cuxOptions(input));
    }

    // Lists the crypto units and selects these CRYPTO UNIT NUMs ("1 3").
    void ListAndSelect(const std::string& numbers) {
        auto r = cux({"cryptounits"});
        ASSERT_TRUE(r.err.empty()) << r.err;
        r = cux({"cryptounit-add"}, numbers + "\n");
        ASSERT_NE(r.out.find("OK"), std::string::npos) << r.out << r.err;
        NewRequests();
    }

    std::vector<json> Domains() { return json::parse(ReadFile(files() + "/DOMAINS")); }

    // Stops the service, applies `edit` to its world and serves it again.
    void EditWorld(const std::function<void(sim::World&)>& edit) {
        ASSERT_EQ(server->stop(), 0);
        auto world = sim::LoadWorld(state);
        ASSERT_TRUE(world) << world.error().text();
        edit(*world);
        ASSERT_TRUE(sim::SaveWorld(state, *world));
        server = std::make_unique<SimServe>(state);
    }
    sim::World World() {
        auto world = sim::LoadWorld(state);
        EXPECT_TRUE(world) << world.error().text();
        return world ? *world : sim::World{};
    }

    // The simulated domain behind a DOMAINS entry.
    static sim::DomainState& UnitState(sim::World& world, const json& entry) {
        for (const sim::Unit& u : world.units) {
            if (u.hsmId == entry["hsm_id"] && u.instanceId == entry["crypto_instance_id"]) {
                sim::DomainState* d = sim::FindDomain(world.modules[u.module].state, u.domainIndex);
                if (d != nullptr) return *d;
            }
        }
        throw std::runtime_error("no simulated domain for " + entry.dump());
    }
    static std::uint32_t Attribute(const sim::DomainState& d, std::uint32_t index) {
        for (const sim::AttributeEntry& a : d.attributes) {
            if (a.index == index) return a.value;
        }
        return 999;
    }
    static void SetAttribute(sim::DomainState& d, std::uint32_t index, std::uint32_t value) {
        for (sim::AttributeEntry& a : d.attributes) {
            if (a.index == index) {
                a.value = value;
                return;
            }
        }
        d.attributes.push_back({index, value});
    }

    // `cux sigkey-add` with this administrator name; the new key file's name.
    std::string NewSigKey(const std::string& name) {
        const auto before = SigKeyFiles();
        auto r = cux({"sigkey-add"}, name + "\n" + kPassword + "\n" + kPassword + "\n");
        EXPECT_NE(r.out.find("OK"), std::string::npos) << r.out << r.err;
        for (const std::string& f : SigKeyFiles()) {
            if (std::find(before.begin(), before.end(), f) == before.end()) return f;
        }
        ADD_FAILURE() << "sigkey-add made no key file";
        return "";
    }
    std::vector<std::string> SigKeyFiles() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(files())) {
            if (e.path().extension() == ".sigkey") out.push_back(e.path().filename().string());
        }
        return out;
    }
    // The administrator a crypto unit holds after installing this key's
    // certificate, named `name`.
    sim::Administrator AdminFor(const std::string& keyFile, const std::string& name) {
        auto key =
            common::OpenSigKeyFile(files() + "/" + keyFile, sdk::Secret::FromView(kPassword));
        EXPECT_TRUE(key) << key.error().text();
        auto cert = qx40cmds::CreateAdminCertP521EC(key->get(), name);
        EXPECT_TRUE(cert) << cert.error().text();
        auto decoded = qx40cmds::DecodeCertificate(*cert);
        EXPECT_TRUE(decoded) << decoded.error().text();
        return sim::Administrator{decoded->GetSKI(), *cert};
    }
    // Installs on these units (CRYPTO UNIT NUMs) one administrator per (key
    // file, name), in the order given.
    void InstallAdmins(const std::vector<int>& units,
                       const std::vector<std::pair<std::string, std::string>>& keysAndNames) {
        std::vector<sim::Administrator> admins;
        for (const auto& [key, name] : keysAndNames) admins.push_back(AdminFor(key, name));
        const auto entries = Domains();
        EditWorld([&](sim::World& w) {
            for (int u : units) {
                auto& d = UnitState(w, entries.at(u - 1));
                d.administrators.insert(d.administrators.end(), admins.begin(), admins.end());
            }
        });
    }
    void SetThresholds(const std::vector<int>& units, std::uint32_t sig, std::uint32_t rev) {
        const auto entries = Domains();
        EditWorld([&](sim::World& w) {
            for (int u : units) {
                SetAttribute(UnitState(w, entries.at(u - 1)), kSigThr, sig);
                SetAttribute(UnitState(w, entries.at(u - 1)), kRevThr, rev);
            }
        });
    }
    // An attribute of a unit as the simulated module holds it.
    std::uint32_t Attr(int unitNum, std::uint32_t index) {
        sim::World w = World();
        return Attribute(UnitState(w, Domains().at(unitNum - 1)), index);
    }
    // Makes these key files the current signature keys.
    void SelectKeys(const std::vector<std::string>& keyFiles) {
        json selected = json::object();
        for (const std::string& f : keyFiles) selected[f] = true;
        WriteFile(files() + "/SELECTED", selected.dump());
    }

    // Selects exactly these CRYPTO UNIT NUMs in DOMAINS.
    void Select(const std::vector<int>& nums) {
        json domains = Domains();
        for (json& d : domains) {
            const int num = d.at("domain_num").get<int>();
            d["selected"] = std::find(nums.begin(), nums.end(), num) != nums.end();
        }
        WriteFile(files() + "/DOMAINS", domains.dump());
    }
    // The HSM ID of CRYPTO UNIT NUM `num`.
    std::string Hsm(int num) { return Domains().at(num - 1).at("hsm_id").get<std::string>(); }

    // `cux-sim fault` on the running world with these arguments.
    void Fault(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {BinaryPath("cux-sim"), "fault", "--state", state};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProcessResult r = RunProcess(argv);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
    }
    void ClearFaults() { Fault({"--clear"}); }

    // Request log entries since the last call.
    std::vector<json> NewRequests() {
        std::vector<json> out;
        std::istringstream log(ReadFile(state + "/requests.log"));
        std::size_t line = 0;
        for (std::string text; std::getline(log, text); ++line) {
            if (line >= logSeen) out.push_back(json::parse(text));
        }
        logSeen = line;
        return out;
    }
    static std::vector<json> OfKind(const std::vector<json>& requests, const std::string& kind) {
        std::vector<json> out;
        for (const json& r : requests) {
            if (r.value("kind", "") == kind) out.push_back(r);
        }
        return out;
    }

    // The output's lines with table cells joined by " | ": trimmed, and every run
    // of three or more blanks (the table's column gap) made one separator.
    static std::vector<std::string> ShownLines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            std::string joined;
            std::size_t blanks = 0;
            for (char c : line) {
                if (c == ' ') {
                    ++blanks;
                    continue;
                }
                if (!joined.empty()) joined += blanks >= 3 ? " | " : std::string(blanks, ' ');
                blanks = 0;
                joined += c;
            }
            out.push_back(joined);
        }
        return out;
    }
    TempDir tmp;
    std::string state;
    std::unique_ptr<SimServe> server;
    std::size_t logSeen = 0;
};

}  // namespace testing_support
