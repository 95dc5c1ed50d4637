/*
 * Builds a self-signed administrator certificate by patching a fixed DER body instead of encoding
 * one field by field. The template supplies all tags and lengths; the name, public point and key
 * identifier are copied over their placeholders at constant offsets, then the finished body goes
 * to the signer, and body, algorithm and signature are wrapped in one SEQUENCE. The overload
 * taking a key alone passes its own signing function to the other one, so both share the checks
 * and the layout.
 */
#include "qx40cmds/adminCertECP521.h"

#include <algorithm>
#include <array>

#include "common/asn1.h"
#include "common/fingerprints.h"
#include "common/p521.h"
#include "common/signer.h"

namespace qx40cmds {

namespace {

constexpr std::size_t kBodyLength = 409;
constexpr std::size_t kNameLength = 30;
// The offsets follow from the template's lengths: 4 header, 5 version, 3 serial and 12 algorithm
// bytes put the issuer at 24, and 42 bytes of name headers and fixed text put its blanks at 66.
// The subject starts at 132, hence 174. A change to any template byte count moves every later
// offset.
constexpr std::size_t kIssuerName = 66;
constexpr std::size_t kSubjectName = 174;
constexpr std::size_t kPoint = 229;  // 04 || X || Y
constexpr std::size_t kSKI = 377;

const sdk::Bytes kEcdsaWithSHA512{0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86,
                                  0x48, 0xCE, 0x3D, 0x04, 0x03, 0x04};

void append(sdk::Bytes& out, std::initializer_list<std::uint8_t> bytes) {
    out.insert(out.end(), bytes);
}
void appendText(sdk::Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}
// Writes 72 bytes: 13 + 18 for the organizational unit, 11 + 30 for the common name. The lengths
// 0x46, 0x27, 0x25 and 0x1E all count the 30 blanks.
void appendName(sdk::Bytes& out) {
    append(out, {0x30, 0x46, 0x31, 0x1B, 0x30, 0x19, 0x06, 0x03, 0x55, 0x04, 0x0B, 0x13, 0x12});
    appendText(out, "CUX Administration");
    append(out, {0x31, 0x27, 0x30, 0x25, 0x06, 0x03, 0x55, 0x04, 0x03, 0x13, 0x1E});
    out.insert(out.end(), kNameLength, ' ');
}

// The body with blank names and zero point and identifier.
sdk::Bytes templateBody() {
    sdk::Bytes b;
    b.reserve(kBodyLength);
    append(b, {0x30, 0x82, 0x01, 0x95});
    append(b, {0xA0, 0x03, 0x02, 0x01, 0x02});
    append(b, {0x02, 0x01, 0x00});
    b.insert(b.end(), kEcdsaWithSHA512.begin(), kEcdsaWithSHA512.end());
    appendName(b);
    append(b, {0x30, 0x22, 0x18, 0x0F});
    appendText(b, "20000101000000Z");
    append(b, {0x18, 0x0F});
    appendText(b, "21001231235959Z");
    appendName(b);
    append(b, {0x30, 0x81, 0x9B, 0x30, 0x10, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02,
               0x01, 0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23, 0x03, 0x81, 0x86, 0x00});
    b.insert(b.end(), common::kP521PointLength, 0x00);
    append(b, {0xA3, 0x2D, 0x30, 0x2B, 0x30, 0x29, 0x06, 0x03, 0x55, 0x1D, 0x0E, 0x04, 0x22, 0x04,
               0x20});
    b.insert(b.end(), 32, 0x00);
    return b;
}

}  // namespace

sdk::Result<sdk::Bytes> CreateAdminCertP521EC(EVP_PKEY* ecKey, std::string_view adminName) {
    return CreateAdminCertP521EC(ecKey, adminName, [ecKey](sdk::ByteView body) {
        return common::SignP521SHA512(ecKey, body);
    });
}

sdk::Result<sdk::Bytes> CreateAdminCertP521EC(const EVP_PKEY* ecKey, std::string_view adminName,
                                              const P521Signer& sign) {
    if (adminName.size() > kNameLength) return sdk::Error("Administrator name is too long.");
    if (!ecKey || EVP_PKEY_get_base_id(ecKey) != EVP_PKEY_EC) {
        return sdk::Error("The administrator key is not an elliptic-curve key.");
    }
    sdk::Bytes body = templateBody();
    // Taken as they are: the bytes are not checked against the PrintableString set.
    std::copy(adminName.begin(), adminName.end(), body.begin() + kIssuerName);
    // A shorter name keeps the template's blanks behind it, so the encoded lengths stay true.
    std::copy(adminName.begin(), adminName.end(), body.begin() + kSubjectName);

    auto point = common::P521PublicPoint(ecKey);
    if (!point) return point.error();
    std::copy(point->begin(), point->end(), body.begin() + kPoint);
    auto ski = common::CalculateECKeyHash(ecKey);
    if (!ski) return ski.error();
    std::copy(ski->begin(), ski->end(), body.begin() + kSKI);

    // The signature covers the whole body, so every field has to be in place by now.
    auto signature = sign(body);
    if (!signature) return signature.error();
    return common::Asn1FormSequence(
        {body, kEcdsaWithSHA512, common::Asn1FormBitString(*signature)});
}

}  // namespace qx40cmds
