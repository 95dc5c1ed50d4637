/*
 * Cuts a certificate of the second layout into its sections and copies out their fields. The
 * header's five lengths drive everything: each section starts where the one before it ended, pad
 * bytes included, so the sections must be worked out in order. For each one, Init first checks
 * that the declared range fits the data, then points the shared field reader at its start, reads
 * at fixed offsets, and stops if a read failed.
 */
#include "qx40cmds/oa2CertificateX.h"

#include <string>

#include "qx40cmds/oaFields.h"

namespace qx40cmds {

namespace {

// The length reported is that of the whole certificate, not of the section being processed.
sdk::Error dataTooShort(std::uint64_t length, const char* processing) {
    return sdk::Error("OA2CertificateX data length too short, length = " + std::to_string(length) +
                      ", processing " + processing + ".");
}

// A section's pad bytes follow it only when its length is not 0.
std::uint64_t sectionEnd(std::uint64_t start, std::uint32_t length, std::uint32_t pad) {
    // With start 32, length 4 and pad 4 the end is 40; with length 0 it stays 32, so an absent
    // section takes no room at all.
    return start + length + (length != 0 ? pad : 0);
}

}  // namespace

sdk::Status OA2CertificateX::Init(sdk::ByteView data) {
    // Every range end is a 64-bit sum of at most five 32-bit lengths, so none
    // wraps; each range is taken through the checked sub-reader all the same.
    const std::uint64_t size = data.size();
    const sdk::ByteReader whole{data};
    OAFieldReader f{data, "OA2CertificateX"};

    // With 32 bytes present, none of the header reads below can fail, which is why no failed()
    // check follows them.
    if (size < 32) return dataTooShort(size, "header");
    f.range(0, "header");
    Header = f.bytes(0, 32);
    HdrMagic = f.u8(0);
    HdrSpare = f.bytes(1, 2);
    HdrSectionCount = f.u8(3);
    HdrByteCount = f.u32(4);
    HdrSectionLengths0 = f.u32(8);
    HdrSectionLengths1 = f.u32(12);
    HdrSectionLengths2 = f.u32(16);
    HdrSectionLengths3 = f.u32(20);
    HdrSectionLengths4 = f.u32(24);
    HdrPadBytes = f.bytes(28, 4);

    const std::uint64_t infoStart = 32;
    const std::uint64_t infoEnd = sectionEnd(infoStart, HdrSectionLengths0, 4);
    // This bounds the declared section only. The field reads below use fixed offsets and may run
    // past a short section into the next one, so they need their own failed() check.
    auto info = whole.sub(infoStart, infoEnd - infoStart);
    if (!info) return dataTooShort(size, "info section");
    Info = sdk::ToBytes(info->rest());
    f.range(infoStart, "info section");
    InfoAlgID = f.u32(0);
    InfoPadBytes = f.bytes(4, 4);
    if (f.failed()) return f.error();

    const std::uint64_t metaStart = infoEnd;
    const std::uint64_t metaEnd = sectionEnd(metaStart, HdrSectionLengths1, 3);
    auto meta = whole.sub(metaStart, metaEnd - metaStart);
    if (!meta) return dataTooShort(size, "meta data");
    MetaData = sdk::ToBytes(meta->rest());
    f.range(metaStart, "meta data");
    MetaDataDer1 = f.bytes(0, 5);
    MetaDataObjVersion = f.u32(5);
    MetaDataDer2 = f.bytes(9, 2);
    MetaDataRootCA = f.u8(11);
    MetaDataTrustBits = f.u8(12);
    MetaDataIssuingSeg = f.u8(13);
    MetaDataSubjectSeg = f.u8(14);
    MetaDataDer3 = f.bytes(15, 2);
    MetaDataAdapterType = f.bytes(17, 8);
    MetaDataDer4 = f.bytes(25, 2);
    MetaDataAdapterID = f.bytes(27, 12);
    MetaDataDer5 = f.bytes(39, 2);
    MetaDataSourceConfig = f.bytes(41, 32);
    MetaDataDer6 = f.bytes(73, 2);
    MetaDataCreationBoot = f.u32(75);
    MetaDataDer7 = f.bytes(79, 2);
    MetaDataKeyType = f.u32(81);
    MetaDataDer8 = f.bytes(85, 2);
    MetaDataSubjectSKI = f.bytes(87, 32);
    MetaDataDer9 = f.bytes(119, 2);
    MetaDataSignerSKI = f.bytes(121, 32);
    MetaDataDer10 = f.bytes(153, 2);
    MetaDataSigningTime = f.bytes(155, 16);
    MetaDataDer11 = f.bytes(171, 2);
    // The OA info's length is the length byte of the encoding in front of it.
    const std::uint8_t oaInfoLen = f.u8(172);
    // The length byte moves only what follows inside this section: a value of 20 puts the info at
    // offsets 173 to 192 and the pad bytes at 193. The next section's start still comes from the
    // header's length.
    MetaDataOAInfo = f.bytes(173, oaInfoLen);
    MetaDataPadBytes = f.bytes(173ull + oaInfoLen, 3);
    if (f.failed()) return f.error();

    const std::uint64_t auxStart = metaEnd;
    std::uint64_t auxEnd = auxStart;
    // This is the one section skipped when its length is 0. Without the test, the fixed offsets
    // would read the SPKI's bytes as auxiliary data. When skipped, auxEnd equals auxStart, the
    // SPKI begins right after the meta data, and the auxiliary fields are left untouched.
    if (HdrSectionLengths2 != 0) {
        auxEnd = sectionEnd(auxStart, HdrSectionLengths2, 5);
        auto aux = whole.sub(auxStart, auxEnd - auxStart);
        if (!aux) return dataTooShort(size, "auxiliary data");
        AuxData = sdk::ToBytes(aux->rest());
        f.range(auxStart, "auxiliary data");
        AuxDataDer1 = f.bytes(0, 4);
        AuxDataVersion = f.u8(4);
        AuxDataDer2 = f.bytes(5, 2);
        AuxDataSegHash = f.bytes(7, 64);
        AuxDataDer3 = f.bytes(71, 2);
        AuxDataOwner2 = f.bytes(73, 4);
        AuxDataDer4 = f.bytes(77, 2);
        AuxDataOwner3 = f.bytes(79, 4);
        // The fields end at offset 83, so a section of length 83 with its 5 pad bytes spans 88.
        AuxDataPadBytes = f.bytes(83, 5);
        if (f.failed()) return f.error();
    }

    const std::uint64_t spkiStart = auxEnd;
    const std::uint64_t spkiEnd = sectionEnd(spkiStart, HdrSectionLengths3, 2);
    auto spki = whole.sub(spkiStart, spkiEnd - spkiStart);
    if (!spki) return dataTooShort(size, "SPKI");
    Spki = sdk::ToBytes(spki->rest());
    f.range(spkiStart, "SPKI");
    SpkiDer1 = f.bytes(0, 7);
    SpkiOID1 = f.bytes(7, 7);
    SpkiDer2 = f.bytes(14, 2);
    SpkiOID2 = f.bytes(16, 5);
    SpkiDer3 = f.bytes(21, 4);
    SpkiCompressed = f.u8(25);
    SpkiXCoordinate = f.bytes(26, 66);
    SpkiYCoordinate = f.bytes(92, 66);
    SpkiPadBytes = f.bytes(158, 2);
    // Overlaps the three fields read above on purpose of having the point in one piece: the format
    // byte at 25, X at 26 to 91 and Y at 92 to 157 make 1 + 66 + 66 = 133 bytes.
    SpkiPublicKey = f.bytes(25, 133);
    if (f.failed()) return f.error();
    // The signed bytes run from the header through the SPKI's pad bytes without a gap, so the
    // header and all padding are covered too. Leaving any of them out would change the digest.
    auto body = whole.sub(0, spkiEnd);
    if (!body) return dataTooShort(size, "SPKI");
    Body = sdk::ToBytes(body->rest());

    const std::uint64_t signerStart = spkiEnd;
    const std::uint64_t signerEnd = sectionEnd(signerStart, HdrSectionLengths4, 1);
    auto signer = whole.sub(signerStart, signerEnd - signerStart);
    if (!signer) return dataTooShort(size, "signer info");
    SignerInfo = sdk::ToBytes(signer->rest());
    f.range(signerStart, "signer info");
    SignerInfoDer1 = f.bytes(0, 5);
    SignerInfoVersion = f.u8(5);
    SignerInfoDer2 = f.bytes(6, 2);
    SignerInfoSKI = f.bytes(8, 32);
    SignerInfoDer3 = f.bytes(40, 4);
    SignerInfoDigestAlgID = f.bytes(44, 9);
    SignerInfoDer4 = f.bytes(53, 4);
    SignerInfoSigAlgID = f.bytes(57, 8);
    SignerInfoDer5 = f.bytes(65, 8);
    // R and S are taken as 66 bytes each at fixed places, the coordinate size of P-521. S ends at
    // offset 207, where the single pad byte sits.
    SignerInfoR = f.bytes(73, 66);
    SignerInfoDer6 = f.bytes(139, 2);
    SignerInfoS = f.bytes(141, 66);
    SignerInfoPadByte = f.bytes(207, 1);
    if (f.failed()) return f.error();
    return {};
}

}  // namespace qx40cmds
