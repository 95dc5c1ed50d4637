// The DER records an emulated crypto module reads and writes. The module is the
// strict side of the protocol: it reads definite, minimal DER only, with exactly
// the expected elements and nothing after them, so one wrong byte from a client
// is refused rather than guessed at.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/bytes.h"
#include "sdk/result.h"

namespace sim {

// Identifiers of the administration protocol, as 32-bit values.
inline constexpr std::uint32_t FNID_ADMIN = 0x00010029;
inline constexpr std::uint32_t FNID_GET_XCP_INFO = 0x00010026;
inline constexpr std::uint32_t CK_Orvan_XCPQ_DOMAIN = 0x00000003;
inline constexpr std::uint32_t XCP_ADM_DOM_ADMIN_LOGIN = 0x00000002;
inline constexpr std::uint32_t XCP_ADM_DOM_ADMIN_LOGOUT = 0x00000004;
inline constexpr std::uint32_t XCP_ADM_DOM_SET_ATTR = 0x00000008;
inline constexpr std::uint32_t XCP_ADM_GEN_IMPORTER = 0x00000009;
inline constexpr std::uint32_t XCP_ADM_IMPORT_WK = 0x0000000C;
inline constexpr std::uint32_t XCP_ADM_COMMIT_WK = 0x0000000D;
inline constexpr std::uint32_t XCP_ADM_FINALIZE_WK = 0x0000000E;
inline constexpr std::uint32_t XCP_ADM_DOM_ZEROIZE = 0x00000010;
inline constexpr std::uint32_t XCP_ADM_DOM_CONTROLPOINT_ADD = 0x00000012;
inline constexpr std::uint32_t XCP_ADM_CLEAR_WK = 0x0000001B;
inline constexpr std::uint32_t XCP_ADM_CLEAR_NEXT_WK = 0x0000001C;
inline constexpr std::uint32_t XCP_ADMQ_DOMADMIN = 0x00010002;
inline constexpr std::uint32_t XCP_ADMQ_DEVICE_CERT = 0x00010003;
inline constexpr std::uint32_t XCP_ADMQ_DOM_CTRLPOINTS = 0x00010006;
inline constexpr std::uint32_t XCP_ADMQ_DOM_ATTRS = 0x0001000A;

// Complete encodings of the object identifiers the module compares.
extern const sdk::Bytes kOidSha256;
extern const sdk::Bytes kOidSha512;
extern const sdk::Bytes kOidEcdsaWithSha512;
extern const sdk::Bytes kOidRsaEncryption;

sdk::Bytes U32Bytes(std::uint32_t value);
sdk::Bytes DerTLV(std::uint8_t tag, sdk::ByteView content);

// A record: a SEQUENCE of OCTET STRINGs, one per field, in order.
sdk::Bytes EncodeRecord(const std::vector<sdk::Bytes>& fields);

struct DerElement {
    std::uint8_t tag = 0;
    sdk::ByteView content;
    sdk::ByteView whole;  // tag, length and content
};

// Takes elements off the front of its input; lengths must be definite and minimal.
class DerReader {
  public:
    explicit DerReader(sdk::ByteView in) : m_left(in) {}
    [[nodiscard]] sdk::Result<DerElement> next();
    // The next element, which must carry `tag`.
    [[nodiscard]] sdk::Result<DerElement> expect(std::uint8_t tag);
    bool done() const { return m_left.empty(); }

  private:
    sdk::ByteView m_left;
};

// The fields of a record that makes up the whole of `der`. `fieldCount` 0
// accepts any number of fields.
[[nodiscard]] sdk::Result<std::vector<sdk::Bytes>> DecodeRecord(sdk::ByteView der,
                                                                std::size_t fieldCount);

// One administrator's SignerInfo, as the module reads it.
struct SignerInfoFields {
    sdk::Bytes ski;
    sdk::Bytes digestOid;     // complete encoding
    sdk::Bytes signatureOid;  // complete encoding
    sdk::Bytes signature;     // content of the OCTET STRING
};
// SignerInfos concatenated without a wrapper, as an AdminReq carries them.
[[nodiscard]] sdk::Result<std::vector<SignerInfoFields>> ParseSignerInfos(sdk::ByteView der);
sdk::Bytes EncodeSignerInfo(const SignerInfoFields& fields);

// The carrier of one encrypted master key part.
struct RecipientInfoFields {
    sdk::Bytes ski;
    sdk::Bytes encryptedKey;
};
[[nodiscard]] sdk::Result<RecipientInfoFields> ParseRecipientInfo2048(sdk::ByteView der);
sdk::Bytes EncodeRecipientInfo2048(const RecipientInfoFields& fields);

}  // namespace sim
