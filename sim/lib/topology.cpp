#include "lib/topology.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "lib/hostconfig.h"
#include "lib/oacert_builder.h"
#include "sdk/ossl.h"

namespace sim {
namespace {

sdk::Result<std::string> randomUuid() {
    std::uint8_t b[16];
    if (RAND_bytes(b, sizeof b) != 1) return sdk::OpensslError("Could not draw an identifier.");
    // These two lines set the version and variant bits of a random (version 4) UUID: 0xff becomes
    // 0x4f in byte 6 and 0xbf in byte 8. The 32 hex digits are then split 8-4-4-4-12.
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const std::string hex = sdk::HexLower(b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

// `width` is a minimum, filled with zeros: ("SIM", 1, 5) gives "SIM00001", while 100000 gives the
// nine characters "SIM100000". Text beyond 31 characters is cut.
std::string numbered(const char* prefix, std::size_t n, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%0*zu", prefix, width, n);
    return buf;
}

// What is known of a module before it has keys. `domains` starts empty and grows as the units are
// read; the other members come from the module's own entry.
struct ModuleSpec {
    std::string serial, zone, host;
    std::uint32_t index = 0;
    int format = 2;
    unsigned chainLength = 3;
    unsigned oa2Root = 0;
    std::vector<std::uint32_t> domains;
};

// Call this after NewModule, since the chain is built for the key held in the module's state.
// Length and root are taken from `m`, so they must be set too. Format and chain are stored
// together and only on success. Any format other than 1 counts as 2 here; BuildWorld has already
// refused other values.
sdk::Status attachChain(SitedModule& m, int format, const RootKeys& roots) {
    auto key = ModuleKey(m.state);
    if (!key) return key.error();
    ChainSpec spec;
    spec.format = format == 1 ? OaFormat::First : OaFormat::Second;
    spec.length = m.chainLength;
    spec.oa2Root = m.oa2Root;
    auto chain = BuildOAChain(spec, key->get(), roots);
    if (!chain) return chain.error();
    m.state.oaFormat = format;
    m.state.oaChain = std::move(*chain);
    return {};
}

}  // namespace

nlohmann::json TopologyFromOptions(const TopologyOptions& o) {
    nlohmann::json modules = nlohmann::json::array();
    nlohmann::json instances = nlohmann::json::array();
    // Runs on across instances, so no two instances share a module. With 2 instances, 2 modules
    // each and 3 units per module, the first instance's units name modules 0,0,0,1,1,1 and the
    // second's 2,2,2,3,3,3. No domain is written, so BuildWorld numbers each module's units 0, 1,
    // 2.
    std::size_t next = 0;
    for (unsigned i = 0; i < o.instances; ++i) {
        nlohmann::json units = nlohmann::json::array();
        for (unsigned m = 0; m < o.modulesPerInstance; ++m, ++next) {
            modules.push_back({{"format", o.format}, {"chain_length", o.chainLength}});
            for (unsigned u = 0; u < o.unitsPerModule; ++u) units.push_back({{"module", next}});
        }
        instances.push_back({{"units", std::move(units)}});
    }
    return {{"email", o.email},
            {"modules", std::move(modules)},
            {"resource_groups", {{{"name", "default"}, {"instances", std::move(instances)}}}}};
}

sdk::Result<World> BuildWorld(const nlohmann::json& topology, const std::string& rootsFile) {
    World w;
    std::vector<ModuleSpec> specs;
    try {
        w.email = topology.value("email", "admin@sim.example");
        w.region = topology.value("region", "sim-region-1");
        w.accountName = topology.value("account_name", "Simulated account");
        w.accountGuid = topology.value("account_guid", "");
        std::set<std::string> serials;
        for (const auto& m : topology.at("modules")) {
            const std::size_t n = specs.size();
            ModuleSpec s;
            s.serial = m.value("serial", numbered("SIM", n + 1, 5));
            // Eight modules to a host system, as in a small machine room.
            s.zone = m.value("zone", numbered("sim-zone-", n / 24 + 1, 1));
            s.host = m.value("host", numbered("host", n / 8 + 1, 2));
            s.index = m.value("index", static_cast<std::uint32_t>(n % 8 + 1));
            s.format = m.value("format", 2);
            s.chainLength = m.value("chain_length", 3u);
            s.oa2Root = m.value("oa2_root", 0u);
            if (s.serial.size() != 8) {
                return sdk::Error("A module serial number must have 8 characters: " + s.serial);
            }
            if (!serials.insert(s.serial).second) {
                return sdk::Error("Two modules have the serial number " + s.serial + ".");
            }
            if (s.format != 1 && s.format != 2) {
                return sdk::Error("A module's certificate format must be 1 or 2.");
            }
            if (s.chainLength < 1 || s.oa2Root > 1) {
                return sdk::Error(
                    "A module needs a chain of at least one certificate and root 0 or 1.");
            }
            specs.push_back(std::move(s));
        }
        std::set<std::string> ids;
        auto fresh = [&](const nlohmann::json& j, const char* key) -> sdk::Result<std::string> {
            std::string id = j.value(key, "");
            if (id.empty()) {
                auto u = randomUuid();
                if (!u) return u.error();
                id = *u;
            }
            if (!ids.insert(id).second) {
                return sdk::Error("The identifier " + id + " is used twice.");
            }
            return id;
        };
        for (const auto& g : topology.at("resource_groups")) {
            ResourceGroup group;
            auto guid = fresh(g, "guid");
            if (!guid) return guid.error();
            group.guid = *guid;
            group.guid.erase(std::remove(group.guid.begin(), group.guid.end(), '-'),
                             group.guid.end());
            group.name = g.value("name", "default");
            for (const auto& inst : g.at("instances")) {
                auto id = fresh(inst, "id");
                if (!id) return id.error();
                group.instances.push_back(*id);
                for (const auto& u : inst.at("units")) {
                    auto hsm = fresh(u, "hsm_id");
                    if (!hsm) return hsm.error();
                    const std::size_t mod = u.at("module").get<std::size_t>();
                    if (mod >= specs.size()) {
                        return sdk::Error("Unit " + *hsm + " names module " + std::to_string(mod) +
                                          ", which the topology does not have.");
                    }
                    auto& doms = specs[mod].domains;
                    std::uint32_t domain = 0;
                    if (u.contains("domain")) {
                        domain = u.at("domain").get<std::uint32_t>();
                    } else {
                        while (std::find(doms.begin(), doms.end(), domain) != doms.end()) ++domain;
                    }
                    if (std::find(doms.begin(), doms.end(), domain) != doms.end()) {
                        return sdk::Error("Two units share domain " + std::to_string(domain) +
                                          " of module " + specs[mod].serial + ".");
                    }
                    doms.push_back(domain);
                    w.units.push_back({*hsm, *id, mod, domain});
                }
            }
            w.groups.push_back(std::move(group));
        }
        if (w.accountGuid.empty()) {
            auto g = randomUuid();
            if (!g) return g.error();
            w.accountGuid = *g;
            w.accountGuid.erase(std::remove(w.accountGuid.begin(), w.accountGuid.end(), '-'),
                                w.accountGuid.end());
        }
    } catch (const nlohmann::json::exception& e) {
        return sdk::Error(std::string("The topology is malformed: ") + e.what());
    }

    auto roots = LoadRootKeys(rootsFile);
    if (!roots) return roots.error();
    w.rootsFile = rootsFile;
    for (const ModuleSpec& s : specs) {
        auto state = NewModule(s.serial, s.index, s.domains);
        if (!state) return state.error();
        SitedModule m{s.zone, s.host, std::move(*state), s.chainLength, s.oa2Root};
        if (sdk::Status st = attachChain(m, s.format, *roots); !st) return st.error();
        w.modules.push_back(std::move(m));
    }
    auto token = MakeToken(w.email);
    if (!token) return token.error();
    w.token = *token;
    return w;
}

// Uses the same settings as attachChain, read back from the finished module, plus the fault. The
// chain is returned and not stored, so the module keeps its regular one. The roots are loaded
// again, so the file named in the world must still be readable.
sdk::Result<std::vector<sdk::Bytes>> FaultyChain(const World& world, const SitedModule& module,
                                                 ChainFault fault, unsigned faultIndex) {
    auto roots = LoadRootKeys(world.rootsFile);
    if (!roots) return roots.error();
    auto key = ModuleKey(module.state);
    if (!key) return key.error();
    ChainSpec spec;
    spec.format = module.state.oaFormat == 1 ? OaFormat::First : OaFormat::Second;
    spec.length = module.chainLength;
    spec.oa2Root = module.oa2Root;
    spec.fault = fault;
    spec.faultIndex = faultIndex;
    return BuildOAChain(spec, key->get(), *roots);
}

}  // namespace sim
