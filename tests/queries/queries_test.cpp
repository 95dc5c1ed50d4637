/*
 * Checks the domain queries from both ends without contacting a service. For the readers,
 * adminsAnswer and domainInfoAnswer build answers in memory, which the tests then vary in length
 * or in a single byte. For the builders, each request text is parsed back and unwrapped layer by
 * layer until the command, domain and input can be compared. Control point bits and attribute
 * pairs are checked directly on raw bytes.
 */
#include <gtest/gtest.h>

#include "qx40cmds/adminRecords.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/queryDeviceCertificate.h"
#include "qx40cmds/queryDomainAdmins.h"
#include "qx40cmds/queryDomainAttributes.h"
#include "qx40cmds/queryDomainControlPoints.h"
#include "qx40cmds/queryDomainInfo.h"
#include "qx40cmds/qx40cprb.h"
#include "sdk/bytes.h"
#include "support/answers.h"

using sdk::Bytes;

namespace {

// The decoded result is used without a check, so pass only well-formed hex with an even number of
// digits.
Bytes hex(std::string_view h) {
    return *sdk::HexDecode(h);
}

// The answer block of an administrator query, as ExchangeAdmin hands it on.
qx40cmds::AdminRspBlk adminsAnswer(const Bytes& output) {
    qx40cmds::AdminRspBlk b;
    b.CmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADMQ_DOMADMIN);
    b.DomainID = Bytes(8, 0);
    // Sixteen copies of the character '1', which is byte 0x31 and not the number 1.
    b.ModuleID = Bytes(16, '1');
    b.TransactionCounter = Bytes(8, 0);
    b.ReturnCode = Bytes(4, 0);
    b.CmdOutput = output;
    return b;
}

// Lays out the payload as the reader expects it: bytes 4 to 35 hold 0xc1, bytes 36 to 67 hold
// 0x2e, and byte 71 holds the status. The two patterns differ so that swapped or shifted fields
// are noticed.
std::string domainInfoAnswer(std::size_t payloadLength, std::uint8_t status) {
    qx40cmds::XCPRsp rsp;
    rsp.CmdId = qx40cmds::IdBytes(qx40cmds::FNID_GET_XCP_INFO);
    rsp.DomainID = Bytes(4, 0);
    rsp.ReturnCode = Bytes(4, 0);
    rsp.Payload = Bytes(payloadLength, 0);
    // Both loops also stop at the payload's end, so a short length can be asked for without
    // writing past the buffer.
    for (std::size_t i = 4; i < 36 && i < payloadLength; ++i) rsp.Payload[i] = 0xc1;
    for (std::size_t i = 36; i < 68 && i < payloadLength; ++i) rsp.Payload[i] = 0x2e;
    if (payloadLength > 71) rsp.Payload[71] = status;
    return testing_support::NewHTPResponse(
        testing_support::NewResponseCPRB(0, 0, qx40cmds::Encode(rsp)));
}

}  // namespace

