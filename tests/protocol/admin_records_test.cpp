/*
 * The tests here fix the byte layout of the administrative records and the rules for reading them
 * back. Some build a record as a struct, encode it and compare literal bytes; others feed literal
 * bytes to a decoder and check the fields or the error. The request test goes further out: it
 * wraps an encoded block in an AdminReq and a request text, then peels the layers off again. The
 * rest covers counter arithmetic and the printable form of the serial number.
 */
#include <gtest/gtest.h>

#include "qx40cmds/adminRecords.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/qx40cprb.h"
#include "support/answers.h"

using sdk::Bytes;

TEST(AdminRecords, EncodeWithShortestDefiniteLengths) {
    // The fields take 3 + 2 + 6 = 11 bytes, hence the length 0x0b. An empty field is still
    // written, as 04 00, because the decoder insists on the exact number of elements.
    const qx40cmds::AdminRspError small{{0x01}, {}, {0x00, 0x00, 0x00, 0xa3}};
    EXPECT_EQ(qx40cmds::Encode(small), (Bytes{0x30, 0x0b, 0x04, 0x01, 0x01, 0x04, 0x00, 0x04, 0x04,
                                              0x00, 0x00, 0x00, 0xa3}));

    qx40cmds::AdminBlk big;
    big.CmdInput = Bytes(300, 0xee);
    const Bytes der = qx40cmds::Encode(big);
    // 4 empty fields (2 bytes each) + 04 82 01 2C + 300 bytes = 312 = 0x138.
    ASSERT_EQ(der.size(), 4u + 312u);
    EXPECT_EQ(Bytes(der.begin(), der.begin() + 4), (Bytes{0x30, 0x82, 0x01, 0x38}));
    // Offset 12 is the 4-byte outer header plus 8 bytes of empty fields, so CmdInput is encoded
    // after the other four; 300 is 0x012c.
    EXPECT_EQ(Bytes(der.begin() + 12, der.begin() + 16), (Bytes{0x04, 0x82, 0x01, 0x2c}));

    auto back = qx40cmds::DecodeAdminBlk(der);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->CmdInput, big.CmdInput);
    EXPECT_TRUE(back->ModuleID.empty());
}

