// The emulated crypto module: its persistent state and the one entry point that
// answers an HTP request text the way a module behind the service would.
//
// Everything here is simulation material. The module key and the importer keys
// are kept in the state in clear so that a world survives a restart of the
// simulator; they protect nothing and must never be used outside simulation.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/faults.h"
#include "sdk/bytes.h"
#include "sdk/ossl.h"
#include "sdk/result.h"
#include "sdk/secure.h"

namespace sim {

// Register states as the domain-information query reports them.
inline constexpr std::uint8_t kRegisterEmpty = 0;
inline constexpr std::uint8_t kCurrentValid = 1;
inline constexpr std::uint8_t kNewFullUncommitted = 2;
inline constexpr std::uint8_t kNewFullCommitted = 3;

struct MasterKeyRegister {
    std::uint8_t status = kRegisterEmpty;
    // Only the verification pattern is kept: the simulated module never uses a
    // master key, so the key itself is dropped as soon as its pattern is known.
    sdk::Bytes vp = sdk::Bytes(32, 0);
};

struct Administrator {
    sdk::Bytes ski;          // 32 bytes, from the certificate's key
    sdk::Bytes certificate;  // DER, exactly as installed
};

struct AttributeEntry {
    std::uint32_t index = 0;
    std::uint32_t value = 0;
};

struct DomainState {
    std::uint32_t index = 0;  // the domain index of the CPRB and the unit's location
    sdk::Bytes domainId;      // the module's identifier of the domain; starts with the index
    std::vector<Administrator> administrators;  // in installation order
    std::size_t maxAdministrators = 8;          // beyond this an install is refused (261)
    // Reported in this order; an index left out reads as absent to the client.
    std::vector<AttributeEntry> attributes;
    sdk::Bytes controlPoints;
    sdk::Bytes transactionCounter;  // fixed width (8 bytes), big-endian
    MasterKeyRegister currentRegister;
    MasterKeyRegister newRegister;
    sdk::SecureBytes importerKeyDer;  // DER RSA-2048 private key; empty when none
};

struct ModuleState {
    std::string serial;               // 8 characters; the first 8 bytes of the module identifier
    std::uint32_t index = 0;          // crypto-module index of the HTP request text
    sdk::Bytes moduleId;              // serial followed by 8 identifying bytes
    sdk::SecureBytes keyDer;          // DER P-521 private key that signs every answer
    int oaFormat = 1;                 // 1 or 2: which OA certificate layout the chain uses
    std::vector<sdk::Bytes> oaChain;  // index 0 is the module's own certificate
    std::vector<DomainState> domains;
};

// A new module with a fresh P-521 key and one empty domain (imprint mode,
// default attributes and control points) per index. The OA chain is left
// empty: the world builds it from ModulePublicPoint and stores it.
sdk::Result<ModuleState> NewModule(const std::string& serial, std::uint32_t index,
                                   const std::vector<std::uint32_t>& domainIndices);

// The module key, for building the OA chain that certifies it.
sdk::Result<sdk::EvpPkeyPtr> ModuleKey(const ModuleState& module);
// The module key's public point, 04 || X || Y (133 bytes).
sdk::Result<sdk::Bytes> ModulePublicPoint(const ModuleState& module);
// SHA-256 over that point: the identifier the module names itself by.
sdk::Result<sdk::Bytes> ModuleKeySKI(const ModuleState& module);

DomainState* FindDomain(ModuleState& module, std::uint32_t domainIndex);

nlohmann::json ModuleToJson(const ModuleState& module);
// Never throws; a malformed record is an Error naming what is wrong.
sdk::Result<ModuleState> ModuleFromJson(const nlohmann::json& j);

struct HTPOutcome {
    std::string responseText;
    // What the request was, for the request log: "query:attributes",
    // "query:admins", "query:admin", "query:control-points", "query:device-cert",
    // "query:domain-info", "command:admin-add", "command:admin-remove",
    // "command:set-attributes", "command:control-point-add", "command:zeroize",
    // "command:clear-current", "command:clear-new", "command:commit",
    // "command:finalize", "command:gen-importer", "command:import", or
    // "malformed" when the request could not be read that far.
    std::string kind;
    // The first failure in the answer, at whichever layer: the service status
    // record (layer "service"), the CPRB ("cprb"), the administrative answer
    // ("admin") or the command ("command"); all zero and "" on success.
    std::string layer;
    std::uint32_t returnCode = 0;
    std::uint32_t reasonCode = 0;
    // SignerInfos the AdminReq carried (for an import, those of its key parts;
    // 0 for queries and unreadable ones), so a test can see who signed what.
    std::size_t signatures = 0;
    bool stateChanged = false;  // the world must be written back
};

// What an HTP request text asks for, as HTPOutcome::kind names it, without
// answering it; "malformed" when it cannot be read that far.
std::string HTPRequestKind(std::string_view requestText);

// Answers one HTP request text addressed to the unit at `domainIndex` of
// `module`. It never fails: every refusal is itself an answer. `fault` holds the
// module-level faults active for this request (faults.h); a forced module code
// replaces the administrative answer (signed as usual) without running the request.
HTPOutcome HandleHTPRequest(ModuleState& module, std::uint32_t domainIndex,
                            std::string_view requestText, const ModuleFault& fault = {});

}  // namespace sim
