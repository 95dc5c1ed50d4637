/*
 * Converts the simulated service's faults between Fault values and JSON records, and derives the
 * id and location under which a unit is listed a second time. Three tables pair enumerators with
 * their names and serve both directions, so writing and parsing cannot drift apart. FaultToJson
 * writes the common fields and those its kind uses. FaultFromJson reads the fields with defaults,
 * then refuses combinations that do not fit the kind, and reports failures as sdk::Error. Nothing
 * here keeps changing state; the tables are constants.
 */
#include "lib/faults.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <utility>

#include "lib/module_state.h"

namespace sim {
namespace {

// Linear search by value. A value without a row gives "?", which no table holds, so a record
// written with it is refused when read back. The returned view points at a string literal and
// stays valid after the call.
template <class E, std::size_t N>
std::string_view nameOf(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [v, name] : table) {
        if (v == value) return name;
    }
    return "?";
}

// The match is exact, including case. On failure the message lists the table's names in order, for
// example: Unknown fault route "x"; known: any, instances, hsms, htp.
template <class E, std::size_t N>
sdk::Result<E> parseName(const std::array<std::pair<E, std::string_view>, N>& table,
                         std::string_view name, std::string_view what) {
    for (const auto& [v, n] : table) {
        if (n == name) return v;
    }
    std::string known;
    for (const auto& entry : table) {
        if (!known.empty()) known += ", ";
        known += entry.second;
    }
    return sdk::Error("Unknown " + std::string(what) + " \"" + std::string(name) +
                      "\"; known: " + known + ".");
}

// These names are the stored form of a kind, so renaming one makes existing records unreadable. A
// new enumerator needs a row here and a larger array size. A size raised without a row would leave
// an entry with an empty name, which parseName would then accept.
constexpr std::array<std::pair<FaultKind, std::string_view>, 20> kKinds{{
    {FaultKind::HttpStatus, "http-status"},
    {FaultKind::DropConnection, "drop-connection"},
    {FaultKind::EmptyBody, "empty-body"},
    {FaultKind::EmptyResponse, "empty-response"},
    {FaultKind::ShortStatusRecord, "short-status"},
    {FaultKind::ServiceError, "service-error"},
    {FaultKind::SerialMismatch, "serial-mismatch"},
    {FaultKind::CprbCodes, "cprb-codes"},
    {FaultKind::ModuleCodes, "module-codes"},
    {FaultKind::BadModuleSignature, "bad-module-signature"},
    {FaultKind::Chain, "chain"},
    {FaultKind::ReplayOtherUnit, "replay-other-unit"},
    {FaultKind::ReplayEarlier, "replay-earlier"},
    {FaultKind::CarryThenDrop, "carry-then-drop"},
    {FaultKind::CarrierParts, "carrier-parts"},
    {FaultKind::DomainInfo, "domain-info"},
    {FaultKind::CarelessImport, "careless-import"},
    {FaultKind::ReplayCommand, "replay-command"},
    {FaultKind::ShortRefusal, "short-refusal"},
    {FaultKind::AliasUnit, "alias-unit"},
}};

// FaultRoute::Units is written as "hsms"; the other names follow their enumerators.
constexpr std::array<std::pair<FaultRoute, std::string_view>, 4> kRoutes{{
    {FaultRoute::Any, "any"},
    {FaultRoute::Instances, "instances"},
    {FaultRoute::Units, "hsms"},
    {FaultRoute::Htp, "htp"},
}};

// "none" is what a record without chain_fault is read as, and a chain fault is refused with it.
constexpr std::array<std::pair<ChainFault, std::string_view>, 6> kChainFaults{{
    {ChainFault::None, "none"},
    {ChainFault::BadSignature, "bad-signature"},
    {ChainFault::UnknownRoot, "unknown-root"},
    {ChainFault::SelfSigned, "self-signed"},
    {ChainFault::RsaKey, "rsa-key"},
    {ChainFault::CurveSize, "curve-size"},
}};

// A register state of a forged domain-information answer, as the module's
// state numbers it: the current register is empty (0) or valid (1), the new
// one empty (0), full uncommitted (2) or full committed (3).
sdk::Result<std::optional<std::uint8_t>> registerState(const nlohmann::json& j, const char* name,
                                                       std::initializer_list<unsigned> allowed) {
    // An absent field is a success holding an empty optional. That differs from 0, which is a real
    // state, the empty register.
    if (!j.contains(name)) return std::optional<std::uint8_t>();
    // A value that is not a number throws here, and FaultFromJson's catch turns that into an
    // error. The comparison is made on the full unsigned value before narrowing: 258 is refused,
    // where a cast done first would have turned it into 2.
    const unsigned v = j.at(name).get<unsigned>();
    for (const unsigned a : allowed) {
        if (v == a) return std::optional<std::uint8_t>(static_cast<std::uint8_t>(v));
    }
    return sdk::Error(std::string("A domain-info fault's ") + name +
                      " is not a state of that register.");
}

// An absent field gives empty bytes, which the rest of this code takes as "not set". A field that
// is present must decode to exactly 32 bytes, so an empty string is refused and not taken as
// absent.
sdk::Result<sdk::Bytes> pattern(const nlohmann::json& j, const char* name) {
    if (!j.contains(name)) return sdk::Bytes{};
    auto bytes = sdk::HexDecode(j.at(name).get<std::string>());
    if (!bytes || bytes->size() != 32) {
        return sdk::Error(std::string("A domain-info fault's ") + name +
                          " is not 64 hexadecimal digits.");
    }
    return bytes;
}

}  // namespace

