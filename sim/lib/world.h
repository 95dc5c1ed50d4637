// The simulated service's whole state: who may call it, its resource groups,
// service instances and crypto units, the crypto modules behind them, and the
// faults set on it. It lives in one JSON file in the state folder, rewritten
// whole (atomically) after every change, so successive cux processes and a
// restarted simulator see one consistent service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

bool HasInstance(const World& world, const std::string& instanceId);

// The units of a world by name, for a world whose groups and units no longer
// change (a served world's): it points into `world.units`, which must outlive
// it unchanged.
class UnitIndex {
  public:
    explicit UnitIndex(const World& world);
    // The unit `hsmId` that instance `instanceId` lists; null when it lists none.
    const Unit* Find(const std::string& instanceId, const std::string& hsmId) const;
    // The first unit named `hsmId` in the world's list, whatever its instance.
    const Unit* ById(const std::string& hsmId) const;
    bool HasInstance(const std::string& instanceId) const;
    // The units an instance lists, in listing order; none for an unknown one.
    const std::vector<const Unit*>& OfInstance(const std::string& instanceId) const;
    // The units on crypto module `module` (an index into World::modules).
    const std::vector<const Unit*>& OfModule(std::size_t module) const;

  private:
    struct Instance {
        std::vector<const Unit*> listed;
        std::unordered_map<std::string, const Unit*> byHsm;
    };
    std::unordered_map<std::string, Instance> m_instances;
    std::unordered_map<std::string, const Unit*> m_byHsm;
    std::vector<std::vector<const Unit*>> m_byModule;
    std::vector<const Unit*> m_none;
};

nlohmann::json WorldToJson(const World& world);
sdk::Result<World> WorldFromJson(const nlohmann::json& json);

// The world file's text (WorldToJson(world).dump(), byte for byte) in pieces:
// the members a served world never changes, and each module's record and the
// fault list on their own, so that a change makes only its own piece again.
struct WorldTextPieces {
    std::string beforeFaults;  // from the opening brace to "faults":
    std::string faults;        // the fault list
    std::string beforeModules;
    std::vector<std::string> modules;  // one record each, in order
    std::string afterModules;          // to the closing brace
};
WorldTextPieces WorldPieces(const World& world);
std::string ModuleRecordText(const SitedModule& module);
std::string FaultsText(const std::vector<Fault>& faults);
// The pieces joined; `modules` and `faults` may hold newer pieces than `fixed`.
std::string JoinWorldText(const WorldTextPieces& fixed, const std::string& faults,
                          const std::vector<const std::string*>& modules);
std::string WorldText(const World& world);

// The world file inside a state folder.
std::string WorldPath(const std::string& stateDir);
// What LoadWorld reads at most: a world of 100,000 crypto units on 50,000
// modules takes about 290 MiB (6 KiB a module with its chain and two domains).
inline constexpr std::size_t kMaxWorldFileBytes = std::size_t{1024} * 1024 * 1024;
sdk::Result<World> LoadWorld(const std::string& stateDir);
// Atomic: a reader sees the old world or the new one, never a mix.
sdk::Status SaveWorld(const std::string& stateDir, const World& world);

}  // namespace sim
