// OA certificate chains for emulated crypto modules, in both byte layouts, signed
// up to the simulator's root keys, with the chain faults a test or a fault
// injection asks for. Everything here is simulation-only material.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sdk/bytes.h"
#include "sdk/ossl.h"
#include "sdk/result.h"

namespace sim {

// Shared so that one set of roots can back many modules of a world.
using SharedPkey = std::shared_ptr<EVP_PKEY>;

// The private root keys: one for the first layout, two for the second.
struct RootKeys {
    SharedPkey oa1;
    SharedPkey oa2[2];
};

// One P-521 key pair.
sdk::Result<SharedPkey> GenerateP521Key();

// Fresh random roots (for example to sign a chain with a root nobody trusts).
sdk::Result<RootKeys> GenerateRootKeys();

// A roots file: three PEM private keys in this order: the first-layout root, then
// the second layout's root 1 and root 2. The committed simulator roots live in
// sim/roots/simulation-only-root-keys.pem.
sdk::Result<RootKeys> LoadRootKeys(const std::filesystem::path& pemFile);
std::string RootKeysPem(const RootKeys& roots);

// The public halves in the trust-anchors JSON that a cux build takes.
sdk::Result<std::string> TrustAnchorsJson(const RootKeys& roots);

// The 66-byte big-endian X and Y of a P-521 key.
struct P521Point {
    sdk::Bytes x, y;
};
sdk::Result<P521Point> PublicPoint(const EVP_PKEY* key);

// A key identifier: SHA-256 over 04 || X || Y. Second-layout certificates name
// their own key and their signer's key with it.
sdk::Result<sdk::Bytes> KeyIdentifier(const EVP_PKEY* key);

enum class OaFormat { First, Second };

enum class ChainFault {
    None,
    BadSignature,  // the certificate at faultIndex carries a corrupted signature
    UnknownRoot,   // the last certificate is signed by a root that no build trusts
    SelfSigned,    // the certificate at faultIndex names itself as its signer
    RsaKey,        // first layout only: the certificate at faultIndex holds an RSA key
    CurveSize,     // first layout only: the certificate at faultIndex says its curve has 384 bits
};

struct ChainSpec {
    OaFormat format = OaFormat::First;
    unsigned length = 3;     // certificates in the chain, index 0 being the module's own
    unsigned oa2Root = 0;    // second layout: which root (0 or 1) signs the last certificate
    unsigned oaInfoLen = 0;  // second layout: OA info bytes in the meta data
    bool auxData = true;     // second layout: whether the auxiliary section is present
    ChainFault fault = ChainFault::None;
    unsigned faultIndex = 0;  // for the faults that name a certificate
};

// Certificates of index 0 .. length-1. Index 0 holds `moduleKey` (P-521); the
// others hold fresh intermediate keys; the last one is signed by the root. A
// module answers a query past the end with return code 96 (and, for the second
// layout, reason code 60): that refusal is what marks the end of the chain.
sdk::Result<std::vector<sdk::Bytes>> BuildOAChain(const ChainSpec& spec, const EVP_PKEY* moduleKey,
                                                  const RootKeys& roots);

// ---- single certificates, for tests that need a hand-made one ----

// Fields of one first-layout certificate; the builder lays them out as header,
// body (fixed part, key section, descriptors A and B), signature.
struct OA1Fields {
    std::uint32_t tData = 1;
    std::uint32_t tPublic = 2;  // 0 RSA, 2 elliptic curve
    std::uint8_t curveType = 0;
    std::uint16_t curveSize = 521;
    sdk::Bytes q;           // for an EC key: 04 || X || Y
    sdk::Bytes rsaN, rsaE;  // for an RSA key
    sdk::Bytes ckoName = sdk::Bytes(8, 0);
    sdk::Bytes parentName = sdk::Bytes(8, 0);
    sdk::Bytes descA = sdk::Bytes(16, 0xa1);
    sdk::Bytes descB = sdk::Bytes(16, 0xb2);
};
// Returns the certificate with an all-zero signature and the byte range of its
// body; SignOA1 fills the signature.
struct OA1Layout {
    sdk::Bytes cert;
    std::size_t bodyOffset = 0, bodyLen = 0, sigOffset = 0, sigLen = 0;
};
OA1Layout LayOutOA1(const OA1Fields& fields);
sdk::Status SignOA1(OA1Layout& layout, const EVP_PKEY* signer);

// An 8-byte first-layout key name: 4 bytes of tag, 2 of name type, 2 of index.
sdk::Bytes OA1KeyName(std::uint16_t nameType, std::uint16_t index);

struct OA2Fields {
    sdk::Bytes subjectSki = sdk::Bytes(32, 0);
    sdk::Bytes signerSki = sdk::Bytes(32, 0);
    sdk::Bytes x = sdk::Bytes(66, 0), y = sdk::Bytes(66, 0);
    unsigned oaInfoLen = 0;
    bool auxData = true;
};
struct OA2Layout {
    sdk::Bytes cert;
    std::size_t bodyLen = 0;       // body = cert[0, bodyLen)
    std::size_t signerOffset = 0;  // start of the signer info section
};
OA2Layout LayOutOA2(const OA2Fields& fields);
sdk::Status SignOA2(OA2Layout& layout, const EVP_PKEY* signer);

// Offsets of r and s inside the second layout's signer info section.
inline constexpr std::size_t kOA2SignerROffset = 73;
inline constexpr std::size_t kOA2SignerSOffset = 141;

}  // namespace sim
