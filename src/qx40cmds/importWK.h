// The building blocks of loading a new master key: the module's importer key
// (an RSA-2048 key generated inside the module, under which each key part
// travels encrypted), the RecipientInfo that carries one encrypted part, and the
// import blocks. The caller strings them together for each unit: importer key,
// then one signed AdminReq per part (SignedAdminReq of signedCommand.h) and one
// unsigned request that carries them all.
#pragma once

#include <string_view>

#include "common/domains.h"
#include "qx40cmds/adminRecords.h"
#include "sdk/bytes.h"
#include "sdk/ossl.h"
#include "sdk/result.h"
#include "sdk/secure.h"

namespace qx40cmds {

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

// Blocks the caller completes itself (identifiers and counter of one fresh
// attribute query for all parts). The key info's SKI must be 32 bytes: the
// module finds its importer key by it.
[[nodiscard]] sdk::Result<AdminBlk> ImportWKRequest(sdk::ByteView domainID, sdk::ByteView moduleID,
                                                    sdk::ByteView transactionCounter,
                                                    const RecipientInfo2048& keyInfo);
// `keyPartRequests`: the encoded, signed AdminReq of each part, concatenated.
AdminBlk BigImportWKRequest(sdk::ByteView domainID, sdk::ByteView moduleID,
                            sdk::ByteView transactionCounter, sdk::ByteView keyPartRequests);

}  // namespace qx40cmds
