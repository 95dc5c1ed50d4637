// The state of an emulated crypto module: its domains, keys and OA chain, how
// a new one is made, and how it is kept in the world file. What the module does
// with a request is module.h's (the envelope) and module_commands.h's (the
// administrative blocks); both work on these records.
//
// Everything here is simulation material. The module key and the importer keys
// are kept in the state in clear so that a world survives a restart of the
// simulator; they protect nothing and must never be used outside simulation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sdk/bytes.h"
#include "sdk/ossl.h"
#include "sdk/result.h"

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
    sdk::Bytes importerKeyDer;  // DER RSA-2048 private key; empty when none
};

// The module key as the module signs with it: decoded once from the state's
// DER, with the identifier it names itself by. Decoding a P-521 key (its
// group set up, its public point computed) costs more than the signature.
struct ModuleSigner {
    sdk::EvpPkeyPtr key;
    sdk::Bytes ski;        // SHA-256 over the public point
    sdk::Bytes derDigest;  // SHA-256 over the DER it was decoded from
};

struct ModuleState {
    std::string serial;       // 8 characters; the first 8 bytes of the module identifier
    std::uint32_t index = 0;  // crypto-module index of the HTP request text
    sdk::Bytes moduleId;      // serial followed by 8 identifying bytes
    // DER P-521 private key that signs every answer. Like the importer keys,
    // in ordinary memory: the world file holds them in clear, and a locked page
    // for each key is one memory mapping of its own, of which the kernel allows
    // about 65,000 a process; a world of 50,000 modules then has none left for
    // its threads' stacks.
    sdk::Bytes keyDer;
    int oaFormat = 1;                 // 1 or 2: which OA certificate layout the chain uses
    std::vector<sdk::Bytes> oaChain;  // index 0 is the module's own certificate
    std::vector<DomainState> domains;
    // Made by ModuleSigningKey on first use and kept with the module (a copy
    // of the state shares it); never written to the world file.
    std::shared_ptr<const ModuleSigner> signer;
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
// The key every answer is signed with, decoded the first time and kept in
// `module.signer`; decoded again only when `keyDer` no longer holds the key it
// was made from. Not safe against another thread using the same module (or a
// copy of it) at once: a server holds the module's lock.
sdk::Result<const ModuleSigner*> ModuleSigningKey(ModuleState& module);

DomainState* FindDomain(ModuleState& module, std::uint32_t domainIndex);
const DomainState* FindDomain(const ModuleState& module, std::uint32_t domainIndex);

nlohmann::json ModuleToJson(const ModuleState& module);
// Never throws; a malformed record is an Error naming what is wrong.
sdk::Result<ModuleState> ModuleFromJson(const nlohmann::json& j);

}  // namespace sim
