/*
 * Parses the first layout by following offsets: the header locates the body and the signature
 * within the certificate, and the body locates the key section and both descriptors within itself.
 * Whole ranges are cut with checked sub-readers, while single fields go through one OAFieldReader
 * that keeps its first error. Fields of a key layout that does not apply are left as they were, so
 * Init expects a fresh record.
 */
#include "qx40cmds/oaCertificateX.h"

#include <string>

#include "qx40cmds/oaFields.h"

namespace qx40cmds {

namespace {

sdk::Error dataTooShort(std::uint64_t length, const char* processing) {
    return sdk::Error("OACertificateX data length too short, length = " + std::to_string(length) +
                      ", processing " + processing + ".");
}

// Used for parts that must lie within the body; the length given is the body's, not the
// certificate's.
sdk::Error bodyTooShort(std::uint64_t length, const char* processing) {
    return sdk::Error("OACertificateX body length too short, body length = " +
                      std::to_string(length) + ", processing " + processing + ".");
}

}  // namespace

sdk::Status OACertificateX::Init(sdk::ByteView data) {
    // Every offset below is formed in 64 bits from 32-bit fields, so none wraps.
    const std::uint64_t size = data.size();
    const sdk::ByteReader whole{data};
    OAFieldReader f{data, "OACertificateX"};

    if (size < 52) return dataTooShort(size, "header");
    f.range(0, "header");
    Header = f.bytes(0, 52);
    HeaderIdName = f.u8(0);
    HeaderIdVersion = f.u8(1);
    HeaderTData = f.u32(4);
    HeaderVDataOffset = f.u32(8);
    HeaderVDataLen = f.u32(12);
    HeaderVSigOffset = f.u32(16);
    HeaderVSigLen = f.u32(20);
    HeaderTSig = f.u32(24);
    HeaderCkoName = f.bytes(28, 8);
    HeaderCkoType = f.u32(36);
    HeaderCkoStatus = f.u32(40);
    HeaderParentName = f.bytes(44, 8);

    // The body may start inside the header (offset 0 puts it at byte 8).
    const std::uint64_t bodyStart = 8ull + HeaderVDataOffset;
    const std::uint64_t bodyLen = HeaderVDataLen;
    // The 8 is the position of HeaderVDataOffset itself. An offset of 44 therefore starts the body
    // at byte 52, right after the header.
    auto body = whole.sub(bodyStart, bodyLen);
    if (!body) return dataTooShort(size, "body");
    Body = sdk::ToBytes(body->rest());
    f.range(bodyStart, "body");
    BodyIdName = f.u8(0);
    BodyIdVersion = f.u8(1);
    BodyTPublic = f.u32(4);
    BodyVPublicOffset = f.u32(8);
    BodyVPublicLen = f.u32(12);
    BodyVDescAOffset = f.u32(16);
    BodyVDescALen = f.u32(20);
    BodyVDescBOffset = f.u32(24);
    BodyVDescBLen = f.u32(28);
    BodyDeviceNameIdName = f.u8(32);
    BodyDeviceNameIdVersion = f.u8(33);
    BodyDeviceNameAdapterId = f.bytes(36, 8);
    // The name type and index are also the last four of these eight bytes, at 56 and 58. The
    // parent name repeats the pattern at 64, with 68 and 70.
    BodyCkoName = f.bytes(52, 8);
    BodyCkoNameNameType = f.u16(56);
    BodyCkoNameIndex = f.u16(58);
    BodyCkoType = f.u32(60);
    BodyParentName = f.bytes(64, 8);
    BodyParentNameNameType = f.u16(68);
    BodyParentNameIndex = f.u16(70);
    // A failed read yields 0, so this check must come before the offsets and lengths above are
    // used to cut the body.
    if (f.failed()) return f.error();

    // The public key and the descriptors lie inside the body, at offsets from
    // its fields.
    auto publicKey = body->sub(8ull + BodyVPublicOffset, BodyVPublicLen);
    if (!publicKey) return bodyTooShort(bodyLen, "public key");
    PublicKey = sdk::ToBytes(publicKey->rest());
    // The field reader counts from the start of the certificate, not of the body. With the body at
    // 52 and an offset of 64, the section starts at 52 + 8 + 64 = 124.
    const std::uint64_t keyStart = bodyStart + 8 + BodyVPublicOffset;
    f.range(keyStart, "public key");
    if (BodyTPublic != 0) {
        ECCCurveType = f.u8(20);
        ECCCurveSize = f.u16(22);
        ECCPublicKeyQLen = f.u16(24);
        ECCPublicKeyQ = f.bytes(26, ECCPublicKeyQLen);
        // Only an odd length can be a format byte followed by two equal halves.
        if (!f.failed() && ECCPublicKeyQLen > 1 && ECCPublicKeyQLen % 2 == 1) {
            // For a length of 133, half is 66: X takes bytes 1 to 66 of Q and Y bytes 67 to 132.
            // After a failed read Q is empty while the length keeps its value, so the failed()
            // test above keeps these iterators within Q.
            const std::size_t half = (ECCPublicKeyQLen - 1u) / 2;
            ECCPublicKeyX.assign(ECCPublicKeyQ.begin() + 1, ECCPublicKeyQ.begin() + 1 + half);
            ECCPublicKeyY.assign(ECCPublicKeyQ.begin() + 1 + half, ECCPublicKeyQ.end());
        }
    } else {
        PublicKeyType = f.u32(0);
        PublicKeyTokenLength = f.u32(4);
        PublicKeyNBitLength = f.u32(8);
        PublicKeyNLength = f.u32(12);
        PublicKeyELength = f.u32(16);
        PublicKeyNOffset = f.u32(52);
        PublicKeyEOffset = f.u32(56);
        if (!f.failed() && PublicKeyTokenLength < 92) {
            f.fail("OACertificateX RSA key token length " + std::to_string(PublicKeyTokenLength) +
                   " is shorter than its 92-byte header.");
        }
        // A token length below 92 would wrap this subtraction, but the failure recorded above
        // makes the reader return empty before it looks at the length.
        PublicKeyTokenData = f.bytes(92, PublicKeyTokenLength - 92ull);
        // Unlike the offsets in the header and body, these two count from the start of the key
        // section, not from the field that holds them.
        PublicKeyN = f.bytes(PublicKeyNOffset, PublicKeyNLength);
        PublicKeyE = f.bytes(PublicKeyEOffset, PublicKeyELength);
    }
    if (f.failed()) return f.error();

    // 16 and, further down, 24 are the positions of the descriptors' offset fields in the body.
    auto descriptorA = body->sub(16ull + BodyVDescAOffset, BodyVDescALen);
    if (!descriptorA) return bodyTooShort(bodyLen, "Descriptor A");
    DescriptorA = sdk::ToBytes(descriptorA->rest());

    auto descriptorB = body->sub(24ull + BodyVDescBOffset, BodyVDescBLen);
    if (!descriptorB) return bodyTooShort(bodyLen, "Descriptor B");
    DescriptorB = sdk::ToBytes(descriptorB->rest());

    // The signature is bounded by the whole certificate, since it is located by the header and not
    // by the body.
    auto signature = whole.sub(16ull + HeaderVSigOffset, HeaderVSigLen);
    if (!signature) return dataTooShort(size, "signature");
    Signature = sdk::ToBytes(signature->rest());
    // For other values r and s are not filled in; VerifyOASignature treats an empty r or s as not
    // verifying.
    if (BodyTPublic == 2) {
        // Eight bytes of signature header, then r and s; an odd remainder makes s the longer.
        if (Signature.size() < 8) {
            return sdk::Error("OACertificateX signature of " + std::to_string(Signature.size()) +
                              " bytes is shorter than its 8-byte header.");
        }
        // A signature of 140 bytes gives h = 66, with r at 8 to 73 and s at 74 to 139.
        const std::size_t h = (Signature.size() - 8) / 2;
        ECCSignatureR.assign(Signature.begin() + 8, Signature.begin() + 8 + h);
        ECCSignatureS.assign(Signature.begin() + 8 + h, Signature.end());
    }
    return {};
}

}  // namespace qx40cmds
