// The second OA certificate layout (first byte 0x45): a 32-byte header giving the
// lengths of five sections in fixed order (info, meta data, auxiliary data, SPKI,
// signer info), each followed by its pad bytes unless its length is 0. The
// signature in the signer info covers everything before the signer info.
#pragma once

#include <cstdint>

#include "sdk/bytes.h"
#include "sdk/result.h"

namespace qx40cmds {

inline constexpr std::uint8_t OA2_CERTIFICATE_MAGIC = 0x45;

// Every byte-string field is a copy, so the record may outlive the data.
struct OA2CertificateX {
    sdk::Bytes Header;
    std::uint8_t HdrMagic = 0;
    sdk::Bytes HdrSpare;
    std::uint8_t HdrSectionCount = 0;
    std::uint32_t HdrByteCount = 0;
    std::uint32_t HdrSectionLengths0 = 0;
    std::uint32_t HdrSectionLengths1 = 0;
    std::uint32_t HdrSectionLengths2 = 0;
    std::uint32_t HdrSectionLengths3 = 0;
    std::uint32_t HdrSectionLengths4 = 0;
    sdk::Bytes HdrPadBytes;

    sdk::Bytes Info;
    std::uint32_t InfoAlgID = 0;
    sdk::Bytes InfoPadBytes;

    sdk::Bytes MetaData;
    sdk::Bytes MetaDataDer1;
    std::uint32_t MetaDataObjVersion = 0;
    sdk::Bytes MetaDataDer2;
    std::uint8_t MetaDataRootCA = 0;
    std::uint8_t MetaDataTrustBits = 0;
    std::uint8_t MetaDataIssuingSeg = 0;
    std::uint8_t MetaDataSubjectSeg = 0;
    sdk::Bytes MetaDataDer3;
    sdk::Bytes MetaDataAdapterType;
    sdk::Bytes MetaDataDer4;
    sdk::Bytes MetaDataAdapterID;
    sdk::Bytes MetaDataDer5;
    sdk::Bytes MetaDataSourceConfig;
    sdk::Bytes MetaDataDer6;
    std::uint32_t MetaDataCreationBoot = 0;
    sdk::Bytes MetaDataDer7;
    std::uint32_t MetaDataKeyType = 0;
    sdk::Bytes MetaDataDer8;
    sdk::Bytes MetaDataSubjectSKI;
    sdk::Bytes MetaDataDer9;
    sdk::Bytes MetaDataSignerSKI;
    sdk::Bytes MetaDataDer10;
    sdk::Bytes MetaDataSigningTime;
    sdk::Bytes MetaDataDer11;
    sdk::Bytes MetaDataOAInfo;
    sdk::Bytes MetaDataPadBytes;

    sdk::Bytes AuxData;
    sdk::Bytes AuxDataDer1;
    std::uint8_t AuxDataVersion = 0;
    sdk::Bytes AuxDataDer2;
    sdk::Bytes AuxDataSegHash;
    sdk::Bytes AuxDataDer3;
    sdk::Bytes AuxDataOwner2;
    sdk::Bytes AuxDataDer4;
    sdk::Bytes AuxDataOwner3;
    sdk::Bytes AuxDataPadBytes;

    sdk::Bytes Spki;
    sdk::Bytes SpkiDer1;
    sdk::Bytes SpkiOID1;
    sdk::Bytes SpkiDer2;
    sdk::Bytes SpkiOID2;
    sdk::Bytes SpkiDer3;
    std::uint8_t SpkiCompressed = 0;
    sdk::Bytes SpkiXCoordinate;
    sdk::Bytes SpkiYCoordinate;
    sdk::Bytes SpkiPadBytes;
    sdk::Bytes SpkiPublicKey;  // format byte, X, Y: 133 bytes

    sdk::Bytes Body;  // bytes 0 up to the end of the SPKI range

    sdk::Bytes SignerInfo;
    sdk::Bytes SignerInfoDer1;
    std::uint8_t SignerInfoVersion = 0;
    sdk::Bytes SignerInfoDer2;
    sdk::Bytes SignerInfoSKI;
    sdk::Bytes SignerInfoDer3;
    sdk::Bytes SignerInfoDigestAlgID;
    sdk::Bytes SignerInfoDer4;
    sdk::Bytes SignerInfoSigAlgID;
    sdk::Bytes SignerInfoDer5;
    sdk::Bytes SignerInfoR;
    sdk::Bytes SignerInfoDer6;
    sdk::Bytes SignerInfoS;
    sdk::Bytes SignerInfoPadByte;

    // On an error the record is partly filled and must not be used.
    [[nodiscard]] sdk::Status Init(sdk::ByteView data);
};

}  // namespace qx40cmds
