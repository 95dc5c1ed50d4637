// The journal's request and answer lines (the format is in common/journal.h),
// and the pieces of the protocol that reading them back needs: the kind of a
// request, the administrators' SignerInfos it carries, and their signatures.
//
// An import is recorded without its key parts. Its request line has, in place
// of "request", an "import" object:
//   "module_index", "domain_index"  the request text's two indices
//   "cmd", "domain_id", "module_id", "counter"  the carrier block's fields
//       (hexadecimal), so that the answer can still be bound to the request
//   "parts"  one object per key part, in the order carried:
//     "keynum", "description", "vp"  as the caller knows the part
//     "importer_ski"                 the importer key it is encrypted under
//     "encrypted_part_sha256"        SHA-256 of the encrypted part
//     "signed_digests"  the digest of the part's signed block that each of its
//                       SignerInfos signed: {"sha512": …} for P-521 signers,
//                       {"sha256": …} for RSA signers
//     "signer_infos"    each SignerInfo, whole, in hexadecimal
// The signed block itself holds the encrypted part, so only its digests are
// kept: the signatures can be checked against them, the block not rebuilt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/domains.h"
#include "common/journal.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/signerInfo.h"
#include "sdk/bytes.h"
#include "sdk/result.h"

namespace qx40cmds {

// "query:attributes", "command:admin-add", … (common/journal.h lists them).
// The prefix is IsQuery's verdict on the block (adminRecords.h); the module
// information request, which has no block, only reads.
[[nodiscard]] sdk::Result<std::string> RequestKind(std::string_view htpRequest);

// The request line of every request but an import: the whole text and its kind.
[[nodiscard]] sdk::Result<common::JournalEntry> RequestEntry(const common::DomainEntry& de,
                                                             std::string_view htpRequest);

// What the caller knows of each key part the import carries, in that order.
struct KeyPartLabel {
    std::size_t keynum = 0;
    std::string description;
    std::string vp;  // hexadecimal, as the part file stores it
};

// The "import" record of an import carrier's request text (above). Nothing of
// a key part or its encryption is in it. The carrier must carry exactly one
// signed part request per label.
[[nodiscard]] sdk::Result<nlohmann::ordered_json> ImportRecord(
    std::string_view htpRequest, const std::vector<KeyPartLabel>& parts);
[[nodiscard]] sdk::Result<common::JournalEntry> ImportRequestEntry(
    const common::DomainEntry& de, std::string_view htpRequest,
    const std::vector<KeyPartLabel>& parts);

// The answer line: `response` is the HTP response text, none when nothing came
// back; `verdict` the outcome of the exchange (ExchangeAdmin's, or the module
// information query's reading); `signature` as the exchange was told.
common::JournalEntry AnswerEntry(std::uint64_t requestSeq, const common::DomainEntry& de,
                                 std::optional<std::string_view> response,
                                 const sdk::Status& verdict,
                                 ModuleSignature signature = ModuleSignature::Verify);

// The two calls of an exchange, each doing nothing without a journal
// (CUX_JOURNAL unset). A query changes nothing on the unit: its request line,
// and the answer to it, may wait for the next synced line (JournalSync::Later),
// which keeps a listing of many modules fast. Every other line is on disk
// before the call returns. A failure is the error to stop with: the request
// must then not be sent.
struct JournalMark {
    std::uint64_t seq = 0;  // of the request line
    bool query = false;
    // A commit or a finalize names the new register's pattern, and the module
    // refuses it unless that is what the register holds: an ok answer proves
    // what the unsigned register query only reported. The answer line then
    // records it as "proven" (common/journal.h).
    std::optional<nlohmann::ordered_json> proves;
};
[[nodiscard]] sdk::Result<std::optional<JournalMark>> JournalRequest(sdk::RunJournal* journal,
                                                                     const common::DomainEntry& de,
                                                                     std::string_view htpRequest);
[[nodiscard]] sdk::Result<std::optional<JournalMark>> JournalImportRequest(
    sdk::RunJournal* journal, const common::DomainEntry& de, std::string_view htpRequest,
    const std::vector<KeyPartLabel>& parts);
// `request` is what JournalRequest returned (nothing: no journal, no line).
// `counterFloor` is the counter the answer was held to (Expect::counterFloor),
// so that the verdict can be checked again from the line.
[[nodiscard]] sdk::Status JournalAnswer(sdk::RunJournal* journal,
                                        const std::optional<JournalMark>& request,
                                        const common::DomainEntry& de,
                                        std::optional<std::string_view> response,
                                        const sdk::Status& verdict,
                                        ModuleSignature signature = ModuleSignature::Verify,
                                        const std::optional<sdk::Bytes>& counterFloor = {});

// The two ways administrators sign: ECDSA on P-521 over SHA-512, and the X9.31
// block over SHA-256 raised to an RSA-2048 key.
enum class AdminSignatureKind { P521SHA512, RSA2048X931 };
// By the SignerInfo's algorithm pair; any other pair is an error.
[[nodiscard]] sdk::Result<AdminSignatureKind> SignatureKindOf(const SignerInfo& info);
// The digest such a signature is made over: SHA-512 or SHA-256 of `data`.
sdk::Bytes SignedDigest(AdminSignatureKind kind, sdk::ByteView data);
// Whether `publicKey` is a key administrators sign with: an uncompressed point
// on P-521 (133 bytes) or the DER RSAPublicKey of a 2048-bit RSA key.
[[nodiscard]] sdk::Result<AdminSignatureKind> AdminPublicKeyKind(sdk::ByteView publicKey);
// Whether the SignerInfo's signature over `digest` verifies with `publicKey`,
// the bytes whose SHA-256 is the signer's SKI (an uncompressed P-521 point or a
// DER RSAPublicKey of 2048 bits). The text of a failure says what failed.
[[nodiscard]] sdk::Status VerifyAdminSignature(const SignerInfo& info, sdk::ByteView publicKey,
                                               sdk::ByteView digest);

}  // namespace qx40cmds
