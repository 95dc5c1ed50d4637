// Loading a new master key into one unit (ImportWK), and its building blocks:
// the module's importer key (an RSA-2048 key generated inside the module, under
// which each key part travels encrypted), the RecipientInfo that carries one
// encrypted part, and the import blocks: one signed AdminReq per part
// (SignedAdminReq of signedCommand.h) inside one unsigned request that carries
// them all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/domains.h"
#include "common/mkpartfile.h"
#include "qx40cmds/adminRecords.h"
#include "sdk/bytes.h"
#include "sdk/ossl.h"
#include "sdk/passwords.h"
#include "sdk/result.h"
#include "sdk/run.h"
#include "sdk/secure.h"

namespace qx40cmds {

// Loads the new master key register of `de` from `parts` (in the order
// entered), each part signed by `skfiles`: a fresh importer key
// (CreateSignedHTPRequest), then one attribute query whose identifiers and
// next counter every block of this import shares; each part unsealed through
// `secrets` (common::UnsealKeyPart: each file opened once per run), encrypted
// under the importer key at once and wrapped in its own signed import block;
// the unsigned request that carries them all, and its answer checked. No part
// is unsealed before the importer key's answer has been checked as the answer
// to its request, so a part never goes to a key the unit did not give. The
// first error ends the load; nothing is retried.
[[nodiscard]] sdk::Status ImportWK(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                                   const common::DomainEntry& de,
                                   const std::vector<common::KeyPartFile>& parts,
                                   const std::vector<std::string>& skfiles);

// Block to sign with CreateSignedHTPRequest; the input is 00 00 00 00.
AdminBlk GenerateImporterKey2048Request();

struct ImporterKey {
    sdk::Bytes Modulus;   // unsigned big-endian, as stored (no leading zero byte)
    sdk::Bytes Exponent;  // unsigned big-endian, as stored
    sdk::Bytes SKI;       // 32 bytes: SHA-256 of the DER RSA public key
    sdk::EvpPkeyPtr Key;  // the public key, for RSA PKCS #1 v1.5 encryption
};

// The CmdOutput of the importer-key answer: SEQUENCE { SEQUENCE { OID, NULL },
// BIT STRING { DER RSAPublicKey } }. Outside input: nothing past it is read,
// an empty BIT STRING is refused, and no element inside may hold more than its
// parts; as with every record, bytes after the outer SEQUENCE are not looked at.
[[nodiscard]] sdk::Result<ImporterKey> ReadImporterKey2048(sdk::ByteView cmdOutput);
// A key part goes only to an RSA key of exactly 2048 bits with the exponent
// 65537: anything else is not the key the module is made to generate.
[[nodiscard]] sdk::Status CheckImporterKey2048(const ImporterKey& key);
// The answer block, checked by ExchangeAdmin, read and checked as above.
[[nodiscard]] sdk::Result<ImporterKey> GenerateImporterKey2048Response(const AdminRspBlk& block);

// A key part encrypted under the importer key, RSA with PKCS #1 v1.5 padding
// (256 bytes).
[[nodiscard]] sdk::Result<sdk::Bytes> EncryptForImporter(const ImporterKey& importer,
                                                         const sdk::SecureBytes& keyPart);

// Carries one encrypted key part: SEQUENCE { INTEGER 2, [0] SKI,
// SEQUENCE { rsaEncryption, NULL }, OCTET STRING encrypted part }.
struct RecipientInfo2048 {
    std::uint8_t Version = 0;
    sdk::Bytes SKI;
    sdk::Bytes AlgID;  // the complete AlgorithmIdentifier SEQUENCE
    sdk::Bytes EncryptedKey;

    void Initialize(sdk::ByteView ski, sdk::ByteView encrKey);
    // 316 bytes for a 32-byte SKI and a 256-byte part.
    sdk::Bytes Encode() const;
};

// Blocks completed by ImportWK (identifiers and counter of one fresh attribute
// query for all parts). The key info's SKI must be 32 bytes: the
// module finds its importer key by it.
[[nodiscard]] sdk::Result<AdminBlk> ImportWKRequest(sdk::ByteView domainID, sdk::ByteView moduleID,
                                                    sdk::ByteView transactionCounter,
                                                    const RecipientInfo2048& keyInfo);
// `keyPartRequests`: the encoded, signed AdminReq of each part, concatenated.
AdminBlk BigImportWKRequest(sdk::ByteView domainID, sdk::ByteView moduleID,
                            sdk::ByteView transactionCounter, sdk::ByteView keyPartRequests);

}  // namespace qx40cmds