std::string_view FaultKindName(FaultKind kind) {
    return nameOf(kKinds, kind);
}
sdk::Result<FaultKind> ParseFaultKind(std::string_view name) {
    return parseName(kKinds, name, "fault kind");
}
std::string_view FaultRouteName(FaultRoute route) {
    return nameOf(kRoutes, route);
}
sdk::Result<FaultRoute> ParseFaultRoute(std::string_view name) {
    return parseName(kRoutes, name, "fault route");
}
std::string_view ChainFaultName(ChainFault fault) {
    return nameOf(kChainFaults, fault);
}
sdk::Result<ChainFault> ParseChainFault(std::string_view name) {
    return parseName(kChainFaults, name, "chain fault");
}

// A fixed prefix makes the second id predictable from the first: "u1" becomes "alias-u1".
std::string AliasHsmId(const Fault& fault) {
    return "alias-" + fault.hsmId;
}

// The module's own pieces with "-alias" added to the zone and the host: another
// module as far as the location says, the same module and domain in fact.
std::string AliasLocation(const std::string& location) {
    // Dots count the pieces, and the suffix goes in before the closing bracket of pieces 0 and 1:
    // "[a].[b].[c]" becomes "[a-alias].[b-alias].[c]". A dot inside the brackets would count as a
    // separator too, so the pieces must not contain one.
    std::string out;
    int piece = 0;
    for (const char c : location) {
        if (c == ']' && piece < 2) out += "-alias";
        if (c == '.') ++piece;
        out += c;
    }
    return out;
}

// Writes the five common fields for each kind, then the parameters of this one. A kind that
// reaches the default case gets no more than the common fields, so a new kind with parameters
// needs its own case here or they are lost on writing.
nlohmann::json FaultToJson(const Fault& fault) {
    nlohmann::json j = {
        {"kind", FaultKindName(fault.kind)},
        {"hsm_id", fault.hsmId},
        {"route", FaultRouteName(fault.route)},
        {"request", fault.request},
        {"once", fault.once},
    };
    switch (fault.kind) {
        case FaultKind::HttpStatus:
            j["status"] = fault.httpStatus;
            j["body"] = fault.body;
            break;
        case FaultKind::ServiceError:
            j["error_type"] = fault.errorType;
            // A service error carries both codes besides its type, so it shares the lines below.
            [[fallthrough]];
        case FaultKind::CprbCodes:
        case FaultKind::ModuleCodes:
            j["return_code"] = fault.returnCode;
            j["reason_code"] = fault.reasonCode;
            break;
        case FaultKind::SerialMismatch:
            j["serial"] = fault.serial;
            break;
        case FaultKind::ReplayOtherUnit:
        case FaultKind::ReplayCommand:
            j["replay"] = fault.replay;
            break;
        case FaultKind::ReplayEarlier:
            j["replay"] = fault.replay;
            j["stale"] = fault.stale;
            break;
        case FaultKind::ShortRefusal:
            // No reason code is written for this kind; one set in the Fault does not survive the
            // round trip.
            j["return_code"] = fault.returnCode;
            break;
        case FaultKind::AliasUnit:
            j["instance"] = fault.instance;
            break;
        case FaultKind::CarrierParts:
            j["parts"] = fault.parts;
            break;
        case FaultKind::DomainInfo:
            // Presence is tested, not the value: a status of 0 is written, and only an unset one
            // is left out. Leaving it out matters because reading treats a present field as set.
            if (fault.currentStatus) j["current_status"] = *fault.currentStatus;
            if (!fault.currentVp.empty()) j["current_vp"] = sdk::HexLower(fault.currentVp);
            if (fault.newStatus) j["new_status"] = *fault.newStatus;
            if (!fault.newVp.empty()) j["new_vp"] = sdk::HexLower(fault.newVp);
            break;
        case FaultKind::Chain: {
            j["chain_fault"] = ChainFaultName(fault.chainFault);
            j["chain_index"] = fault.chainIndex;
            nlohmann::json certs = nlohmann::json::array();
            for (const sdk::Bytes& c : fault.chain) certs.push_back(sdk::HexLower(c));
            j["chain"] = std::move(certs);
            break;
        }
        default:
            break;
    }
    return j;
}

