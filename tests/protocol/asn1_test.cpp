/*
 * Pins down the DER encoding and reading helpers by exact bytes and exact error texts. The
 * encoding tests compare lengths and wrapped elements with literal bytes. The reading test gives
 * each input a fresh reader with Asn1Error as its source of messages, so a changed wording fails
 * here too.
 */
#include "common/asn1.h"

#include <gtest/gtest.h>

using common::Asn1EncodeLength;
using sdk::Bytes;

TEST(Asn1EncodeLength, UsesTheShortestFormForEachRange) {
    // Up to 127 the length is its own single byte; above that, the first byte is 0x80 plus the
    // number of big-endian length bytes, so 256 becomes 82 01 00.
    const struct {
        std::size_t length;
        Bytes want;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7f}},
        {128, {0x81, 0x80}},
        {255, {0x81, 0xff}},
        {256, {0x82, 0x01, 0x00}},
        {65535, {0x82, 0xff, 0xff}},
        {65536, {0x83, 0x01, 0x00, 0x00}},
        {16777216, {0x84, 0x01, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(Asn1EncodeLength(c.length), c.want);
    }
}

TEST(Asn1Form, WrapsContentInTagAndLength) {
    // The 00 before the content is the bit string's count of unused bits, and it makes the length
    // 3 for two content bytes.
    EXPECT_EQ(common::Asn1FormBitString(Bytes{0x04, 0xab}), (Bytes{0x03, 0x03, 0x00, 0x04, 0xab}));
    EXPECT_EQ(common::Asn1FormSequence({}), (Bytes{0x30, 0x00}));
    EXPECT_EQ(common::Asn1FormSequence({{0x02, 0x01, 0x05}, {0x04, 0x00}}),
              (Bytes{0x30, 0x05, 0x02, 0x01, 0x05, 0x04, 0x00}));

    // 130 exceeds 127, so the header takes three bytes, 04 81 82, and the whole 133.
    const Bytes content(130, 0x5a);
    const Bytes os = common::Asn1FormOctetString(content);
    ASSERT_EQ(os.size(), 133u);
    EXPECT_EQ(Bytes(os.begin(), os.begin() + 3), (Bytes{0x04, 0x81, 0x82}));
    EXPECT_EQ(Bytes(os.begin() + 3, os.end()), content);
}

// The texts the structures read with these rules show, fault by fault.
TEST(Asn1Error, NamesEachFaultOfTheReader) {
    const std::string pastEnd = "ASN.1 element reaches beyond the end of the data";
    const std::string badLength = "Invalid length of ASN.1 length field";
    // The five length bytes spell 1, and one content byte follows: it is their number that is
    // refused, not the value.
    const struct {
        const char* why;
        Bytes data;
        std::string want;
    } cases[] = {
        {"indefinite length", {0x30, 0x80, 0x00, 0x00}, badLength},
        {"five length bytes", {0x30, 0x85, 0, 0, 0, 0, 1, 0}, badLength},
        {"length byte FF", {0x30, 0xff}, badLength},
        {"wrong tag", {0x31, 0x00}, "Expected SEQUENCE tag not found"},
        {"empty data", {}, pastEnd},
        {"no length byte", {0x30}, pastEnd},
        {"long form cut short", {0x30, 0x82, 0x01}, pastEnd},
        {"content one byte short", {0x30, 0x03, 0x02, 0x01}, pastEnd},
        {"four-byte length far beyond", {0x30, 0x84, 0xff, 0xff, 0xff, 0xff, 0x00}, pastEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        sdk::DerReader r{c.data, common::Asn1Error};
        auto got = r.element(common::ASN1_SEQUENCE_TAG, "SEQUENCE");
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), c.want);
    }
    // The sequence ends after five bytes, so element succeeds and only end reports the leftover
    // 00.
    const Bytes trailing{0x30, 0x03, 0x02, 0x01, 0x05, 0x00};
    sdk::DerReader r{trailing, common::Asn1Error};
    ASSERT_TRUE(r.element(common::ASN1_SEQUENCE_TAG, "SEQUENCE"));
    EXPECT_EQ(r.end("SignerInfo").error().text(),
              "ASN.1 SignerInfo holds data after its last element");
}
