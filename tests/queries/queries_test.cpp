/*
 * Checks both directions of the query commands on fixed bytes, with no connection to a service.
 * For the answers, small builders fill a block or an encoded reply with recognisable bytes, and
 * each test varies one part of it and looks at the fields or the error text that the reader
 * returns. For the requests, the complete text is compared with a literal, so a change in the
 * layout shows up even when writer and reader change together. The last test covers the bit
 * numbering of control points.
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

// The decoded value is dereferenced without a check, so the literals passed in must be well-formed
// hexadecimal. An empty string is also used, to stand for an empty output.
Bytes hex(std::string_view h) {
    return *sdk::HexDecode(h);
}

// The answer block of an administrator query, as ExchangeAdmin hands it on.
qx40cmds::AdminRspBlk adminsAnswer(const Bytes& output) {
    // The tests differ only in the command output. The other fields hold fixed values of plausible
    // length, so a failure points at how the output was read.
    qx40cmds::AdminRspBlk b;
    b.CmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADMQ_DOMADMIN);
    b.DomainID = Bytes(8, 0);
    b.ModuleID = Bytes(16, '1');
    b.TransactionCounter = Bytes(8, 0);
    b.ReturnCode = Bytes(4, 0);
    b.CmdOutput = output;
    return b;
}

// Builds the reply around a payload whose bytes 4 to 35 are 0xc1, 36 to 67 are 0x2e and byte 71 is
// the status, with zeros elsewhere. The two fills differ, so a reader that swaps the patterns or
// is off by one byte fails. The bounds checks let a payload shorter than these offsets be built as
// well.
std::string domainInfoAnswer(std::size_t payloadLength, std::uint8_t status) {
    qx40cmds::XCPRsp rsp;
    rsp.CmdId = qx40cmds::IdBytes(qx40cmds::FNID_GET_XCP_INFO);
    rsp.DomainID = Bytes(4, 0);
    rsp.ReturnCode = Bytes(4, 0);
    rsp.Payload = Bytes(payloadLength, 0);
    for (std::size_t i = 4; i < 36 && i < payloadLength; ++i) rsp.Payload[i] = 0xc1;
    for (std::size_t i = 36; i < 68 && i < payloadLength; ++i) rsp.Payload[i] = 0x2e;
    if (payloadLength > 71) rsp.Payload[71] = status;
    return testing_support::NewHTPResponse(
        testing_support::NewResponseCPRB(0, 0, qx40cmds::Encode(rsp)));
}

}  // namespace

// The output is a run of 8-byte records, a big-endian 4-byte index followed by a 4-byte value. In
// the first case index 1 carries 2 and index 2 carries 1, giving thresholds 2 and 1. A threshold
// without a record reads as 999 and absent permissions read as 0.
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
        const auto a = qx40cmds::ReadDomainAttributes(hex(c.output));
        EXPECT_EQ(a.SignatureThreshold, c.sig);
        EXPECT_EQ(a.RevocationSignatureThreshold, c.rev);
        EXPECT_EQ(a.Permissions, c.perm);
        // No case carries a record for these two, so they must stay at zero throughout.
        EXPECT_EQ(a.OperationalMode, 0u);
        EXPECT_EQ(a.StandardsCompliance, 0u);
    }
}

TEST(QueryDomainAdminsListRsp, CutsTheOutputIntoKeyIdentifiers) {
    Bytes three;
    // Identifier i is 32 bytes of value i, 96 bytes together, so the check on the third one proves
    // both the cut positions and the order.
    for (std::uint8_t i = 1; i <= 3; ++i) three.insert(three.end(), 32, i);
    auto list = qx40cmds::QueryDomainAdminsListRsp(adminsAnswer(three));
    ASSERT_TRUE(list) << list.error().text();
    ASSERT_EQ(list->SKIs.size(), 3u);
    EXPECT_EQ(list->SKIs[2], Bytes(32, 3));

    // No administrators is a valid answer and must give an empty list, not an error.
    auto empty = qx40cmds::QueryDomainAdminsListRsp(adminsAnswer({}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->SKIs.empty());

    // 95 bytes are two whole identifiers and 31 bytes over. The answer is refused as a whole
    // instead of returning the first two.
    three.pop_back();
    auto bad = qx40cmds::QueryDomainAdminsListRsp(adminsAnswer(three));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "Command output length is not a multiple of 32");
}

TEST(QueryDomainAdminRsp, RefusesAnOutputThatIsNoCertificate) {
    // These bytes are valid DER, a SEQUENCE holding the INTEGER 1, so the refusal has to come from
    // the certificate structure and not from a broken encoding.
    auto r = qx40cmds::QueryDomainAdminRsp(adminsAnswer(hex("3003020101")));
    EXPECT_FALSE(r);
}

TEST(QueryDomainInfoRsp, ReadsRegisterStatesFromTheLastStatusByte) {
    // Bit 0x02 makes the current register 1. Bit 0x04 makes the new register 2, and 0x08 raises
    // that to 3 but counts for nothing alone: 0x0e gives 1 and 3, while 0x08 gives 0 and 0.
    const struct {
        std::uint8_t status;
        std::uint32_t current, next;
    } cases[] = {{0x06, 1, 2}, {0x0e, 1, 3}, {0x08, 0, 0}, {0x00, 0, 0}, {0x0c, 0, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        auto info = qx40cmds::QueryDomainInfoRsp(domainInfoAnswer(80, c.status));
        ASSERT_TRUE(info) << info.error().text();
        EXPECT_EQ(info->CurrentMKStatus, c.current);
        EXPECT_EQ(info->NewMKStatus, c.next);
        EXPECT_EQ(info->CurrentMKVP, Bytes(32, 0xc1));
        EXPECT_EQ(info->NewMKVP, Bytes(32, 0x2e));
    }
    // 79 bytes still include the status at byte 71, so this pins the minimum length of 80 and not
    // just a guard against reading past the end.
    auto shortPayload = qx40cmds::QueryDomainInfoRsp(domainInfoAnswer(79, 0x06));
    ASSERT_FALSE(shortPayload);
    EXPECT_EQ(shortPayload.error().text(), "Query domain information response is too short.");
}

// Whole request texts, computed once with a short python3 script from the
// field layout alone (each record a DER SEQUENCE of OCTET STRINGs, in the
// 32-byte CPRB header, in upper-case hexadecimal behind the five text fields),
// so that a wrong identifier, domain field or header byte fails here even
// where cux's reader of the text would agree with its writer.
TEST(QueryRequests, MatchTheKnownTexts) {
    // A key identifier adds 32 bytes, so 64 hexadecimal digits, and the leading number rises from
    // 181 to 245. The enclosing DER lengths grow by 0x20 too, and the empty field 0400 becomes
    // 0420 followed by the identifier.
    const Bytes ski(32, 0xab);
    const struct {
        const char* why;
        std::string got;
        const char* want;
    } cases[] = {
        {"attributes", qx40cmds::QueryDomainAttributesReq(1, 4),
         "181;PCI request;XPNUM   ;1;        ;002004000080543400000000000000040000000000"
         "000000000000000000002A30280404000100290404000000040418301604040001000A04080000"
         "0004000000000400040004000400"},
        {"administrator list", qx40cmds::QueryDomainAdminsReq(1, 4, {}),
         "181;PCI request;XPNUM   ;1;        ;002004000080543400000000000000040000000000"
         "000000000000000000002A30280404000100290404000000040418301604040001000204080000"
         "0004000000000400040004000400"},
        {"one administrator", qx40cmds::QueryDomainAdminsReq(1, 4, ski),
         "245;PCI request;XPNUM   ;1;        ;002004000080543400000000000000040000000000"
         "000000000000000000004A30480404000100290404000000040438303604040001000204080000"
         "000400000000040004000420ABABABABABABABABABABABABABABABABABABABABABABABABABABAB"
         "ABABABABAB0400"},
        {"control points", qx40cmds::QueryDomainControlPointsReq(1, 4),
         "181;PCI request;XPNUM   ;1;        ;002004000080543400000000000000040000000000"
         "000000000000000000002A30280404000100290404000000040418301604040001000604080000"
         "0004000000000400040004000400"},
        // The unit in the request, domain 0 in the block, the index as input.
        {"device certificate 2", qx40cmds::QueryDeviceCertificateReq(3, 7, 2),
         "189;PCI request;XPNUM   ;3;        ;002004000080543400000000000000070000000000"
         "000000000000000000002E302C040400010029040400000007041C301A04040001000304080000"
         "000000000000040004000404000000020400"},
        // An XCPReq, with no AdminReq around it.
        {"module information", qx40cmds::QueryDomainInfoRequest(1, 4),
         "149;PCI request;XPNUM   ;1;        ;002004000080543400000000000000040000000000"
         "000000000000000000001A3018040400010026040400000004040400000003040400000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(ControlPointIsSet, CountsFromTheTopBitAndTreatsMissingBytesAsClear) {
    Bytes cp(9, 0);
    // Bit 0x20 of byte 8 is number 8 * 8 + 2 = 66, and it is the only one set, so its neighbour 65
    // must read as clear.
    cp[8] = 0x20;
    EXPECT_TRUE(qx40cmds::ControlPointIsSet(cp, qx40cmds::XCP_CPB_BTC));
    EXPECT_FALSE(qx40cmds::ControlPointIsSet(cp, 65));
    // Eight bytes cover bits 0 to 63. They are all ones here, so a false result can only come from
    // the missing ninth byte.
    EXPECT_FALSE(qx40cmds::ControlPointIsSet(Bytes(8, 0xff), qx40cmds::XCP_CPB_BTC));
    EXPECT_TRUE(qx40cmds::ControlPointIsSet(Bytes{0x80}, 0));
}