// Works in two stages: the try block reads and converts the fields, whatever the kind, and the
// checks after it compare them with each other. Only "kind" is required at first; a parameter that
// a kind cannot do without is caught later because its default fails that kind's check.
sdk::Result<Fault> FaultFromJson(const nlohmann::json& j) {
    if (!j.is_object()) return sdk::Error("A fault must be a JSON object.");
    Fault f;
    try {
        auto kind = ParseFaultKind(j.at("kind").get<std::string>());
        if (!kind) return kind.error();
        f.kind = *kind;
        f.hsmId = j.value("hsm_id", "");
        auto route = ParseFaultRoute(j.value("route", "any"));
        if (!route) return route.error();
        f.route = *route;
        f.request = j.value("request", "");
        f.once = j.value("once", false);
        f.httpStatus = j.value("status", 0);
        f.body = j.value("body", "");
        // The default has both characters already. A single character is padded below, and other
        // lengths pass through to the length check near the end.
        f.errorType = j.value("error_type", " 9");
        // The status record right-aligns the type: "9" travels as " 9".
        if (f.errorType.size() == 1) f.errorType = " " + f.errorType;
        f.returnCode = j.value("return_code", 0u);
        f.reasonCode = j.value("reason_code", 0u);
        f.serial = j.value("serial", "");
        auto chainFault = ParseChainFault(j.value("chain_fault", "none"));
        if (!chainFault) return chainFault.error();
        f.chainFault = *chainFault;
        f.chainIndex = j.value("chain_index", 0u);
        f.replay = j.value("replay", "");
        if (j.contains("parts")) f.parts = j.at("parts").get<std::vector<unsigned>>();
        // The two registers accept different states, so a value valid for one can be refused for
        // the other.
        auto current = registerState(j, "current_status", {kRegisterEmpty, kCurrentValid});
        if (!current) return current.error();
        f.currentStatus = *current;
        auto next = registerState(j, "new_status",
                                  {kRegisterEmpty, kNewFullUncommitted, kNewFullCommitted});
        if (!next) return next.error();
        f.newStatus = *next;
        auto currentVp = pattern(j, "current_vp");
        if (!currentVp) return currentVp.error();
        f.currentVp = std::move(*currentVp);
        auto newVp = pattern(j, "new_vp");
        if (!newVp) return newVp.error();
        f.newVp = std::move(*newVp);
        f.stale = j.value("stale", false);
        f.instance = j.value("instance", "");
        if (j.contains("chain")) {
            for (const auto& c : j.at("chain")) {
                auto bytes = sdk::HexDecode(c.get<std::string>());
                if (!bytes) return sdk::Error("A fault's chain certificate is not hexadecimal.");
                f.chain.push_back(std::move(*bytes));
            }
        }
    } catch (const nlohmann::json::exception& e) {
        // Reached for a missing "kind" and for fields of the wrong type, including those read
        // inside registerState and pattern.
        return sdk::Error(std::string("A fault record is malformed: ") + e.what());
    }
    if (!f.request.empty() && !f.request.starts_with("query:") &&
        !f.request.starts_with("command:")) {
        return sdk::Error("A fault's request kind starts with query: or command:.");
    }
    // An empty request kind sets no condition. With one given, the route must be any or htp, and
    // serial-mismatch is refused whatever its route.
    if (!f.request.empty() && (f.kind == FaultKind::SerialMismatch ||
                               (f.route != FaultRoute::Any && f.route != FaultRoute::Htp))) {
        return sdk::Error("A request kind applies only to HTP requests.");
    }
    const bool replays = f.kind == FaultKind::ReplayOtherUnit ||
                         f.kind == FaultKind::ReplayEarlier || f.kind == FaultKind::ReplayCommand;
    // The replay kind is optional even for the replay faults; it is only refused elsewhere.
    if (!f.replay.empty() && !replays) {
        return sdk::Error("Only the replay faults take a replay kind.");
    }
    if (!f.replay.empty() && !f.replay.starts_with("query:") && !f.replay.starts_with("command:")) {
        return sdk::Error("A fault's replay kind starts with query: or command:.");
    }
    if ((replays || f.kind == FaultKind::CarryThenDrop) && f.route != FaultRoute::Any &&
        f.route != FaultRoute::Htp) {
        return sdk::Error("The replay and carry-then-drop faults act only on HTP requests.");
    }
    const bool rewrites = f.kind == FaultKind::CarrierParts || f.kind == FaultKind::DomainInfo;
    if (rewrites && f.route != FaultRoute::Any && f.route != FaultRoute::Htp) {
        return sdk::Error("The carrier-parts and domain-info faults act only on HTP requests.");
    }
    // A missing "parts" arrives here as an empty list and is refused. Repeated places and large
    // numbers pass, so code using the list must cope with both.
    if (f.kind == FaultKind::CarrierParts &&
        (f.parts.empty() || std::find(f.parts.begin(), f.parts.end(), 0u) != f.parts.end())) {
        return sdk::Error("A carrier-parts fault needs parts, places counted from 1.");
    }
    if (!f.parts.empty() && f.kind != FaultKind::CarrierParts) {
        return sdk::Error("Only the carrier-parts fault takes parts.");
    }
    const bool forges = f.currentStatus || f.newStatus || !f.currentVp.empty() || !f.newVp.empty();
    // One comparison covers both mistakes: a domain-info fault that sets nothing (false against
    // true) and another kind that sets something (true against false). A new_status of 0 counts as
    // set, since the optional holds a value.
    if (forges != (f.kind == FaultKind::DomainInfo)) {
        return sdk::Error(
            "A domain-info fault sets at least one register state or pattern, and no other fault "
            "does.");
    }
    if (f.stale && f.kind != FaultKind::ReplayEarlier) {
        return sdk::Error("Only replay-earlier takes stale.");
    }
    // The general prefix check above also lets "query:" through; this kind is held to commands. An
    // empty replay kind is still accepted.
    if (f.kind == FaultKind::ReplayCommand && !f.replay.empty() &&
        !f.replay.starts_with("command:")) {
        return sdk::Error(
            "A replay-command fault replays a command: its replay kind starts "
            "with command:.");
    }
    // 0 is also the default, so a record that leaves out return_code is refused here.
    if (f.kind == FaultKind::ShortRefusal && f.returnCode == 0) {
        return sdk::Error("A short-refusal fault needs a return code other than 0.");
    }
    if (f.kind == FaultKind::AliasUnit) {
        if (f.hsmId.empty() || f.instance.empty()) {
            return sdk::Error(
                "An alias-unit fault needs the unit (hsm_id) and the instance "
                "that lists it again.");
        }
        // These are the values FaultToJson writes for an untouched Fault field by field: "any", an
        // empty request and false. Spelling them out in a record is therefore accepted.
        if (f.route != FaultRoute::Any || !f.request.empty() || f.once) {
            return sdk::Error("An alias-unit fault takes no route, request kind or once.");
        }
    } else if (!f.instance.empty()) {
        return sdk::Error("Only the alias-unit fault takes an instance.");
    }
    // The default status of 0 falls outside the range, so leaving out "status" is an error for
    // this kind.
    if (f.kind == FaultKind::HttpStatus && (f.httpStatus < 100 || f.httpStatus > 599)) {
        return sdk::Error("An http-status fault needs a status from 100 to 599.");
    }
    // Runs after the padding, so "9" has become " 9" and passes, while an empty type or "123" is
    // refused.
    if (f.kind == FaultKind::ServiceError && f.errorType.size() != 2) {
        return sdk::Error("A service-error fault needs a two-character error type.");
    }
    // The limit holds for this kind alone: 65535 passes and 65536 is refused, while module-codes
    // and service-error may carry larger numbers.
    if ((f.kind == FaultKind::CprbCodes) && (f.returnCode > 0xffff || f.reasonCode > 0xffff)) {
        return sdk::Error("CPRB codes are 16-bit numbers.");
    }
    if (f.kind == FaultKind::Chain && f.chainFault == ChainFault::None) {
        return sdk::Error("A chain fault needs a chain_fault other than none.");
    }
    return f;
}

}  // namespace sim
