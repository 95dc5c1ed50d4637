// The two OA certificate parsers: field placement at the edges of both layouts,
// every length message, and truncation that must never read past the data.
#include <gtest/gtest.h>

#include <string>

#include "lib/oacert_builder.h"
#include "qx40cmds/oa2CertificateX.h"
#include "qx40cmds/oaCertificateX.h"

using qx40cmds::OA2CertificateX;
using qx40cmds::OACertificateX;

namespace {

// Stores v with its highest byte first: the shifts are 24, 16, 8 and 0, so 251 becomes 00 00 00
// fb. Nothing checks the position, so at + 3 must lie inside b.
void put32(sdk::Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Byte i gets the value i + 1, so neighbouring bytes differ and a coordinate cut one byte too
// early or too late compares unequal. Byte 0 is then set to 0x04, the marker of an uncompressed
// point; len must therefore be at least 1.
sdk::Bytes point(std::size_t len) {
    sdk::Bytes q(len);
    for (std::size_t i = 0; i < len; ++i) q[i] = static_cast<std::uint8_t>(i + 1);
    q[0] = 0x04;
    return q;
}

// The default of 133 bytes is one marker byte plus two coordinates of 66 bytes, the width of a
// 521-bit number. The two key names differ in type and in index, so a parser that swaps their
// ranges is caught.
sim::OA1Layout oa1(std::size_t qLen = 133) {
    sim::OA1Fields f;
    f.q = point(qLen);
    f.ckoName = sim::OA1KeyName(0x8000, 1);
    f.parentName = sim::OA1KeyName(0x9000, 2);
    return sim::LayOutOA1(f);
}

// Both identifiers and both coordinates have a fill byte of their own, so a mixed-up range shows
// in the comparison. The two parameters change the length of the middle sections and so move what
// follows them.
sim::OA2Layout oa2(unsigned oaInfoLen, bool aux) {
    sim::OA2Fields f;
    f.subjectSki = sdk::Bytes(32, 0x11);
    f.signerSki = sdk::Bytes(32, 0x22);
    f.x = sdk::Bytes(66, 0x33);
    f.y = sdk::Bytes(66, 0x44);
    f.oaInfoLen = oaInfoLen;
    f.auxData = aux;
    return sim::LayOutOA2(f);
}

// The iterator arithmetic is unchecked: from + n must not exceed b.size(), or the expected value
// itself is read out of bounds.
sdk::Bytes slice(const sdk::Bytes& b, std::size_t from, std::size_t n) {
    return sdk::Bytes(b.begin() + from, b.begin() + from + n);
}

// An empty string means that the data parsed, so one comparison covers success and message alike.
// The object belongs to the caller, who can look at its fields afterwards.
std::string initError(OACertificateX& c, const sdk::Bytes& data) {
    const sdk::Status st = c.Init(data);
    return st ? "" : st.error().text();
}

std::string initError(OA2CertificateX& c, const sdk::Bytes& data) {
    const sdk::Status st = c.Init(data);
    return st ? "" : st.error().text();
}

}  // namespace

TEST(OACertificateX, PlacesEveryRangeFromItsOffsetField) {
    const sim::OA1Layout l = oa1();
    OACertificateX c;
    ASSERT_EQ(initError(c, l.cert), "");
    EXPECT_EQ(c.HeaderTData, 1u);
    EXPECT_EQ(c.Body, slice(l.cert, l.bodyOffset, l.bodyLen));
    EXPECT_EQ(c.BodyTPublic, 2u);
    EXPECT_EQ(c.BodyCkoName, sim::OA1KeyName(0x8000, 1));
    EXPECT_EQ(c.BodyCkoNameNameType, 0x8000);
    EXPECT_EQ(c.BodyCkoNameIndex, 1);
    EXPECT_EQ(c.BodyParentNameNameType, 0x9000);
    EXPECT_EQ(c.BodyParentNameIndex, 2);
    EXPECT_EQ(c.ECCCurveSize, 521);
    EXPECT_EQ(c.ECCPublicKeyQ, point(133));
    // Q is the marker byte followed by the two halves: X takes bytes 1 to 66 and Y takes bytes 67
    // to 132.
    EXPECT_EQ(c.ECCPublicKeyX, slice(point(133), 1, 66));
    EXPECT_EQ(c.ECCPublicKeyY, slice(point(133), 67, 66));
    EXPECT_EQ(c.DescriptorA, sdk::Bytes(16, 0xa1));
    EXPECT_EQ(c.DescriptorB, sdk::Bytes(16, 0xb2));
    // The 140 bytes are an 8-byte signature header and two numbers of 66 bytes, so R begins at 8
    // and S at 8 + 66 = 74.
    EXPECT_EQ(c.Signature, slice(l.cert, l.sigOffset, 140));
    EXPECT_EQ(c.ECCSignatureR, slice(l.cert, l.sigOffset + 8, 66));
    EXPECT_EQ(c.ECCSignatureS, slice(l.cert, l.sigOffset + 74, 66));
}

// Without the marker 131 bytes remain, which cannot be halved. The parser still succeeds and keeps
// Q as it is, so code that needs X and Y must be ready to find them empty.
TEST(OACertificateX, EvenQLengthLeavesTheCoordinatesEmpty) {
    OACertificateX c;
    ASSERT_EQ(initError(c, oa1(132).cert), "");
    EXPECT_EQ(c.ECCPublicKeyQ.size(), 132u);
    EXPECT_TRUE(c.ECCPublicKeyX.empty());
    EXPECT_TRUE(c.ECCPublicKeyY.empty());
}

TEST(OACertificateX, OddSignatureRemainderMakesSTheLongerHalf) {
    sim::OA1Layout l = oa1();
    // The signature length at byte 20 grows from 140 to 141, and the appended byte keeps the data
    // long enough for it. After the 8 header bytes 133 remain: R gets 133 / 2 = 66 and S the other
    // 67.
    put32(l.cert, 20, 141);
    l.cert.push_back(0xee);
    OACertificateX c;
    ASSERT_EQ(initError(c, l.cert), "");
    EXPECT_EQ(c.ECCSignatureR, slice(l.cert, l.sigOffset + 8, 66));
    EXPECT_EQ(c.ECCSignatureS, slice(l.cert, l.sigOffset + 74, 67));
}

// With the body offset 0 the body starts at byte 8, inside the header, so the
// header's own fields double as the body's. Here they are chosen so that the key
// section and the signature are one and the same range at byte 100.
TEST(OACertificateX, BodyOffsetZeroOverlapsTheHeader) {
    // An offset counts from the position of its own field. The body is at 8 + 0, the signature at
    // 16 + 84 = 100, and the body's key offset, which is that same field at byte 16, leads to 100
    // as well.
    sdk::Bytes d(100, 0);
    put32(d, 4, 1);     // HeaderTData
    put32(d, 8, 0);     // HeaderVDataOffset: body at byte 8
    put32(d, 12, 251);  // HeaderVDataLen, also BodyTPublic (not 0: the elliptic-curve layout)
    put32(d, 16, 84);   // HeaderVSigOffset, also BodyVPublicOffset: both reach byte 100
    put32(d, 20, 159);  // HeaderVSigLen, also BodyVPublicLen
    // The key section has 26 fixed bytes before Q. Its curve size is 0x0209 = 521 and its Q length
    // is 133, which makes 26 + 133 = 159 bytes, the length written at byte 20.
    sdk::Bytes key(26, 0);
    key[22] = 0x02;
    key[23] = 0x09;  // curve size 521
    key[25] = 133;
    d.insert(d.end(), key.begin(), key.end());
    const sdk::Bytes q = point(133);
    d.insert(d.end(), q.begin(), q.end());
    // Body and signature both have to end here: 8 + 251 = 259 and 100 + 159 = 259. Whoever resizes
    // the key or Q must change both lengths in the header too.
    ASSERT_EQ(d.size(), 259u);

    OACertificateX c;
    ASSERT_EQ(initError(c, d), "");
    EXPECT_EQ(c.Body, slice(d, 8, 251));
    EXPECT_EQ(c.BodyTPublic, 251u);
    EXPECT_EQ(c.PublicKey, slice(d, 100, 159));
    EXPECT_EQ(c.Signature, c.PublicKey);
    EXPECT_EQ(c.ECCCurveSize, 521);
    EXPECT_EQ(c.ECCPublicKeyX, slice(q, 1, 66));
    EXPECT_TRUE(c.DescriptorA.empty());
    EXPECT_TRUE(c.ECCSignatureR.empty());  // split only for key type 2
}

TEST(OACertificateX, ReadsTheRsaLayout) {
    sim::OA1Fields f;
    // Key type 0 selects the RSA layout. The token length then counts 92 fixed bytes plus the
    // modulus and exponent, 256 + 3 = 259.
    f.tPublic = 0;
    f.rsaN = sdk::Bytes(256, 0xc5);
    f.rsaE = {1, 0, 1};
    const sim::OA1Layout l = sim::LayOutOA1(f);
    OACertificateX c;
    ASSERT_EQ(initError(c, l.cert), "");
    EXPECT_EQ(c.PublicKeyTokenLength, 92u + 259u);
    EXPECT_EQ(c.PublicKeyN, f.rsaN);
    EXPECT_EQ(c.PublicKeyE, f.rsaE);
    EXPECT_EQ(c.PublicKeyTokenData.size(), 259u);
    EXPECT_TRUE(c.ECCSignatureR.empty());
}

TEST(OACertificateX, EachLengthCheckHasItsMessage) {
    // For the ranges inside the body, a length equal to the body length is enough to fail: each
    // starts after the body's first byte, so its end falls past the body's end.
    const sim::OA1Layout base = oa1();
    const std::size_t size = base.cert.size();
    const std::string body = std::to_string(base.bodyLen);
    // Positions of the body's length fields inside the certificate.
    const std::size_t pubLen = base.bodyOffset + 12, descALen = base.bodyOffset + 20,
                      descBLen = base.bodyOffset + 28;
    const struct {
        const char* why;
        std::size_t field;  // a 32-bit field to overwrite, or 0 to cut the data
        std::uint32_t value;
        // The size after the patch. The full size leaves the data whole, and size - 1 takes away
        // the signature's last byte.
        std::size_t keep;
        std::string want;
    } cases[] = {
        {"header", 0, 0, 51,
         "OACertificateX data length too short, length = 51, processing header."},
        {"body", 12, static_cast<std::uint32_t>(size), size,
         "OACertificateX data length too short, length = " + std::to_string(size) +
             ", processing body."},
        {"public key", pubLen, static_cast<std::uint32_t>(base.bodyLen), size,
         "OACertificateX body length too short, body length = " + body +
             ", processing public key."},
        {"descriptor A", descALen, static_cast<std::uint32_t>(base.bodyLen), size,
         "OACertificateX body length too short, body length = " + body +
             ", processing Descriptor A."},
        {"descriptor B", descBLen, static_cast<std::uint32_t>(base.bodyLen), size,
         "OACertificateX body length too short, body length = " + body +
             ", processing Descriptor B."},
        {"signature", 0, 0, size - 1,
         "OACertificateX data length too short, length = " + std::to_string(size - 1) +
             ", processing signature."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        sdk::Bytes d = base.cert;
        if (c.field != 0) put32(d, c.field, c.value);
        d.resize(c.keep);
        OACertificateX cert;
        EXPECT_EQ(initError(cert, d), c.want);
    }
}

// These declared lengths get past the range checks, and the parse has to fail later, when a field
// inside a range is read.
TEST(OACertificateX, FieldsReachingPastTheDataFail) {
    const sim::OA1Layout base = oa1();
    const std::size_t key = base.bodyOffset + 72;  // the key section follows the body's fixed part
    struct Case {
        const char* why;
        // A plain function pointer, so the lambdas cannot capture anything and receive the key
        // offset and the layout as arguments.
        void (*patch)(sdk::Bytes&, std::size_t key, const sim::OA1Layout&);
    };
    const Case cases[] = {
        {"Q length beyond the data",
         [](sdk::Bytes& d, std::size_t k, const sim::OA1Layout&) {
             // Q now claims 65535 bytes, far more than the certificate holds.
             d[k + 24] = 0xff, d[k + 25] = 0xff;
         }},
        {"body fixed part cut by the end of the data",
         [](sdk::Bytes& d, std::size_t, const sim::OA1Layout& l) {
             // The offset counts from byte 8, so size - 48 puts the body at size - 40. A length of
             // 40 ends exactly with the data and passes the body check, but the fixed part needs
             // 72 bytes.
             put32(d, 8,
                   static_cast<std::uint32_t>(d.size() - 8 -
                                              40));  // body starts 40 bytes before the end
             put32(d, 12, 40);
             (void)l;
         }},
        {"RSA token length under 92",
         [](sdk::Bytes& d, std::size_t k, const sim::OA1Layout& l) {
             put32(d, l.bodyOffset + 4, 0);
             // One less than the 92 fixed bytes, so an unchecked subtraction of 92 would wrap to a
             // huge token data length.
             put32(d, k + 4, 91);
         }},
        {"RSA modulus beyond the data",
         [](sdk::Bytes& d, std::size_t k, const sim::OA1Layout& l) {
             put32(d, l.bodyOffset + 4, 0);
             put32(d, k + 4, 92);
             // Close to the 32-bit limit: 0xfffffff0 + 92 wraps to 76, so a bounds check done in
             // 32 bits would let it through.
             put32(d, k + 12, 0xfffffff0);
         }},
        {"type-2 signature shorter than 8 bytes",
         [](sdk::Bytes& d, std::size_t, const sim::OA1Layout&) { put32(d, 20, 7); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        sdk::Bytes d = base.cert;
        c.patch(d, key, base);
        OACertificateX cert;
        const std::string err = initError(cert, d);
        EXPECT_NE(err, "");
        // A "length too short" message would mean that a range check stopped the parse first and
        // the field read was not reached.
        EXPECT_EQ(err.find("length too short"), std::string::npos) << err;
    }
}

TEST(OA2CertificateX, PlacesEverySection) {
    // The OA info length is one byte, so 0 and 255 are its two ends. Each is combined here with at
    // least one choice of auxiliary data.
    const struct {
        unsigned oaInfoLen;
        bool aux;
    } shapes[] = {{0, true}, {0, false}, {9, true}, {255, false}};
    for (const auto& s : shapes) {
        SCOPED_TRACE(std::to_string(s.oaInfoLen) + (s.aux ? " with" : " without") +
                     " auxiliary data");
        const sim::OA2Layout l = oa2(s.oaInfoLen, s.aux);
        OA2CertificateX c;
        ASSERT_EQ(initError(c, l.cert), "");
        // The meta data follows the 32-byte header and the 8-byte info section. Its own fixed
        // fields take 173 bytes, then come the OA info and 3 pad bytes, hence 176 plus the info
        // length.
        const std::size_t meta = 32 + 8;
        EXPECT_EQ(c.MetaData.size(), 176u + s.oaInfoLen);
        EXPECT_EQ(c.MetaDataOAInfo, sdk::Bytes(s.oaInfoLen, 0x5a));
        EXPECT_EQ(c.MetaDataPadBytes, slice(l.cert, meta + 173 + s.oaInfoLen, 3));
        EXPECT_EQ(c.MetaDataSubjectSKI, sdk::Bytes(32, 0x11));
        EXPECT_EQ(c.MetaDataSignerSKI, sdk::Bytes(32, 0x22));
        EXPECT_EQ(c.AuxData.size(), s.aux ? 88u : 0u);
        EXPECT_EQ(c.AuxDataSegHash.size(), s.aux ? 64u : 0u);
        // Without auxiliary data the SPKI follows the meta data's pad bytes directly.
        const std::size_t spki = meta + 176 + s.oaInfoLen + (s.aux ? 88 : 0);
        EXPECT_EQ(c.Spki, slice(l.cert, spki, 160));
        EXPECT_EQ(c.SpkiXCoordinate, sdk::Bytes(66, 0x33));
        EXPECT_EQ(c.SpkiYCoordinate, sdk::Bytes(66, 0x44));
        EXPECT_EQ(c.SpkiPublicKey, slice(l.cert, spki + 25, 133));
        EXPECT_EQ(c.Body, slice(l.cert, 0, spki + 160));
        EXPECT_EQ(c.SignerInfo, slice(l.cert, l.signerOffset, 208));
        EXPECT_EQ(c.SignerInfoR, slice(l.cert, l.signerOffset + 73, 66));
        EXPECT_EQ(c.SignerInfoS, slice(l.cert, l.signerOffset + 141, 66));
    }
}

TEST(OA2CertificateX, EachLengthCheckHasItsMessage) {
    const sim::OA2Layout l = oa2(4, true);
    // With 4 bytes of OA info the sections end at 40, 220, 308 and 468. Cutting one byte before an
    // end leaves the earlier sections whole, so the message must name the section that was cut.
    const std::size_t infoEnd = 40, metaEnd = infoEnd + 180, auxEnd = metaEnd + 88,
                      spkiEnd = auxEnd + 160;
    const struct {
        std::size_t keep;
        const char* processing;
    } cases[] = {
        {31, "header"},
        {infoEnd - 1, "info section"},
        {metaEnd - 1, "meta data"},
        {auxEnd - 1, "auxiliary data"},
        {spkiEnd - 1, "SPKI"},
        {l.cert.size() - 1, "signer info"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.processing);
        sdk::Bytes d = l.cert;
        d.resize(c.keep);
        OA2CertificateX cert;
        EXPECT_EQ(initError(cert, d),
                  "OA2CertificateX data length too short, length = " + std::to_string(c.keep) +
                      ", processing " + c.processing + ".");
    }
}

TEST(OA2CertificateX, FieldsReachingPastTheDataFail) {
    const sim::OA2Layout base = oa2(0, false);
    const struct {
        const char* why;
        std::size_t field;
        std::uint32_t value;
        std::size_t keep;
    } cases[] = {
        // The declared lengths only place the sections; the fixed fields do not shrink with them.
        {"signer info declared as 1 byte at the end", 24, 1, base.signerOffset + 2},
        {"SPKI declared as 1 byte at the end", 20, 1, base.bodyLen - 157},
        {"OA info longer than what is left", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        sdk::Bytes d = base.cert;
        if (c.field != 0) {
            put32(d, c.field, c.value);
            d.resize(c.keep);
        } else {
            // The info claims 255 bytes where 100 are left after its length byte. The length
            // written at byte 12 becomes 270, and 40 + 270 = 310 still lies inside the 313 bytes
            // kept.
            d[40 + 172] = 0xff;  // OA info length byte
            d.resize(40 + 173 + 100);
            put32(d, 12, 173 + 100 - 3);
        }
        OA2CertificateX cert;
        const std::string err = initError(cert, d);
        EXPECT_NE(err, "");
        EXPECT_EQ(err.find("length too short"), std::string::npos) << err;
    }
}

// Under the sanitizers any read past the data fails the run; every proper prefix
// of a certificate whose last range ends the data must also be refused.
TEST(OACertificates, EveryTruncationIsRefused) {
    const sdk::Bytes oa1Cert = oa1().cert;
    // Starts with an empty view and stops one byte short of the whole certificate, which would
    // parse.
    for (std::size_t n = 0; n < oa1Cert.size(); ++n) {
        OACertificateX c;
        EXPECT_FALSE(c.Init(sdk::ByteView(oa1Cert).first(n))) << n;
    }
    for (const bool aux : {true, false}) {
        const sdk::Bytes oa2Cert = oa2(3, aux).cert;
        for (std::size_t n = 0; n < oa2Cert.size(); ++n) {
            OA2CertificateX c;
            EXPECT_FALSE(c.Init(sdk::ByteView(oa2Cert).first(n))) << n;
        }
    }
}