TEST(ReadDomainAttributes, FillsAbsentIndicesWithDefaults) {
    const struct {
        const char* why;
        const char* output;
        std::uint32_t sig, rev, perm;
    } cases[] = {
        {"two thresholds", "00000001000000020000000200000001", 2, 1, 0},
        {"empty output", "", 999, 999, 0},
        {"a trailing piece under 8 bytes is ignored", "0000000200000003ffffffff", 999, 3, 0},
        {"the later of two equal indices wins", "000000010000000400000001000000050000000300000007",
         5, 999, 7},
        {"unknown indices are ignored", "0000000900000001", 999, 999, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The output is a run of pairs, a 4-byte index and a 4-byte value, both big-endian. Index
        // 1 sets the signature threshold, 2 the revocation threshold and 3 the permissions. In the
        // fourth case index 1 comes first with 4 and then with 5, so 5 stays. A threshold that is
        // not named stays at 999, and the other fields stay at 0.
        const auto a = qx40cmds::ReadDomainAttributes(hex(c.output));
        EXPECT_EQ(a.SignatureThreshold, c.sig);
        EXPECT_EQ(a.RevocationSignatureThreshold, c.rev);
        EXPECT_EQ(a.Permissions, c.perm);
        EXPECT_EQ(a.OperationalMode, 0u);
        EXPECT_EQ(a.StandardsCompliance, 0u);
    }
}

TEST(QueryDomainAdminsListRsp, CutsTheOutputIntoKeyIdentifiers) {
    Bytes three;
    // Gives 96 bytes: 32 ones, 32 twos and 32 threes, so the third identifier can be told from its
    // neighbours.
    for (std::uint8_t i = 1; i <= 3; ++i) three.insert(three.end(), 32, i);
    auto list = qx40cmds::QueryDomainAdminsListRsp(adminsAnswer(three));
    ASSERT_TRUE(list) << list.error().text();
    ASSERT_EQ(list->SKIs.size(), 3u);
    EXPECT_EQ(list->SKIs[2], Bytes(32, 3));

    // No output is a valid answer that means no administrators, not an error.
    auto empty = qx40cmds::QueryDomainAdminsListRsp(adminsAnswer({}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->SKIs.empty());

    // Leaves 95 bytes, two whole identifiers and a piece. The reader must refuse the whole output
    // and not return the first two.
    three.pop_back();
    auto bad = qx40cmds::QueryDomainAdminsListRsp(adminsAnswer(three));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "Command output length is not a multiple of 32");
}

TEST(QueryDomainAdminRsp, RefusesAnOutputThatIsNoCertificate) {
    // Five bytes are far too few for a certificate, so the reader must return an error and not a
    // half-filled value.
    auto r = qx40cmds::QueryDomainAdminRsp(adminsAnswer(hex("3003020101")));
    EXPECT_FALSE(r);
}

TEST(QueryDomainInfoRsp, ReadsRegisterStatesFromTheLastStatusByte) {
    const struct {
        std::uint8_t status;
        std::uint32_t current, next;
    } cases[] = {{0x06, 1, 2}, {0x0e, 1, 3}, {0x08, 0, 0}, {0x00, 0, 0}, {0x0c, 0, 3}};
    // In these cases bit 0x02 decides the current state. The new state is 0 without bit 0x04, 2
    // with it, and 3 when 0x08 is set as well. So 0x0e gives 1 and 3, while 0x08 alone gives 0 and
    // 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        auto info = qx40cmds::QueryDomainInfoRsp(domainInfoAnswer(80, c.status));
        ASSERT_TRUE(info) << info.error().text();
        EXPECT_EQ(info->CurrentMKStatus, c.current);
        EXPECT_EQ(info->NewMKStatus, c.next);
        EXPECT_EQ(info->CurrentMKVP, Bytes(32, 0xc1));
        EXPECT_EQ(info->NewMKVP, Bytes(32, 0x2e));
    }
    // One byte less than the 80 accepted above, which pins the minimum length exactly.
    auto shortPayload = qx40cmds::QueryDomainInfoRsp(domainInfoAnswer(79, 0x06));
    ASSERT_FALSE(shortPayload);
    EXPECT_EQ(shortPayload.error().text(), "Query domain information response is too short.");
}

TEST(QueryDeviceCertificateReq, NamesDomainZeroInTheBlockAndTheUnitInTheRequest) {
    // The arguments 3, 7 and 2 differ so that each can be followed: 3 is the module index, 7 the
    // domain in the outer layers and 2 the command input.
    auto req = testing_support::ParseXPNUMRequest(qx40cmds::QueryDeviceCertificateReq(3, 7, 2));
    ASSERT_TRUE(req) << req.error().text();
    EXPECT_EQ(req->CryptoModuleIndex, 3);
    EXPECT_EQ(req->DomainIndex, 7u);
    auto adminReq = qx40cmds::DecodeAdminReq(req->Payload);
    ASSERT_TRUE(adminReq);
    EXPECT_EQ(adminReq->DomainID, hex("00000007"));
    auto block = qx40cmds::DecodeAdminBlk(adminReq->AdminBlock);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->CmdID, qx40cmds::IdBytes(qx40cmds::XCP_ADMQ_DEVICE_CERT));
    // The domain appears in the outer request and in the admin request, but the block inside keeps
    // eight zero bytes.
    EXPECT_EQ(block->DomainID, Bytes(8, 0));
    EXPECT_EQ(block->CmdInput, hex("00000002"));
    EXPECT_TRUE(block->ModuleID.empty());
    EXPECT_TRUE(block->TransactionCounter.empty());
}

