/*
 * Keeps the world's list of faults and decides which of them act on a given request. InjectFault
 * appends to world.faults. SelectFaults walks that list in the order the faults were set and sorts
 * the matches into layers, and ToModuleFault condenses the module layer into the settings the
 * module code reads. SerialMismatch and AliasUnit faults are not picked by that selection and have
 * lookups of their own. The pointers handed out refer to elements of world.faults, so they hold
 * only until InjectFault, ClearFaults or ConsumeOnce next changes the list.
 */
#include "lib/injection.h"

#include <algorithm>
#include <map>

#include "lib/topology.h"

namespace sim {
namespace {

bool isHttpLevel(FaultKind k) {
    return k == FaultKind::HttpStatus || k == FaultKind::DropConnection ||
           k == FaultKind::EmptyBody;
}
bool isServiceLevel(FaultKind k) {
    return k == FaultKind::EmptyResponse || k == FaultKind::ShortStatusRecord ||
           k == FaultKind::ServiceError;
}
bool isProxyLevel(FaultKind k) {
    return k == FaultKind::ReplayOtherUnit || k == FaultKind::ReplayEarlier ||
           k == FaultKind::CarryThenDrop || k == FaultKind::ReplayCommand;
}
bool isModuleLevel(FaultKind k) {
    return k == FaultKind::CprbCodes || k == FaultKind::ModuleCodes ||
           k == FaultKind::BadModuleSignature || k == FaultKind::Chain ||
           k == FaultKind::CarelessImport || k == FaultKind::ShortRefusal;
}

const Unit* unitById(const World& world, const std::string& hsmId) {
    for (const Unit& u : world.units) {
        if (u.hsmId == hsmId) return &u;
    }
    return nullptr;
}

}  // namespace

// Each check comes before the first push_back, so a refused fault leaves the list as it was.
sdk::Status InjectFault(World& world, Fault fault) {
    if (!fault.hsmId.empty() && unitById(world, fault.hsmId) == nullptr) {
        return sdk::Error("The world has no crypto unit " + fault.hsmId + ".");
    }
    if (fault.kind == FaultKind::AliasUnit && !HasInstance(world, fault.instance)) {
        return sdk::Error("The world has no service instance " + fault.instance + ".");
    }
    if (fault.kind != FaultKind::Chain) {
        world.faults.push_back(std::move(fault));
        return {};
    }
    std::vector<const Unit*> targets;
    if (!fault.hsmId.empty()) {
        targets.push_back(unitById(world, fault.hsmId));
    } else {
        for (const Unit& u : world.units) targets.push_back(&u);
    }
    // Units of one module share its certificates, so the faulty chain is built once per module and
    // then copied into the fault of each unit.
    std::map<std::size_t, std::vector<sdk::Bytes>> chains;  // by module
    std::vector<Fault> added;
    for (const Unit* unit : targets) {
        const std::string& hsm = unit->hsmId;
        if (!chains.contains(unit->module)) {
            const SitedModule& m = world.modules[unit->module];
            // The index counts from 0: with a chain of 3 certificates, 0 to 2 pass and 3 is
            // refused.
            if (fault.chainIndex >= m.chainLength) {
                return sdk::Error("The chain of unit " + hsm + " has only " +
                                  std::to_string(m.chainLength) + " certificates.");
            }
            auto chain = FaultyChain(world, m, fault.chainFault, fault.chainIndex);
            if (!chain) return chain.error();
            chains.emplace(unit->module, std::move(*chain));
        }
        // Each copy is bound to one unit, so it can be cleared by that unit's id, and a fault set
        // to act once is used up separately for each unit.
        Fault f = fault;
        f.hsmId = hsm;
        f.chain = chains.at(unit->module);
        added.push_back(std::move(f));
    }
    // Added only when every chain has been built; an error on a later module would otherwise leave
    // the world with part of the fault.
    for (Fault& f : added) world.faults.push_back(std::move(f));
    return {};
}

// A fault set for the whole world has an empty hsmId, so clearing by a unit's id leaves it in
// place; without an id everything goes.
std::size_t ClearFaults(World& world, const std::optional<std::string>& hsmId) {
    const std::size_t before = world.faults.size();
    std::erase_if(world.faults, [&](const Fault& f) { return !hsmId || f.hsmId == *hsmId; });
    return before - world.faults.size();
}

ActiveFaults SelectFaults(const World& world, FaultRoute route, const std::string& hsmId,
                          const std::string& requestKind) {
    ActiveFaults a;
    for (const Fault& f : world.faults) {
        // A fault that waits for a request kind can act only on the HTP route, and the kind must
        // match exactly.
        if (!f.request.empty() && (route != FaultRoute::Htp || f.request != requestKind)) continue;
        const bool routeOk = f.route == FaultRoute::Any || f.route == route;
        // A fault set on one unit acts on that unit's HTP requests; one set on the
        // world acts on every request of its route.
        const bool targetOk = f.hsmId.empty() || (route == FaultRoute::Htp && f.hsmId == hsmId);
        if (!routeOk || !targetOk) continue;
        if (isHttpLevel(f.kind)) {
            // For the single slots the fault set first wins; a later one of the same layer has no
            // effect until the earlier is cleared or used up.
            if (!a.http) a.http = &f;
        } else if (route == FaultRoute::Htp && isServiceLevel(f.kind)) {
            if (!a.service) a.service = &f;
        } else if (route == FaultRoute::Htp && isModuleLevel(f.kind)) {
            // Module faults are all collected, because several can shape one answer, such as a
            // replaced chain together with a bad signature.
            a.module.push_back(&f);
        } else if (route == FaultRoute::Htp && isProxyLevel(f.kind)) {
            if (!a.proxy) a.proxy = &f;
        } else if (route == FaultRoute::Htp && f.kind == FaultKind::CarrierParts) {
            if (!a.carrier) a.carrier = &f;
        } else if (route == FaultRoute::Htp && f.kind == FaultKind::DomainInfo) {
            if (!a.domainInfo) a.domainInfo = &f;
        }
    }
    return a;
}

const Fault* SerialFaultFor(const World& world, const std::string& hsmId) {
    for (const Fault& f : world.faults) {
        if (f.kind == FaultKind::SerialMismatch && (f.hsmId.empty() || f.hsmId == hsmId)) {
            return &f;
        }
    }
    return nullptr;
}

// Faults of different kinds add up; of two with the same kind, the later one overwrites the values
// of the earlier.
ModuleFault ToModuleFault(const std::vector<const Fault*>& faults) {
    ModuleFault mf;
    for (const Fault* f : faults) {
        switch (f->kind) {
            case FaultKind::CprbCodes:
                // The CPRB fields are 16 bits wide, so only the low half of the code is kept:
                // 65544 (0x10008) becomes 8.
                mf.cprbReturn = static_cast<std::uint16_t>(f->returnCode);
                mf.cprbReason = static_cast<std::uint16_t>(f->reasonCode);
                break;
            case FaultKind::ModuleCodes:
                mf.moduleReturn = f->returnCode;
                mf.moduleReason = f->reasonCode;
                break;
            case FaultKind::BadModuleSignature:
                mf.badSignature = true;
                break;
            case FaultKind::ShortRefusal:
                mf.shortRefusal = f->returnCode;
                break;
            case FaultKind::Chain:
                // Points into the fault itself, which must therefore stay in world.faults until
                // the module has answered.
                mf.chain = &f->chain;
                break;
            case FaultKind::CarelessImport:
                mf.combineRepeatedParts = true;
                break;
            default:
                break;
        }
    }
    return mf;
}

std::vector<const Fault*> AliasesIn(const World& world, const std::string& instanceId) {
    std::vector<const Fault*> out;
    for (const Fault& f : world.faults) {
        if (f.kind == FaultKind::AliasUnit && f.instance == instanceId) out.push_back(&f);
    }
    return out;
}

const Unit* AliasedUnit(const World& world, const UnitIndex& units, const std::string& instanceId,
                        const std::string& hsmId) {
    for (const Fault* f : AliasesIn(world, instanceId)) {
        // The made-up id is not stored: it is worked out again from each alias fault and compared,
        // and the real unit is then found by the fault's own hsmId.
        if (AliasHsmId(*f) == hsmId) return units.ById(f->hsmId);
    }
    return nullptr;
}

bool ConsumeOnce(World& world, const std::vector<const Fault*>& used) {
    const std::size_t before = world.faults.size();
    std::erase_if(world.faults, [&](const Fault& f) {
        // Faults are matched by address, not by content, so an identical fault that was not used
        // stays. The pointers in `used` must not be followed after this.
        return f.once && std::find(used.begin(), used.end(), &f) != used.end();
    });
    return world.faults.size() != before;
}

}  // namespace sim
