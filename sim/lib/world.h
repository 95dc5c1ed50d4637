// The simulated service's whole state: who may call it, its resource groups,
// service instances and crypto units, the crypto modules behind them, and the
// faults set on it. It lives in one JSON file in the state folder, rewritten
// whole (atomically) after every change, so successive cux processes and a
// restarted simulator see one consistent service.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "lib/faults.h"
#include "lib/module_state.h"
#include "sdk/result.h"

namespace sim {

struct ResourceGroup {
    std::string guid;
    std::string name;
    std::vector<std::string> instances;  // crypto_instance_id, in listing order
};

struct Unit {
    std::string hsmId;
    std::string instanceId;
    std::size_t module = 0;  // index into World::modules
    std::uint32_t domainIndex = 0;
};

// A crypto module and where it sits; the location's first three pieces.
struct SitedModule {
    std::string availZone;
    std::string hostSystem;
    ModuleState state;  // state.index is the crypto-module index
    unsigned chainLength = 0;
    unsigned oa2Root = 0;
};

struct World {
    // The Authorization value every request must carry, exactly as the host
    // configuration stores it: the token type, a blank, the token.
    std::string token;
    std::string email;
    std::string region;
    std::string accountGuid, accountName;
    std::string rootsFile;              // PEM with the root keys that signed the chains
    std::vector<ResourceGroup> groups;  // the first is the one a host config targets
    std::vector<Unit> units;            // in listing order within each instance
    std::vector<SitedModule> modules;
    std::vector<Fault> faults;
};

// "[zone].[host].[module index].[domain index]"
std::string UnitLocation(const World& world, const Unit& unit);

const Unit* FindUnit(const World& world, const std::string& instanceId, const std::string& hsmId);
bool HasInstance(const World& world, const std::string& instanceId);

nlohmann::json WorldToJson(const World& world);
sdk::Result<World> WorldFromJson(const nlohmann::json& json);

// The world file inside a state folder.
std::string WorldPath(const std::string& stateDir);
sdk::Result<World> LoadWorld(const std::string& stateDir);
// Atomic: a reader sees the old world or the new one, never a mix.
sdk::Status SaveWorld(const std::string& stateDir, const World& world);

}  // namespace sim
