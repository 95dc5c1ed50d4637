// Making a new world: from a few numbers for the common shapes, or from a JSON
// topology file for the rest. Both go through one description, so a shape made
// from options could equally be written as a file.
//
// Topology file (every member optional except the lists):
//   {"email": "...", "region": "...",
//    "modules": [{"serial": "SIM00001", "index": 3, "zone": "...", "host": "...",
//                 "format": 1 or 2, "chain_length": 3, "oa2_root": 0 or 1}],
//    "resource_groups": [{"guid": "...", "name": "...",
//        "instances": [{"id": "...",
//            "units": [{"hsm_id": "...", "module": <index into modules>,
//                       "domain": <domain index>}]}]}]}
// Units of one module (from any instances) become that module's domains; a
// unit without "domain" takes the module's next free index.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "lib/world.h"
#include "sdk/result.h"

namespace sim {

struct TopologyOptions {
    unsigned instances = 1;
    unsigned modulesPerInstance = 2;
    unsigned unitsPerModule = 1;
    int format = 2;  // OA certificate layout, 1 or 2
    unsigned chainLength = 3;
    std::string email = "admin@sim.example";
};

// The topology file text that the options describe.
nlohmann::json TopologyFromOptions(const TopologyOptions& options);

// Generates keys and certificate chains (signed with the roots in `rootsFile`)
// and a token for the world.
sdk::Result<World> BuildWorld(const nlohmann::json& topology, const std::string& rootsFile);

// The certificates a chain fault makes this module serve, built with the world's roots.
sdk::Result<std::vector<sdk::Bytes>> FaultyChain(const World& world, const SitedModule& module,
                                                 ChainFault fault, unsigned faultIndex);

}  // namespace sim
