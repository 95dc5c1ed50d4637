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

// Looks at the groups rather than the units, so an instance without units is found too.
bool HasInstance(const World& world, const std::string& instanceId) {
    for (const ResourceGroup& g : world.groups) {
        for (const std::string& id : g.instances) {
            if (id == instanceId) return true;
        }
    }
    return false;
}

namespace {

nlohmann::json groupsJson(const World& world) {
    nlohmann::json groups = nlohmann::json::array();
    for (const ResourceGroup& g : world.groups) {
        groups.push_back({{"guid", g.guid}, {"name", g.name}, {"instances", g.instances}});
    }
    return groups;
}

nlohmann::json unitsJson(const World& world) {
    nlohmann::json units = nlohmann::json::array();
    for (const Unit& u : world.units) {
        units.push_back({{"hsm_id", u.hsmId},
                         {"instance", u.instanceId},
                         {"module", u.module},
                         {"domain", u.domainIndex}});
    }
    return units;
}

nlohmann::json moduleJson(const SitedModule& m) {
    return {{"zone", m.availZone},
            {"host", m.hostSystem},
            {"chain_length", m.chainLength},
            {"oa2_root", m.oa2Root},
            {"state", ModuleToJson(m.state)}};
}

nlohmann::json faultsJson(const std::vector<Fault>& list) {
    nlohmann::json faults = nlohmann::json::array();
    for (const Fault& f : list) faults.push_back(FaultToJson(f));
    return faults;
}

// `"name":`, as a dump writes a member's name.
std::string member(const char* name) {
    return nlohmann::json(name).dump() + ":";
}

}  // namespace

UnitIndex::UnitIndex(const World& world) : m_byModule(world.modules.size()) {
    for (const ResourceGroup& g : world.groups) {
        for (const std::string& id : g.instances) m_instances[id];
    }
    for (const Unit& u : world.units) {
        auto inst = m_instances.find(u.instanceId);
        if (inst != m_instances.end()) {
            inst->second.listed.push_back(&u);
            inst->second.byHsm.emplace(u.hsmId, &u);
        }
        m_byHsm.emplace(u.hsmId, &u);
        if (u.module < m_byModule.size()) m_byModule[u.module].push_back(&u);
    }
}

const Unit* UnitIndex::Find(const std::string& instanceId, const std::string& hsmId) const {
    const auto inst = m_instances.find(instanceId);
    if (inst == m_instances.end()) return nullptr;
    const auto unit = inst->second.byHsm.find(hsmId);
    return unit == inst->second.byHsm.end() ? nullptr : unit->second;
}

const Unit* UnitIndex::ById(const std::string& hsmId) const {
    const auto unit = m_byHsm.find(hsmId);
    return unit == m_byHsm.end() ? nullptr : unit->second;
}

bool UnitIndex::HasInstance(const std::string& instanceId) const {
    return m_instances.contains(instanceId);
}

const std::vector<const Unit*>& UnitIndex::OfInstance(const std::string& instanceId) const {
    const auto inst = m_instances.find(instanceId);
    return inst == m_instances.end() ? m_none : inst->second.listed;
}

const std::vector<const Unit*>& UnitIndex::OfModule(std::size_t module) const {
    return module < m_byModule.size() ? m_byModule[module] : m_none;
}

nlohmann::json WorldToJson(const World& world) {
    nlohmann::json modules = nlohmann::json::array();
    for (const SitedModule& m : world.modules) modules.push_back(moduleJson(m));
    return {{"token", world.token},
            {"email", world.email},
            {"region", world.region},
            {"account_guid", world.accountGuid},
            {"account_name", world.accountName},
            {"roots_file", world.rootsFile},
            {"resource_groups", groupsJson(world)},
            {"units", unitsJson(world)},
            {"modules", std::move(modules)},
            {"faults", faultsJson(world.faults)}};
}

// The members in the order a dump writes them (by name), as WorldToJson holds them.
WorldTextPieces WorldPieces(const World& world) {
    WorldTextPieces p;
    p.beforeFaults = "{" + member("account_guid") + nlohmann::json(world.accountGuid).dump() + "," +
                     member("account_name") + nlohmann::json(world.accountName).dump() + "," +
                     member("email") + nlohmann::json(world.email).dump() + "," + member("faults");
    p.faults = FaultsText(world.faults);
    p.beforeModules = "," + member("modules") + "[";
    p.modules.reserve(world.modules.size());
    for (const SitedModule& m : world.modules) p.modules.push_back(ModuleRecordText(m));
    p.afterModules = "]," + member("region") + nlohmann::json(world.region).dump() + "," +
                     member("resource_groups") + groupsJson(world).dump() + "," +
                     member("roots_file") + nlohmann::json(world.rootsFile).dump() + "," +
                     member("token") + nlohmann::json(world.token).dump() + "," + member("units") +
                     unitsJson(world).dump() + "}";
    return p;
}

std::string ModuleRecordText(const SitedModule& module) {
    return moduleJson(module).dump();
}

std::string FaultsText(const std::vector<Fault>& faults) {
    return faultsJson(faults).dump();
}

std::string JoinWorldText(const WorldTextPieces& fixed, const std::string& faults,
                          const std::vector<const std::string*>& modules) {
    std::size_t size = fixed.beforeFaults.size() + faults.size() + fixed.beforeModules.size() +
                       fixed.afterModules.size() + modules.size();
    for (const std::string* m : modules) size += m->size();
    std::string text;
    text.reserve(size);
    text += fixed.beforeFaults;
    text += faults;
    text += fixed.beforeModules;
    for (std::size_t i = 0; i < modules.size(); ++i) {
        if (i != 0) text += ',';
        text += *modules[i];
    }
    text += fixed.afterModules;
    return text;
}

std::string WorldText(const World& world) {
    const WorldTextPieces p = WorldPieces(world);
    std::vector<const std::string*> modules;
    modules.reserve(p.modules.size());
    for (const std::string& m : p.modules) modules.push_back(&m);
    return JoinWorldText(p, p.faults, modules);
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
    nlohmann::json j;
    {
        // The text goes as soon as it is parsed: a large world is held three
        // times over otherwise (text, parsed tree, world).
        auto text = sdk::ReadWholeFile(WorldPath(stateDir), kMaxWorldFileBytes);
        if (!text) return text.error();
        try {
            j = nlohmann::json::parse(*text);
        } catch (const nlohmann::json::exception& e) {
            return sdk::Error("The world file " + WorldPath(stateDir) +
                              " is not JSON: " + e.what());
        }
    }
    return WorldFromJson(j);
}

sdk::Status SaveWorld(const std::string& stateDir, const World& world) {
    // The file holds the emulated modules' keys: owner only, although they
    // protect nothing outside simulation.
    return sdk::WriteFileAtomic(WorldPath(stateDir), WorldText(world), 0600);
}

}  // namespace sim
