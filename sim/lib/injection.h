// Setting, clearing and applying the faults of a world.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/faults.h"
#include "lib/world.h"
#include "sdk/result.h"

namespace sim {

// Adds the fault. A chain fault gets its replacement certificates here; one set
// for the whole world becomes one fault per unit, since every module has its
// own key and chain.
sdk::Status InjectFault(World& world, Fault fault);

// Removes every fault, or those set on one unit. Returns how many went.
std::size_t ClearFaults(World& world, const std::optional<std::string>& hsmId);

// The faults that apply to one request, by layer; pointers into world.faults.
struct ActiveFaults {
    const Fault* http = nullptr;     // HttpStatus, DropConnection, EmptyBody
    const Fault* service = nullptr;  // EmptyResponse, ShortStatusRecord, ServiceError
    const Fault* serial = nullptr;   // SerialMismatch (unit lists only)
    // CprbCodes, ModuleCodes, BadModuleSignature, Chain, CarelessImport, ShortRefusal
    std::vector<const Fault*> module;
    // ReplayOtherUnit, ReplayEarlier, CarryThenDrop, ReplayCommand
    const Fault* proxy = nullptr;
    // Rewrites of what no module signs, on the way to the module and back.
    const Fault* carrier = nullptr;     // CarrierParts
    const Fault* domainInfo = nullptr;  // DomainInfo
};
// `hsmId` is empty for the two listings; `requestKind` is that of an HTP
// request (HTPRequestKind), empty otherwise.
ActiveFaults SelectFaults(const World& world, FaultRoute route, const std::string& hsmId,
                          const std::string& requestKind = "");

// The SerialMismatch fault for one unit in a unit list, if any.
const Fault* SerialFaultFor(const World& world, const std::string& hsmId);

ModuleFault ToModuleFault(const std::vector<const Fault*>& faults);

// The AliasUnit faults that list a unit again in this instance.
std::vector<const Fault*> AliasesIn(const World& world, const std::string& instanceId);
// The unit behind an alias's made-up HSM id in this instance; null for none.
const Unit* AliasedUnit(const World& world, const UnitIndex& units, const std::string& instanceId,
                        const std::string& hsmId);

// Drops those of `used` that were set to act once (all at once: the pointers
// would not survive one erase). Returns whether any went.
bool ConsumeOnce(World& world, const std::vector<const Fault*>& used);

}  // namespace sim