TEST(AdminRecords, DecodeDefiniteAndIndefiniteFormsWithExactElementCount) {
    // The accepted rows carry the same three fields, aa, empty and 00 07, so one set of checks
    // serves them. They take 3 + 2 + 4 = 9 bytes, which is the 0x09 in the definite forms.
    const struct {
        const char* why;
        Bytes der;
        bool ok;
    } cases[] = {
        {"definite", {0x30, 0x09, 0x04, 0x01, 0xaa, 0x04, 0x00, 0x04, 0x02, 0x00, 0x07}, true},
        {"non-minimal long form",
         {0x30, 0x81, 0x09, 0x04, 0x01, 0xaa, 0x04, 0x00, 0x04, 0x02, 0x00, 0x07},
         true},
        {"indefinite",
         {0x30, 0x80, 0x04, 0x01, 0xaa, 0x04, 0x00, 0x04, 0x02, 0x00, 0x07, 0x00, 0x00},
         true},
        {"trailing bytes after the SEQUENCE",
         {0x30, 0x09, 0x04, 0x01, 0xaa, 0x04, 0x00, 0x04, 0x02, 0x00, 0x07, 0xde, 0xad},
         true},
        {"one element missing", {0x30, 0x05, 0x04, 0x01, 0xaa, 0x04, 0x00}, false},
        {"one element too many",
         {0x30, 0x0b, 0x04, 0x01, 0xaa, 0x04, 0x00, 0x04, 0x02, 0x00, 0x07, 0x04, 0x00},
         false},
        {"indefinite with one too many",
         {0x30, 0x80, 0x04, 0x01, 0xaa, 0x04, 0x00, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00},
         false},
        {"indefinite without end marker",
         {0x30, 0x80, 0x04, 0x01, 0xaa, 0x04, 0x00, 0x04, 0x00},
         false},
        {"INTEGER in place of a field",
         {0x30, 0x09, 0x04, 0x01, 0xaa, 0x02, 0x00, 0x04, 0x02, 0x00, 0x07},
         false},
        {"not a SEQUENCE",
         {0x31, 0x09, 0x04, 0x01, 0xaa, 0x04, 0x00, 0x04, 0x02, 0x00, 0x07},
         false},
        {"SEQUENCE longer than the data",
         {0x30, 0x0a, 0x04, 0x01, 0xaa, 0x04, 0x00, 0x04, 0x02, 0x00, 0x07},
         false},
        {"element longer than the SEQUENCE",
         {0x30, 0x09, 0x04, 0x01, 0xaa, 0x04, 0x00, 0x04, 0x03, 0x00, 0x07},
         false},
        {"eight-byte length far beyond",
         {0x30, 0x88, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x04},
         false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto got = qx40cmds::DecodeAdminRspError(c.der);
        // A fatal assertion leaves the test here, so the field checks below run only on a result
        // that holds a value.
        ASSERT_EQ(static_cast<bool>(got), c.ok) << (got ? "" : got.error().text());
        if (c.ok) {
            EXPECT_EQ(got->CmdID, Bytes{0xaa});
            EXPECT_TRUE(got->DomainID.empty());
            EXPECT_EQ(got->ReturnCode, (Bytes{0x00, 0x07}));
        } else {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test; the rest of the text varies with the cause.
            EXPECT_EQ(got.error().text().rfind("Could not decode AdminRspError: ", 0), 0u);
        }
    }
}

TEST(IncrementTransactionCounter, KeepsTheWidthAndWraps) {
    // The counter is big-endian and the carry runs from the last byte to the first. The nine-byte
    // row is wider than a 64-bit integer, so arithmetic through such an integer would lose its top
    // byte.
    const struct {
        Bytes in, want;
    } cases[] = {
        {{0x00, 0x00, 0x00, 0x07}, {0x00, 0x00, 0x00, 0x08}},
        {{0xff, 0xff}, {0x00, 0x00}},
        {{0x00, 0xff}, {0x01, 0x00}},
        {{0x12, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, {0x13, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sdk::HexLower(c.in));
        EXPECT_EQ(qx40cmds::IncrementTransactionCounter(c.in), c.want);
    }
}

TEST(CreateQueryHTPRequest, WrapsTheBlockInAnUnsignedAdminReq) {
    qx40cmds::AdminBlk blk;
    blk.CmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADMQ_DOM_ATTRS);
    blk.DomainID = qx40cmds::BuildAdminDomainIndex(5);
    EXPECT_EQ(blk.DomainID, (Bytes{0, 0, 0, 5, 0, 0, 0, 0}));

    auto req = testing_support::ParseXPNUMRequest(qx40cmds::CreateQueryHTPRequest(3, 5, blk));
    ASSERT_TRUE(req) << req.error().text();
    EXPECT_EQ(req->CryptoModuleIndex, 3);
    EXPECT_EQ(req->DomainIndex, 5u);
    auto adminReq = qx40cmds::DecodeAdminReq(req->Payload);
    ASSERT_TRUE(adminReq) << adminReq.error().text();
    EXPECT_EQ(adminReq->CmdID, (Bytes{0x00, 0x01, 0x00, 0x29}));
    // The outer request names the domain in four bytes, while the block inside uses the eight-byte
    // form checked above.
    EXPECT_EQ(adminReq->DomainID, (Bytes{0, 0, 0, 5}));
    EXPECT_EQ(adminReq->AdminBlock, qx40cmds::Encode(blk));
    EXPECT_TRUE(adminReq->SignerInfo.empty());
}

TEST(AdminRspBlk, SerialNumberIsTheFirstEightModuleIDBytes) {
    qx40cmds::AdminRspBlk blk;
    blk.ModuleID = sdk::Bytes{'9', '3', 'A', 'B', 'C', 'D', '0', '1', 0x00, 0xff};
    auto serial = blk.GetSerialNumber();
    ASSERT_TRUE(serial);
    EXPECT_EQ(*serial, "93ABCD01");
    // A fabricated identifier cannot drive the terminal or break the module list.
    blk.ModuleID = sdk::Bytes{0x1b, '[', '2', 'J', 'C', 'D', 0xff, '1', 0x00};
    serial = blk.GetSerialNumber();
    ASSERT_TRUE(serial);
    // The ESC byte and the ff byte, which is not valid UTF-8, each become U+FFFD. The literal is
    // split because a hex escape would otherwise swallow the following digit 1.
    EXPECT_EQ(*serial,
              "\xef\xbf\xbd[2JCD\xef\xbf\xbd"
              "1");
    // Nor start a line of its own where it is shown after a label.
    blk.ModuleID = sdk::Bytes{'9', '3', '\n', 'O', 'K', '\r', '0', '1'};
    serial = blk.GetSerialNumber();
    ASSERT_TRUE(serial);
    EXPECT_EQ(*serial,
              "93\xef\xbf\xbdOK\xef\xbf\xbd"
              "01");
    // With seven bytes, one too few, there is no serial number at all rather than a shortened one.
    blk.ModuleID.resize(7);
    EXPECT_FALSE(blk.GetSerialNumber());
}
