// The first OA certificate layout: a 52-byte header, a body (fixed part, public
// key section, descriptors A and B) and a signature over the body. Offsets are
// stored next to lengths and count from where the offset field itself sits.
#pragma once

#include <cstdint>

#include "sdk/bytes.h"
#include "sdk/result.h"

namespace qx40cmds {

// Every byte-string field is a copy, so the record may outlive the data.
struct OACertificateX {
    sdk::Bytes Header;
    std::uint8_t HeaderIdName = 0;
    std::uint8_t HeaderIdVersion = 0;
    std::uint32_t HeaderTData = 0;
    std::uint32_t HeaderVDataOffset = 0;
    std::uint32_t HeaderVDataLen = 0;
    std::uint32_t HeaderVSigOffset = 0;
    std::uint32_t HeaderVSigLen = 0;
    std::uint32_t HeaderTSig = 0;
    sdk::Bytes HeaderCkoName;
    std::uint32_t HeaderCkoType = 0;
    std::uint32_t HeaderCkoStatus = 0;
    sdk::Bytes HeaderParentName;

    sdk::Bytes Body;
    std::uint8_t BodyIdName = 0;
    std::uint8_t BodyIdVersion = 0;
    std::uint32_t BodyTPublic = 0;
    std::uint32_t BodyVPublicOffset = 0;
    std::uint32_t BodyVPublicLen = 0;
    std::uint32_t BodyVDescAOffset = 0;
    std::uint32_t BodyVDescALen = 0;
    std::uint32_t BodyVDescBOffset = 0;
    std::uint32_t BodyVDescBLen = 0;
    std::uint8_t BodyDeviceNameIdName = 0;
    std::uint8_t BodyDeviceNameIdVersion = 0;
    sdk::Bytes BodyDeviceNameAdapterId;
    sdk::Bytes BodyCkoName;
    std::uint16_t BodyCkoNameNameType = 0;
    std::uint16_t BodyCkoNameIndex = 0;
    std::uint32_t BodyCkoType = 0;
    sdk::Bytes BodyParentName;
    std::uint16_t BodyParentNameNameType = 0;
    std::uint16_t BodyParentNameIndex = 0;

    sdk::Bytes PublicKey;
    // Elliptic-curve layout (BodyTPublic != 0).
    std::uint32_t ECCCurveType = 0;
    std::uint16_t ECCCurveSize = 0;
    std::uint16_t ECCPublicKeyQLen = 0;
    sdk::Bytes ECCPublicKeyQ;
    sdk::Bytes ECCPublicKeyX;
    sdk::Bytes ECCPublicKeyY;
    // RSA layout (BodyTPublic == 0).
    std::uint32_t PublicKeyType = 0;
    std::uint32_t PublicKeyTokenLength = 0;
    std::uint32_t PublicKeyNBitLength = 0;
    std::uint32_t PublicKeyNLength = 0;
    std::uint32_t PublicKeyELength = 0;
    std::uint32_t PublicKeyNOffset = 0;
    std::uint32_t PublicKeyEOffset = 0;
    sdk::Bytes PublicKeyTokenData;
    sdk::Bytes PublicKeyN;
    sdk::Bytes PublicKeyE;

    sdk::Bytes DescriptorA;
    sdk::Bytes DescriptorB;

    sdk::Bytes Signature;
    sdk::Bytes ECCSignatureR;
    sdk::Bytes ECCSignatureS;

    // On an error the record is partly filled and must not be used.
    [[nodiscard]] sdk::Status Init(sdk::ByteView data);
};

}  // namespace qx40cmds
