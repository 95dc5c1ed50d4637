// Faults injected into the simulated service. Read by module.h / module.cpp: the
// service (server.cpp) acts on the service-level kinds itself and hands the
// module code a ModuleFault for the kinds a crypto module produces. Chain kinds
// are turned into a replacement chain (oacert_builder.h) when the fault is set,
// so the module code only serves the certificates it is given.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/oacert_builder.h"
#include "sdk/bytes.h"
#include "sdk/result.h"

namespace sim {

enum class FaultKind {
    // Service level, applied by the REST layer.
    HttpStatus,         // answer `httpStatus` with `body`
    DropConnection,     // close the connection without an answer
    EmptyBody,          // 200 with an empty body
    EmptyResponse,      // 200 {"response":""}
    ShortStatusRecord,  // the HTP response's status record cut to 155 characters
    ServiceError,       // status record with `errorType` and the codes, no CPRB
    SerialMismatch,     // the unit list reports `serial` instead of the module's
    // Module level, handed to the module code.
    CprbCodes,           // response CPRB carries returnCode/reasonCode
    ModuleCodes,         // the AdminRsp carries returnCode/reasonCode
    BadModuleSignature,  // the module's signature over its answer does not verify
    // Chain level: the module serves `chain` in place of its own certificates.
    Chain,
    // The service turned against its client, applied by the REST layer: it
    // answers a request with a signed answer it recorded earlier, without
    // passing the request on, or passes it on and then drops the connection.
    ReplayOtherUnit,  // the latest recorded answer of another unit of the same module
    ReplayEarlier,    // the latest recorded answer of the same unit (`stale`: an older one)
    CarryThenDrop,    // the module carries the request out; no answer reaches the client
    // The service rewriting what no module signs, applied by the REST layer
    // on the way to the module and back.
    CarrierParts,  // an import carrier passed on with the key part requests `parts` names
    DomainInfo,    // a domain-information answer with the registers the fault chooses
    // Module level: a module that combines a key part its import carrier holds
    // twice, where a careful one refuses the carrier.
    CarelessImport,
    // A command answered with the recorded answer of another command of the
    // same unit that carried the same transaction counter.
    ReplayCommand,
    // An unsigned short refusal (an AdminRspError) with `returnCode`, in place
    // of passing the request on; handed to the module code, which writes it.
    ShortRefusal,
    // The unit list of `instance` names unit `hsmId` once more, under a made-up
    // HSM id and location (AliasHsmId, AliasLocation), and requests to that
    // name reach the unit.
    AliasUnit,
};

// Where an HTTP-level fault applies.
enum class FaultRoute { Any, Instances, Units, Htp };

struct Fault {
    FaultKind kind = FaultKind::HttpStatus;
    std::string hsmId;  // empty: every unit (and every request) of the world
    FaultRoute route = FaultRoute::Any;
    // Non-empty: acts only on HTP requests of this kind (the request log's
    // "kind", e.g. "command:import"), so a fault can wait for one step of a command.
    std::string request;
    bool once = false;  // dropped after the first request it changes

    int httpStatus = 0;                            // HttpStatus
    std::string body;                              // HttpStatus
    std::string errorType = " 9";                  // ServiceError, two characters
    std::uint32_t returnCode = 0, reasonCode = 0;  // ServiceError, CprbCodes, ModuleCodes
    std::string serial;                            // SerialMismatch
    ChainFault chainFault = ChainFault::None;      // Chain
    unsigned chainIndex = 0;                       // Chain: the certificate it names
    std::vector<sdk::Bytes> chain;                 // Chain: built when the fault is set
    // ReplayOtherUnit, ReplayEarlier: the request kind whose recorded answer is
    // given ("query:attributes"); empty: the kind of the request answered.
    // ReplayCommand: the command kind it is taken from; empty: any other one.
    std::string replay;
    // CarrierParts: the key part requests passed on, each by its place (from
    // 1) among those the carrier held, in this order; a place may come twice
    // and one left out is dropped.
    std::vector<unsigned> parts;
    // DomainInfo: what the answer says of each register (states as
    // module_state.h numbers them, patterns of 32 bytes); what is not set is
    // the module's own.
    std::optional<std::uint8_t> currentStatus, newStatus;
    sdk::Bytes currentVp, newVp;
    // ReplayEarlier: only an answer whose transaction counter is below the
    // unit's present one, as a module answered before a command moved it on.
    bool stale = false;
    std::string instance;  // AliasUnit: where the unit is listed again
};

// What the module code needs to know of the faults active for one HTP request.
struct ModuleFault {
    std::optional<std::uint16_t> cprbReturn, cprbReason;  // non-zero CPRB status
    std::optional<std::uint32_t> moduleReturn, moduleReason;
    std::optional<std::uint32_t> shortRefusal;  // the AdminRspError's return value
    bool badSignature = false;
    const std::vector<sdk::Bytes>* chain = nullptr;  // served in place of the module's own
    bool combineRepeatedParts = false;               // CarelessImport
};

std::string_view FaultKindName(FaultKind kind);
sdk::Result<FaultKind> ParseFaultKind(std::string_view name);
std::string_view FaultRouteName(FaultRoute route);
sdk::Result<FaultRoute> ParseFaultRoute(std::string_view name);
std::string_view ChainFaultName(ChainFault fault);
sdk::Result<ChainFault> ParseChainFault(std::string_view name);

// The name and location under which an AliasUnit fault lists its unit again.
std::string AliasHsmId(const Fault& fault);
std::string AliasLocation(const std::string& location);

// The JSON form used in the world file, by the control endpoint and by `cux-sim fault`.
nlohmann::json FaultToJson(const Fault& fault);
sdk::Result<Fault> FaultFromJson(const nlohmann::json& json);

}  // namespace sim
