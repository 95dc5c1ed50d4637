/*
 * Answers lookups in a World and moves the whole World to and from one JSON file. SaveWorld passes
 * it through WorldToJson, and LoadWorld parses the file and hands it to WorldFromJson. The two
 * converters must agree on member names, since the reader requires every member it looks up. Units
 * refer to modules by position, so the order of the module list carries meaning and must survive
 * the round trip.
 */
#include "lib/world.h"

#include <nlohmann/json.hpp>

#include "sdk/files.h"

namespace sim {

// Gives, for example, "[sim-zone-1].[host01].[3].[0]": zone, host, module index, domain index. The
// third part is the index from the module's state, not its position in the list. A unit whose
// module position is out of range makes at() throw.
std::string UnitLocation(const World& world, const Unit& unit) {
    const SitedModule& m = world.modules.at(unit.module);
    return "[" + m.availZone + "].[" + m.hostSystem + "].[" + std::to_string(m.state.index) +
           "].[" + std::to_string(unit.domainIndex) + "]";
}

// Both identifiers must match, so a unit asked for through another instance gives null. The
// pointer leads into world.units and is valid only until that vector changes or the world goes
// away.
const Unit* FindUnit(const World& world, const std::string& instanceId, const std::string& hsmId) {
    for (const Unit& u : world.units) {
        if (u.instanceId == instanceId && u.hsmId == hsmId) return &u;
    }
    return nullptr;
}

// Looks at the groups rather than the units, so an instance without units is found too.
bool HasInstance(const World& world, const std::string& instanceId) {
    for (const ResourceGroup& g : world.groups) {
        for (const std::string& id : g.instances) {
            if (id == instanceId) return true;
        }
    }
    return false;
}

nlohmann::json WorldToJson(const World& world) {
    nlohmann::json groups = nlohmann::json::array();
    for (const ResourceGroup& g : world.groups) {
        groups.push_back({{"guid", g.guid}, {"name", g.name}, {"instances", g.instances}});
    }
    nlohmann::json units = nlohmann::json::array();
    for (const Unit& u : world.units) {
        // "module" is the position in the "modules" list, not a serial number; reordering that
        // list would move units to other modules.
        units.push_back({{"hsm_id", u.hsmId},
                         {"instance", u.instanceId},
                         {"module", u.module},
                         {"domain", u.domainIndex}});
    }
    nlohmann::json modules = nlohmann::json::array();
    for (const SitedModule& m : world.modules) {
        modules.push_back({{"zone", m.availZone},
                           {"host", m.hostSystem},
                           {"chain_length", m.chainLength},
                           {"oa2_root", m.oa2Root},
                           {"state", ModuleToJson(m.state)}});
    }
    nlohmann::json faults = nlohmann::json::array();
    for (const Fault& f : world.faults) faults.push_back(FaultToJson(f));
    // The token is included, so this JSON is as confidential as the saved file.
    return {{"token", world.token},
            {"email", world.email},
            {"region", world.region},
            {"account_guid", world.accountGuid},
            {"account_name", world.accountName},
            {"roots_file", world.rootsFile},
            {"resource_groups", std::move(groups)},
            {"units", std::move(units)},
            {"modules", std::move(modules)},
            {"faults", std::move(faults)}};
}

// Fills a local World and returns it only when everything has been read and checked, so a caller
// never gets a partly loaded one. JSON exceptions become one "malformed" error, while errors from
// the module and fault readers are passed on as they are.
sdk::Result<World> WorldFromJson(const nlohmann::json& j) {
    World w;
    try {
        w.token = j.at("token").get<std::string>();
        w.email = j.at("email").get<std::string>();
        w.region = j.at("region").get<std::string>();
        w.accountGuid = j.at("account_guid").get<std::string>();
        w.accountName = j.at("account_name").get<std::string>();
        w.rootsFile = j.at("roots_file").get<std::string>();
        for (const auto& g : j.at("resource_groups")) {
            w.groups.push_back({g.at("guid").get<std::string>(), g.at("name").get<std::string>(),
                                g.at("instances").get<std::vector<std::string>>()});
        }
        for (const auto& m : j.at("modules")) {
            auto state = ModuleFromJson(m.at("state"));
            if (!state) return state.error();
            // The values are matched by position, so they must follow the member order of the
            // struct: zone, host, state, chain length, root.
            w.modules.push_back({m.at("zone").get<std::string>(), m.at("host").get<std::string>(),
                                 std::move(*state), m.at("chain_length").get<unsigned>(),
                                 m.at("oa2_root").get<unsigned>()});
        }
        // Read after the modules, because both checks below look into w.modules.
        for (const auto& u : j.at("units")) {
            Unit unit{u.at("hsm_id").get<std::string>(), u.at("instance").get<std::string>(),
                      u.at("module").get<std::size_t>(), u.at("domain").get<std::uint32_t>()};
            // Has to come before the domain check, whose operator[] does no range check. With two
            // modules, positions 0 and 1 pass and 2 is refused.
            if (unit.module >= w.modules.size()) {
                return sdk::Error("The world file names a crypto module that does not exist.");
            }
            // A unit must sit on a domain that its module's saved state contains.
            if (FindDomain(w.modules[unit.module].state, unit.domainIndex) == nullptr) {
                return sdk::Error("The world file puts unit " + unit.hsmId +
                                  " on a domain its crypto module does not have.");
            }
            w.units.push_back(std::move(unit));
        }
        for (const auto& f : j.at("faults")) {
            auto fault = FaultFromJson(f);
            if (!fault) return fault.error();
            w.faults.push_back(std::move(*fault));
        }
    } catch (const nlohmann::json::exception& e) {
        return sdk::Error(std::string("The world file is malformed: ") + e.what());
    }
    return w;
}

std::string WorldPath(const std::string& stateDir) {
    return stateDir + "/world.json";
}

sdk::Result<World> LoadWorld(const std::string& stateDir) {
    auto text = sdk::ReadWholeFile(WorldPath(stateDir));
    if (!text) return text.error();
    nlohmann::json j;
    // Parsing has its own handler, so text that is not JSON is reported with the file's path,
    // apart from valid JSON with wrong content, which WorldFromJson reports.
    try {
        j = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception& e) {
        return sdk::Error("The world file " + WorldPath(stateDir) + " is not JSON: " + e.what());
    }
    return WorldFromJson(j);
}

// Writes the complete world each time, as compact JSON; there is no partial update, so the caller
// must pass the full current state.
sdk::Status SaveWorld(const std::string& stateDir, const World& world) {
    // The file holds the emulated modules' keys: owner only, although they
    // protect nothing outside simulation.
    return sdk::WriteFileAtomic(WorldPath(stateDir), WorldToJson(world).dump(), 0600);
}

}  // namespace sim