TEST(QueryRequests, CarryTheirCommandAndDomain) {
    const Bytes ski(32, 0xab);
    // The two administrator queries share one command. An empty identifier asks for the list, and
    // a 32-byte one asks for that administrator.
    const struct {
        const char* why;
        std::string text;
        qx40cmds::Id4 cmd;
        Bytes input;
    } cases[] = {
        {"attributes", qx40cmds::QueryDomainAttributesReq(1, 4), qx40cmds::XCP_ADMQ_DOM_ATTRS, {}},
        {"admin list", qx40cmds::QueryDomainAdminsReq(1, 4, {}), qx40cmds::XCP_ADMQ_DOMADMIN, {}},
        {"one admin", qx40cmds::QueryDomainAdminsReq(1, 4, ski), qx40cmds::XCP_ADMQ_DOMADMIN, ski},
        {"control points",
         qx40cmds::QueryDomainControlPointsReq(1, 4),
         qx40cmds::XCP_ADMQ_DOM_CTRLPOINTS,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto req = testing_support::ParseXPNUMRequest(c.text);
        ASSERT_TRUE(req);
        // The payload holds an admin request, whose AdminBlock field is again an encoded block,
        // hence two decoding steps.
        auto block = qx40cmds::DecodeAdminBlk(qx40cmds::DecodeAdminReq(req->Payload)->AdminBlock);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->CmdID, qx40cmds::IdBytes(c.cmd));
        // The block's domain field is eight bytes: the 4-byte index, here 4, followed by four zero
        // bytes.
        EXPECT_EQ(block->DomainID, hex("0000000400000000"));
        EXPECT_EQ(block->CmdInput, c.input);
    }
    // This query carries an XCP request directly in the payload, with no admin block, and its
    // domain is four bytes wide.
    auto info = testing_support::ParseXPNUMRequest(qx40cmds::QueryDomainInfoRequest(1, 4));
    ASSERT_TRUE(info);
    auto xcp = qx40cmds::DecodeXCPReq(info->Payload);
    ASSERT_TRUE(xcp);
    EXPECT_EQ(xcp->CmdId, qx40cmds::IdBytes(qx40cmds::FNID_GET_XCP_INFO));
    EXPECT_EQ(xcp->DomainID, hex("00000004"));
    EXPECT_EQ(xcp->CmdSubtype, qx40cmds::IdBytes(qx40cmds::CK_Orvan_XCPQ_DOMAIN));
    EXPECT_EQ(xcp->Unused, Bytes(4, 0));
}

TEST(ControlPointIsSet, CountsFromTheTopBitAndTreatsMissingBytesAsClear) {
    Bytes cp(9, 0);
    // Byte 8 covers bits 64 to 71 and 0x20 is the third from the top, so only bit 66 is set. Bit
    // 65 would be 0x40. Eight bytes end at bit 63, so bit 66 then counts as clear even if every
    // byte is 0xff.
    cp[8] = 0x20;
    EXPECT_TRUE(qx40cmds::ControlPointIsSet(cp, qx40cmds::XCP_CPB_BTC));
    EXPECT_FALSE(qx40cmds::ControlPointIsSet(cp, 65));
    EXPECT_FALSE(qx40cmds::ControlPointIsSet(Bytes(8, 0xff), qx40cmds::XCP_CPB_BTC));
    EXPECT_TRUE(qx40cmds::ControlPointIsSet(Bytes{0x80}, 0));
}
