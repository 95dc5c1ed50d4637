// A simulated service running in the test process on a free loopback port,
// with the plug-in's environment pointed at it.
#pragma once

#include <httplib.h>
#include <stdlib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "lib/server.h"
#include "lib/topology.h"
#include "lib/world.h"
#include "sdk/context.h"
#include "support/testing.h"

namespace simtest {

// The host's view as cux would read it after `cux-sim hostconfig`.
class SimContext : public sdk::PluginContext {
  public:
    // The token and the resource group are the values that matter here; the other answers are
    // empty or fixed. The service's address does not come from this context but from the
    // environment that RunningSim sets.
    SimContext(std::string token, std::string group) : m_token(token), m_group(group) {}
    bool IsLoggedIn() override { return true; }
    std::string IAMToken() override { return m_token; }
    std::string UserEmail() override { return ""; }
    std::string APIEndpoint() override { return ""; }
    bool HasAPIEndpoint() override { return false; }
    sdk::RegionInfo CurrentRegion() override { return {}; }
    bool HasTargetedRegion() override { return false; }
    sdk::AccountInfo CurrentAccount() override { return {}; }
    sdk::ResourceGroupInfo CurrentResourceGroup() override {
        sdk::ResourceGroupInfo g;
        g.GUID = m_group;
        g.Name = "default";
        return g;
    }
    std::string Locale() override { return ""; }

  private:
    std::string m_token, m_group;
};

class RunningSim {
  public:
    explicit RunningSim(const sim::TopologyOptions& options, bool https = true) {
        auto world =
            sim::BuildWorld(sim::TopologyFromOptions(options),
                            testing_support::SourcePath("sim/roots/simulation-only-root-keys.pem"));
        if (!world) throw std::runtime_error(world.error().text());
        if (!sim::SaveWorld(dir.path(), *world)) throw std::runtime_error("save");
        start(https);
    }
    // Serves a copy of the world file `worldFile`, as it is.
    RunningSim(const std::string& worldFile, bool https) {
        testing_support::WriteFile(sim::WorldPath(dir.path()),
                                   testing_support::ReadFile(worldFile));
        start(https);
    }
    ~RunningSim() { stop(); }

    // Without an argument this means HTTPS, even after a fixture that was made with https false.
    void start(bool https = true) {
        // Port 0 lets the system choose a free port, so the address is known only once Open has
        // returned.
        auto s = sim::Server::Open({dir.path(), 0, https});
        if (!s) throw std::runtime_error(s.error().text());
        server = std::move(*s);
        // The server has to be in place before the thread starts, since Run is called through the
        // member.
        thread = std::thread([this] { (void)server->Run(); });
        ::setenv("CUX_PRIVATE_ADDR", server->address().c_str(), 1);
        if (https) ::setenv("SSL_CERT_FILE", server->caFile().c_str(), 1);
    }
    void stop() {
        // Makes a second call harmless: a test may stop the server itself, and the destructor
        // stops it again.
        if (!server) return;
        server->Stop();
        // Run has to return before the server is destroyed. The join also matters for the thread,
        // as destroying a joinable std::thread ends the process.
        thread.join();
        server.reset();
    }

    // The world as the server last wrote it.
    sim::World world() const {
        auto w = sim::LoadWorld(dir.path());
        if (!w) throw std::runtime_error(w.error().text());
        return std::move(*w);
    }
    SimContext context() const {
        const sim::World w = world();
        // Takes the first group, so the world needs at least one.
        return SimContext(w.token, w.groups.front().guid);
    }

    std::unique_ptr<httplib::Client> client() const {
        auto c = std::make_unique<httplib::Client>(server->address());
        if (!server->caFile().empty()) c->set_ca_cert_path(server->caFile().c_str());
        return c;
    }
    httplib::Headers auth() const { return {{"Authorization", world().token}}; }

    // Sets a fault through the control interface; fails the test on refusal.
    void fault(const nlohmann::json& f) const {
        auto r = client()->Post("/control/faults", auth(), f.dump(), "application/json");
        // The result is empty when no answer came, so it is tested before the status.
        if (!r || r->status != 200) {
            throw std::runtime_error("fault refused: " + (r ? r->body : std::string("no answer")));
        }
    }
    void clearFaults() const { (void)client()->Delete("/control/faults", auth()); }

    std::vector<nlohmann::json> log() const {
        std::vector<nlohmann::json> lines;
        const std::string text = testing_support::ReadFile(sim::RequestLogPath(dir.path()));
        std::size_t start = 0;
        // Takes one JSON value per line. Text after the last newline is left out, so a line still
        // being written is not parsed.
        for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
            lines.push_back(nlohmann::json::parse(text.substr(start, nl - start)));
        }
        return lines;
    }

    // Declared first and therefore destroyed last: the folder outlives the server that uses it.
    testing_support::TempDir dir;
    std::unique_ptr<sim::Server> server;
    std::thread thread;
};

}  // namespace simtest
