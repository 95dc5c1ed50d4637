/*
 * Covers the helpers that write and read single ASN.1 elements. The writers put a tag and the
 * shortest possible length before the content. The readers take a buffer and an offset and give
 * back either the content or the offset behind the element, so that a caller can step from one
 * element to the next. They also accept longer length forms, but refuse the indefinite one, and
 * report failures as error values with fixed texts.
 */
#include "common/asn1.h"

#include <gtest/gtest.h>

using common::Asn1EncodeLength;
using sdk::Bytes;

TEST(Asn1EncodeLength, UsesTheShortestFormForEachRange) {
    // The rows sit on both sides of each change of form. Up to 127 the length is a single byte;
    // from 128 on, the first byte is 0x80 plus the number of length bytes, so 65536 becomes 83 01
    // 00 00.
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
    // A BIT STRING starts with a count of unused bits, here 00, so two bytes of data give a length
    // of 3.
    EXPECT_EQ(common::Asn1FormBitString(Bytes{0x04, 0xab}), (Bytes{0x03, 0x03, 0x00, 0x04, 0xab}));
    EXPECT_EQ(common::Asn1FormSequence({}), (Bytes{0x30, 0x00}));
    EXPECT_EQ(common::Asn1FormSequence({{0x02, 0x01, 0x05}, {0x04, 0x00}}),
              (Bytes{0x30, 0x05, 0x02, 0x01, 0x05, 0x04, 0x00}));

    // 130 no longer fits the short form, so the header grows to three bytes and the whole to 133.
    const Bytes content(130, 0x5a);
    const Bytes os = common::Asn1FormOctetString(content);
    ASSERT_EQ(os.size(), 133u);
    EXPECT_EQ(Bytes(os.begin(), os.begin() + 3), (Bytes{0x04, 0x81, 0x82}));
    EXPECT_EQ(Bytes(os.begin() + 3, os.end()), content);
}

TEST(Asn1Read, AcceptsNonMinimalLongFormsAndSkipsWholeElements) {
    const Bytes seq{0x30, 0x81, 0x03, 0x02, 0x01, 0x05};
    auto content = common::Asn1GetSequenceBytes(seq, 0);
    ASSERT_TRUE(content) << content.error().text();
    EXPECT_EQ(Bytes(content->begin(), content->end()), (Bytes{0x02, 0x01, 0x05}));
    auto end = common::Asn1SkipSequence(seq, 0);
    ASSERT_TRUE(end);
    // Three header bytes, since 03 is spelled 81 03, and three content bytes put the end at 6.
    EXPECT_EQ(*end, 6u);

    // Offsets count from the start of the buffer, not of the enclosing content; 3 is where the
    // INTEGER inside the SEQUENCE begins.
    auto inner = common::Asn1GetIntegerBytes(seq, 3);
    ASSERT_TRUE(inner);
    EXPECT_EQ(Bytes(inner->begin(), inner->end()), (Bytes{0x05}));
    auto behind = common::Asn1SkipInteger(seq, 3);
    ASSERT_TRUE(behind);
    EXPECT_EQ(*behind, 6u);

    const Bytes integer{0x02, 0x02, 0x00, 0xff};
    auto value = common::Asn1GetIntegerBytes(integer, 0);
    ASSERT_TRUE(value);
    // The content comes back raw: the leading 00 that keeps ff positive is not stripped.
    EXPECT_EQ(Bytes(value->begin(), value->end()), (Bytes{0x00, 0xff}));

    // Four length bytes are accepted even with leading zeros; the next test shows that five are
    // not.
    const Bytes octets{0x04, 0x84, 0x00, 0x00, 0x00, 0x01, 0x7e};
    auto os = common::Asn1GetOctetStringBytes(octets, 0);
    ASSERT_TRUE(os);
    EXPECT_EQ(Bytes(os->begin(), os->end()), (Bytes{0x7e}));
}

TEST(Asn1Read, FailsWithoutReadingPastTheData) {
    const std::string pastEnd = "ASN.1 element reaches beyond the end of the data";
    const std::string badLength = "Invalid length of ASN.1 length field";
    // Each row has to fail at a particular check. With SIZE_MAX, adding 1 to the offset would wrap
    // to 0, so the bounds test has to hold without such a sum. A declared length of 3 with two
    // bytes left is short by one.
    const struct {
        const char* why;
        Bytes data;
        std::size_t offset;
        std::string want;
    } cases[] = {
        {"indefinite length", {0x30, 0x80, 0x00, 0x00}, 0, badLength},
        {"five length bytes", {0x30, 0x85, 0, 0, 0, 0, 1, 0}, 0, badLength},
        {"length byte FF", {0x30, 0xff}, 0, badLength},
        {"wrong tag", {0x31, 0x00}, 0, "Expected SEQUENCE tag not found"},
        {"empty data", {}, 0, pastEnd},
        {"offset at the end", {0x30, 0x00}, 2, pastEnd},
        {"offset far beyond", {0x30, 0x00}, SIZE_MAX, pastEnd},
        {"no length byte", {0x30}, 0, pastEnd},
        {"long form cut short", {0x30, 0x82, 0x01}, 0, pastEnd},
        {"content one byte short", {0x30, 0x03, 0x02, 0x01}, 0, pastEnd},
        {"four-byte length far beyond", {0x30, 0x84, 0xff, 0xff, 0xff, 0xff, 0x00}, 0, pastEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto got = common::Asn1GetSequenceBytes(c.data, c.offset);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), c.want);
        // Skipping must apply the same checks as reading, or a caller could step past an element
        // it could not have read.
        auto skip = common::Asn1SkipSequence(c.data, c.offset);
        ASSERT_FALSE(skip);
        EXPECT_EQ(skip.error().text(), c.want);
    }
    EXPECT_EQ(common::Asn1GetOctetStringBytes(Bytes{0x30, 0x00}, 0).error().text(),
              "Expected OCTET STRING tag not found");
    EXPECT_EQ(common::Asn1GetIntegerBytes(Bytes{0x04, 0x00}, 0).error().text(),
              "Expected INTEGER tag not found");
    EXPECT_EQ(common::Asn1SkipInteger(Bytes{0x04, 0x00}, 0).error().text(),
              "Expected INTEGER tag not found");
}

TEST(Asn1GetLength, ReadsTheFieldAtTheGivenOffset) {
    const Bytes data{0x30, 0x82, 0x01, 0x00};
    // The offset points at the length field, not at the tag. The call succeeds although no content
    // follows, so it does not check that the 256 bytes are there.
    auto n = common::Asn1GetLength(data, 1);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 256u);
    EXPECT_FALSE(common::Asn1GetLength(data, 4));
}
