/*
 * Builds the RSA administrator certificate as a record and encodes it to DER from the inside out.
 * The setters replace the placeholders left by Initialize, and the overloaded encode functions
 * turn each part of the record into bytes that the enclosing part wraps with its own tag and
 * length. SetSignature signs the encoding of the body as it stands at that moment, and Encode
 * produces the body afresh, so a member changed after signing leaves a signature that no longer
 * matches.
 */
#include "qx40cmds/adminCertRSA2048.h"

#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "common/asn1.h"
#include "common/digests.h"
#include "common/signer.h"
#include "sdk/ossl.h"

namespace qx40cmds {

namespace {

constexpr std::size_t kNameLength = 30;
// One leading 00 and the 256 modulus bytes. The 00 keeps the INTEGER positive when the modulus has
// its top bit set.
constexpr std::size_t kModulusField = 257;
constexpr std::size_t kModulusOffset = 9;  // behind 00 30 82 01 0A 02 82 01 01
constexpr std::size_t kSignatureLength = 256;
constexpr std::int64_t kExponent = 65537;

const sdk::Bytes kSha256WithRSA{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
const sdk::Bytes kRsaEncryption{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const sdk::Bytes kOrgUnit{0x55, 0x04, 0x0B};
const sdk::Bytes kCommonName{0x55, 0x04, 0x03};
const sdk::Bytes kSubjectKeyIdentifier{0x55, 0x1D, 0x0E};

constexpr std::uint8_t kInteger = sdk::ASN1_INTEGER_TAG;
constexpr std::uint8_t kBitString = sdk::ASN1_BIT_STRING_TAG;
constexpr std::uint8_t kOctetString = sdk::ASN1_OCTET_STRING_TAG;
constexpr std::uint8_t kOID = sdk::ASN1_OID_TAG;
constexpr std::uint8_t kPrintableString = sdk::ASN1_PRINTABLE_STRING_TAG;
constexpr std::uint8_t kGeneralizedTime = sdk::ASN1_GENERALIZED_TIME_TAG;
constexpr std::uint8_t kSequence = sdk::ASN1_SEQUENCE_TAG;
constexpr std::uint8_t kSet = sdk::ASN1_SET_TAG;

sdk::Bytes tlv(std::uint8_t tag, sdk::ByteView content) {
    sdk::Bytes out{tag};
    const sdk::Bytes len = common::Asn1EncodeLength(content.size());
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// The members must already be complete encodings: they are joined in the order given, and only
// then is the outer length known.
sdk::Bytes constructed(std::uint8_t tag, std::initializer_list<sdk::Bytes> members) {
    sdk::Bytes content;
    for (const sdk::Bytes& m : members) content.insert(content.end(), m.begin(), m.end());
    return tlv(tag, content);
}

// Shortest two's-complement form.
sdk::Bytes integer(std::int64_t value) {
    sdk::Bytes content;
    auto v = static_cast<std::uint64_t>(value);
    for (int i = 7; i >= 0; --i) content.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    // Drops a leading byte only while the next one still carries the same sign. 65537 starts as 00
    // 00 00 00 00 01 00 01 and ends as 01 00 01; 128 keeps its 00 as 00 80, since 80 alone would
    // read as -128; zero keeps its last byte.
    while (content.size() > 1 && ((content[0] == 0x00 && !(content[1] & 0x80)) ||
                                  (content[0] == 0xFF && (content[1] & 0x80)))) {
        content.erase(content.begin());
    }
    return tlv(kInteger, content);
}

// The order is identifier, NULL, second identifier, which is the order readAlgID expects; the last
// two are left out when unset.
sdk::Bytes encode(const AlgID& a) {
    sdk::Bytes content = tlv(kOID, a.ObjID);
    if (a.Null) content.insert(content.end(), {sdk::ASN1_NULL_TAG, 0x00});
    if (!a.ObjID2.empty()) {
        const sdk::Bytes oid2 = tlv(kOID, a.ObjID2);
        content.insert(content.end(), oid2.begin(), oid2.end());
    }
    return tlv(kSequence, content);
}

sdk::Bytes encode(const AlgIDRSA2048& a) {
    AlgID withNull{a.ObjID, true, a.ObjID2};
    return encode(withNull);
}

// Each attribute gets a SET of its own, so a name is a SEQUENCE of two one-member SETs.
sdk::Bytes encode(const Name2& n) {
    return tlv(kSet, constructed(kSequence, {tlv(kOID, n.TheName.OID),
                                             tlv(kPrintableString, n.TheName.PrintableString)}));
}

// The organizational unit has to come first: the decoder tells the two names apart by position,
// and IsCUXCertificate searches the first one.
sdk::Bytes encode(const Names& n) {
    return constructed(kSequence, {encode(n.OrgName), encode(n.CommonName)});
}

// The member order is the certificate's field order, and readBody reads it in the same sequence.
// With the 30-byte names and the 257-byte modulus the result is 546 bytes, 4 of them the header.
sdk::Bytes encode(const CertBodyRSA2048& b) {
    const Seq2& ext = b.TheExtensions.TheSeq1.TheSeq2;
    return constructed(
        kSequence,
        {
            constructed(CERT_VERSION_TAG, {integer(b.TheVersion.Version)}),
            integer(b.SerialNumber),
            encode(b.Algorithm),
            encode(b.TheIssuer),
            constructed(kSequence, {tlv(kGeneralizedTime, b.Validity.NotBefore),
                                    tlv(kGeneralizedTime, b.Validity.NotAfter)}),
            encode(b.TheSubject),
            constructed(kSequence, {encode(b.ThePublicKey.Algorithm),
                                    tlv(kBitString, b.ThePublicKey.ThePublicKey)}),
            constructed(
                CERT_EXTENSIONS_TAG,
                {constructed(kSequence, {constructed(kSequence, {tlv(kOID, ext.ObjID),
                                                                 tlv(kOctetString, ext.SKI)})})}),
        });
}

Names namesWith(std::string_view commonName) {
    return Names{
        Name2{Name{kOrgUnit, sdk::Bytes(sdk::AsBytes("CUX Administration").begin(),
                                        sdk::AsBytes("CUX Administration").end())}},
        Name2{Name{kCommonName, sdk::Bytes(commonName.begin(), commonName.end())}},
    };
}

}  // namespace

// Has to run first: it overwrites every member, so a later call discards the name, key and
// signature already set.
void CertificateRSA2048::Initialize() {
    const std::string blank(kNameLength, ' ');
    // X.509 counts versions from zero, so 2 means version 3, the one that allows extensions.
    TheBody.TheVersion.Version = 2;
    TheBody.SerialNumber = 0;
    TheBody.Algorithm = AlgID{kSha256WithRSA, false, {}};
    TheBody.TheIssuer = namesWith(blank);
    const std::string_view notBefore = "20000101000000Z";
    const std::string_view notAfter = "21001231235959Z";
    TheBody.Validity = TimeRange{sdk::Bytes(notBefore.begin(), notBefore.end()),
                                 sdk::Bytes(notAfter.begin(), notAfter.end())};
    TheBody.TheSubject = namesWith(blank);

    TheBody.ThePublicKey.Algorithm = AlgIDRSA2048{kRsaEncryption, {}};
    // These ten bytes are the unused-bits byte, the SEQUENCE header, the INTEGER header and the
    // modulus's leading 00. The SEQUENCE length 0x010A is 266: 4 + 257 for the modulus and 5 for
    // the exponent. The whole field is 271 bytes.
    sdk::Bytes key{0x00, 0x30, 0x82, 0x01, 0x0A, 0x02, 0x82, 0x01, 0x01, 0x00};
    key.insert(key.end(), kSignatureLength, 0xFF);
    key.insert(key.end(), {0x02, 0x03, 0x01, 0x00, 0x01});
    TheBody.ThePublicKey.ThePublicKey = std::move(key);

    // The extension value is itself an OCTET STRING, so its header 04 20 belongs to the content;
    // GetSKI removes those two bytes again.
    sdk::Bytes ski{0x04, 0x20};
    ski.insert(ski.end(), 32, 0xFF);
    TheBody.TheExtensions.TheSeq1.TheSeq2 = Seq2{kSubjectKeyIdentifier, std::move(ski)};

    Algorithm = AlgID{kSha256WithRSA, false, {}};
    Signature.assign(1, 0x00);
    Signature.insert(Signature.end(), kSignatureLength, 0xFF);
}

sdk::Status CertificateRSA2048::SetAdminName(std::string_view newName) {
    if (newName.size() > kNameLength) return sdk::Error("Administrator name is too long");
    std::string padded(newName);
    // Padding to a fixed width keeps the body the same size for every accepted name; an empty name
    // becomes 30 blanks.
    padded.resize(kNameLength, ' ');
    TheBody.TheIssuer = namesWith(padded);
    TheBody.TheSubject = namesWith(padded);
    return {};
}

sdk::Status CertificateRSA2048::SetPublicKey(sdk::ByteView publicKey) {
    if (publicKey.size() != kModulusField) {
        return sdk::Error("An RSA public key must be 257 bytes in length");
    }
    sdk::Bytes& field = TheBody.ThePublicKey.ThePublicKey;
    // An uninitialized record has an empty field, and the copy below would write past its end.
    if (field.size() < kModulusOffset + kModulusField) {
        return sdk::Error("The certificate record was not initialized.");
    }
    // The identifier always names exponent 65537, as the certificate states it.
    auto hash = calculateRSAKeyHash(publicKey, kExponent);
    // The hash is taken before anything is written, so a failure leaves both the old key and the
    // old identifier in place.
    if (!hash) return hash.error();
    std::copy(publicKey.begin(), publicKey.end(), field.begin() + kModulusOffset);
    sdk::Bytes ski{0x04, 0x20};
    ski.insert(ski.end(), hash->begin(), hash->end());
    TheBody.TheExtensions.TheSeq1.TheSeq2.SKI = std::move(ski);
    return {};
}

sdk::Status CertificateRSA2048::SetSignature(EVP_PKEY* rsaKey) {
    return SetSignature(
        [rsaKey](sdk::ByteView body) { return common::Signature256(body, rsaKey); });
}

sdk::Status CertificateRSA2048::SetSignature(
    const std::function<sdk::Result<sdk::Bytes>(sdk::ByteView data)>& sign) {
    // The body's own encoding is bytes 4 to 549 of the encoded certificate.
    const sdk::Bytes body = encode(TheBody);
    auto sig = sign(body);
    if (!sig) return sig.error();
    // The BIT STRING needs an unused-bits byte in front. A 256-byte signature gets a 00 here, a
    // 257-byte one is taken to have it already, and any other length is refused with the old
    // signature kept.
    if (sig->size() == kSignatureLength) {
        sig->insert(sig->begin(), 0x00);
    } else if (sig->size() != kSignatureLength + 1) {
        return sdk::Error("Signature length is not valid");
    }
    Signature = std::move(*sig);
    return {};
}

sdk::Bytes CertificateRSA2048::Encode() const {
    return constructed(kSequence, {encode(TheBody), encode(Algorithm), tlv(kBitString, Signature)});
}

// Hashes the same structure the certificate carries: for a 257-byte modulus and exponent 65537 the
// input is the 270 bytes of the public key field behind its unused-bits byte. The modulus is not
// normalized, so leaving out the leading 00 gives a different hash.
sdk::Result<sdk::Bytes> calculateRSAKeyHash(sdk::ByteView modulus, std::int64_t publicExponent) {
    const ModAndExp key{sdk::Bytes(modulus.begin(), modulus.end()), publicExponent};
    const sdk::Bytes der =
        constructed(kSequence, {tlv(kInteger, key.Modulus), integer(key.Exponent)});
    return common::Sha256(der);
}

}  // namespace qx40cmds
