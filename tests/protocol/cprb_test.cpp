/*
 * These tests cover the text exchanged with the service and the binary CPRB inside it. A request
 * is a counted, semicolon-separated text ending in the CPRB in hexadecimal; a response has a
 * leading field, a status record of fixed columns and the CPRB. ParseResponse only splits a
 * response, while GetRspPayload also judges the status, the CPRB's codes and its declared length
 * before handing out the payload. Local helpers build each layer separately, so that a test can
 * damage one and keep the others intact.
 */
#include <gtest/gtest.h>

#include "qx40cmds/qx40cprb.h"
#include "support/answers.h"
#include "support/testing.h"

using sdk::Bytes;
using testing_support::Contains;

namespace {

// A status record: error type, return and reason code, program, location, text.
std::string status(const std::string& type, const std::string& ret, const std::string& reason,
                   std::size_t width = 156) {
    // The columns are 2 + 8 + 8 + 8 + 30 + 100 = 156 characters wide, so the error text starts at
    // position 56. Resizing pads with blanks or cuts the end off: a width of 155 leaves 99
    // characters for the error text.
    std::string s = type + ret + reason + "PROG0001" + std::string(30, 'L') + "free text";
    s.resize(width, ' ');
    return s;
}

// With type and codes all zero the record reports no error, and GetRspPayload goes on to the CPRB.
std::string okStatus() {
    return status("00", "00000000", "00000000");
}

// The declared length is separate from the payload, so that a test can announce more bytes than it
// supplies. The return code fills bytes 16 and 17, the reason code 18 and 19.
Bytes cprb(std::uint16_t ret, std::uint16_t reason, std::uint32_t declared, const Bytes& payload) {
    Bytes out{0x00,
              0x20,
              0x04,
              0x00,
              0x00,
              0x80,
              0x54,
              0x34,
              0,
              0,
              0,
              0,
              0,
              0,
              0,
              5,
              static_cast<std::uint8_t>(ret >> 8),
              static_cast<std::uint8_t>(ret),
              static_cast<std::uint8_t>(reason >> 8),
              static_cast<std::uint8_t>(reason)};
    out.insert(out.end(), 8, 0x00);
    // Writes the length big-endian into bytes 28 to 31, which completes the 32-byte header.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(declared >> shift));
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

}  // namespace

TEST(NewXPNUMRequest, WritesTheHeaderAndCountsTheTextBehindN) {
    const Bytes want{0x00, 0x20, 0x04, 0x00, 0x00, 0x80, 0x54, 0x34, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The domain index 5 ends at byte 15; the last four bytes hold the payload length, zero here.
    EXPECT_EQ(qx40cmds::NewCPRB(5, {}), want);
    const std::string text = qx40cmds::NewXPNUMRequest(3, 5, {});
    EXPECT_EQ(text, "97;PCI request;XPNUM   ;3;        ;" + sdk::HexUpper(want));
    // The count covers everything behind its own two digits, the first semicolon included: 33
    // characters of fields and separators plus 64 hexadecimal digits make 97.
    EXPECT_EQ(text.size() - 2, 97u);

    const Bytes payload{0x30, 0x02, 0x04, 0xab};
    const std::string one = qx40cmds::NewXPNUMRequest(7, 0x01020304, payload);
    const std::string two = qx40cmds::NewXPNUMRequest(12, 0x01020304, payload);
    // Module 12 needs one digit more than module 7, so the count must follow the text and cannot
    // be a constant. The conversion stops at the first semicolon.
    EXPECT_EQ(std::stoul(two), std::stoul(one) + 1);
    // The domain index, twelve zero bytes and the payload length 4 come directly before the
    // payload.
    EXPECT_NE(one.find("0102030400000000000000000000000000000004"
                       "30"
                       "0204AB"),
              std::string::npos);
    // The part behind the last semicolon is the CPRB, which must be written in upper case.
    EXPECT_EQ(two.substr(two.rfind(';')).find_first_of("abcdef"), std::string::npos);

    auto back = testing_support::ParseXPNUMRequest(two);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->CryptoModuleIndex, 12);
    EXPECT_EQ(back->DomainIndex, 0x01020304u);
    EXPECT_EQ(back->Payload, payload);
}

TEST(ParseResponse, ReadsTheStatusRecordByPositionKeepingBlanks) {
    const struct {
        const char* why;
        std::size_t width;
        bool ok;
    } cases[] = {{"155 characters", 155, false},
                 {"156 characters", 156, true},
                 {"longer record", 300, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto got = qx40cmds::ParseResponse("x;" + status(" 9", "       1", "       0", c.width));
        ASSERT_EQ(static_cast<bool>(got), c.ok);
        if (!c.ok) {
            EXPECT_EQ(got.error().text(), "Invalid HTPResponse, invalid error information.");
            continue;
        }
        EXPECT_EQ(got->Info.ErrorType, " 9");
        EXPECT_EQ(got->Info.ReturnCode, "       1");
        EXPECT_EQ(got->Info.ReasonCode, "       0");
        EXPECT_EQ(got->Info.ProgramID, "PROG0001");
        EXPECT_EQ(got->Info.ErrorLocation, std::string(30, 'L'));
        // The 9 visible characters and 91 blanks fill the 100-character column. The 300-character
        // record gives the same value, so whatever follows the column is dropped.
        EXPECT_EQ(got->Info.ErrorText, "free text" + std::string(91, ' '));
        // A response that ends after the status record is no error at this level; GetRspPayload is
        // what reports the missing CPRB.
        EXPECT_EQ(got->CPRB, "");
    }
    auto none = qx40cmds::ParseResponse("no semicolon at all");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "Invalid HTPResponse, error information not found.");

    auto ok = qx40cmds::ParseResponse("1;" + okStatus() + ";ABCD;ignored");
    ASSERT_TRUE(ok);
    // Only the field directly behind the status record is taken, and later ones are ignored.
    EXPECT_EQ(ok->CPRB, "ABCD");
}

TEST(GetRspPayload, ReportsServiceErrorsWithTrimmedLookupAndUntrimmedFields) {
    // The message is looked up with the blanks removed, as 9, 1 and 0, but the fields printed
    // below it keep their padding. The CPRB here is only one byte long, yet the error is about the
    // status, so the status is judged first.
    auto got = qx40cmds::GetRspPayload("x;" + status(" 9", "       1", "       0") + ";00");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(),
              "HTPResponse error.\nError message:  Crypto Module index is not an integer."
              "\nProgram ID:     PROG0001\nError location: " +
                  std::string(30, 'L') + "\nError text:     free text" + std::string(91, ' '));
    // The service's return code appears only in the text, so such an error is not mistaken for a
    // verb error.
    EXPECT_FALSE(got.error().codes());
}

TEST(GetRspPayload, ServiceTextCannotDriveTheTerminal) {
    std::string record = status(" 9", "       1", "       0");
    // Position 18 is the start of the program id, and the replacement is exactly 8 characters
    // long, so the later columns do not move. The literal is split because the hex escape would
    // otherwise take in the letters abc.
    record.replace(18, 8,
                   "\x1b[2K\x07"
                   "abc");                       // program id: erase the line, ring
    // Again the same number of characters goes in as comes out, 12 at position 56, so the record
    // keeps its width.
    record.replace(56, 12, "\x1b[2Jsee\tthis");  // error text: clear the screen
    auto got = qx40cmds::GetRspPayload("x;" + record + ";00");
    ASSERT_FALSE(got);
    const std::string r = "\xef\xbf\xbd";  // U+FFFD
    EXPECT_TRUE(Contains(got.error().text(), "\nProgram ID:     " + r + "[2K" + r + "abc\n"))
        << got.error().text();
    // The tab survives while ESC is replaced, so not every control character is removed from the
    // error text.
    EXPECT_TRUE(Contains(got.error().text(), "\nError text:     " + r + "[2Jsee\tthis"))
        << got.error().text();
}

// Every field of the status record is the service's text, the error type and
// the codes included (they are shown when the message table has no row for
// them): no control character reaches the screen, and no field breaks its line.
TEST(GetRspPayload, NoStatusFieldDrivesTheTerminalOrBreaksItsLine) {
    const std::string r = "\xef\xbf\xbd";  // U+FFFD
    // The type and the two codes are not padded, so callers must pass exactly 2, 8 and 8
    // characters, or the columns behind them would shift.
    const auto record = [](const std::string& type, const std::string& ret,
                           const std::string& reason, const std::string& program,
                           const std::string& location, const std::string& text) {
        const auto pad = [](std::string f, std::size_t n) {
            f.resize(n, ' ');
            return f;
        };
        return "x;" + type + ret + reason + pad(program, 8) + pad(location, 30) + pad(text, 100) +
               ";00";
    };
    // Spells out the whole expected message, so that a stray line break anywhere in it makes the
    // comparison fail.
    const auto report = [](const std::string& message, const std::string& program,
                           const std::string& location, const std::string& text) {
        return "HTPResponse error.\nError message:  " + message + "\nProgram ID:     " + program +
               "\nError location: " + location + "\nError text:     " + text;
    };
    // Parentheses matter here: with braces, the 30 and the 100 would be taken as characters and
    // not as repeat counts.
    const std::string prog = "PROG0001", loc(30, ' '), txt(100, ' ');
    // One control character becomes one U+FFFD, so the columns keep their width: "bad", a line
    // feed and "OK" are 6 characters, followed by 94 blanks. Carriage return and line feed are
    // replaced separately. The rows with an altered type or code find no message and fall back to
    // listing all three values, trimmed of outer blanks.
    const struct {
        const char* why;
        std::string rsp, want;
    } cases[] = {
        {"error type that resets the terminal (ESC c)",
         record("\x1b"
                "c",
                "       1", "       0", prog, "", ""),
         report("Error type: " + r + "c, return code: 1, reason code: 0", prog, loc, txt)},
        {"return code with a bell", record(" 9", "  \x07    1", "       0", prog, "", ""),
         report("Error type: 9, return code: " + r + "    1, reason code: 0", prog, loc, txt)},
        {"reason code ending in a line break", record(" 9", "       1", "    0\r\nX", prog, "", ""),
         report("Error type: 9, return code: 1, reason code: 0" + r + r + "X", prog, loc, txt)},
        {"line feed in the program id", record(" 9", "       1", "       0", "AB\nCD", "", ""),
         report("Crypto Module index is not an integer.", "AB" + r + "CD   ", loc, txt)},
        {"line feed and carriage return in the location",
         record(" 9", "       1", "       0", prog, "here\nError text:     fake\r", ""),
         report("Crypto Module index is not an integer.", prog,
                "here" + r + "Error text:     fake" + r + "    ", txt)},
        {"a made-up line in the error text",
         record(" 9", "       1", "       0", prog, "", "bad\nOK"),
         report("Crypto Module index is not an integer.", prog, loc,
                "bad" + r + "OK" + std::string(94, ' '))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto got = qx40cmds::GetRspPayload(c.rsp);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), c.want);
    }
}

// The hexadecimal decoder quotes the byte it could not read only when that
// byte is printable: the CPRB text is the service's.
TEST(GetRspPayload, AnUnreadableCPRBByteIsQuotedOnlyWhenPrintable) {
    // The first digit is valid, so the decoder stops at the second character and names that one.
    auto got = qx40cmds::GetRspPayload("1;" + okStatus() + ";0G");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "encoding/hex: invalid byte: U+0047 'G'");
    // ESC is reported by its number alone, without the quoted character that follows U+0047 above.
    got = qx40cmds::GetRspPayload("1;" + okStatus() + ";0\x1b");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "encoding/hex: invalid byte: U+001B");
}

TEST(GetRspPayload, ChecksTheCPRBAndNeverReadsPastIt) {
    const Bytes payload{0x30, 0x00};
    // This CPRB happens to contain no hexadecimal letters, so the lower-case digits in the first
    // row are those of the appended ffff.
    const std::string lowerHex = sdk::HexLower(cprb(0, 0, 2, payload));
    const std::string malformedShort =
        "Malformed HTPResponse: the response CPRB is shorter "
        "than its 32-byte header.";
    const std::string beyond =
        "Malformed HTPResponse: the CPRB payload length reaches beyond "
        "the data.";
    // The limits are taken from both sides. A bare 32-byte header with length 0 is valid and gives
    // an empty payload, while 31 bytes are too few. A length of 0xffffffff plus the 32 header
    // bytes would wrap to 31 in 32-bit arithmetic and seem to fit. A reason code counts as an
    // error even when the return code is 0.
    const struct {
        const char* why;
        std::string rsp;
        bool ok;
        Bytes want;
        std::string error;
    } cases[] = {
        {"lower-case hex, bytes after the payload ignored",
         "1;" + okStatus() + ";" + lowerHex + "ffff", true, payload, ""},
        {"empty payload", "1;" + okStatus() + ";" + sdk::HexUpper(cprb(0, 0, 0, {})), true, {}, ""},
        {"reason code without return code",
         "1;" + okStatus() + ";" + sdk::HexUpper(cprb(0, 12, 0, {})),
         false,
         {},
         "Error reported in QX40 CPRB.\nReturn code: 0\nReason code: 12"},
        {"both codes",
         "1;" + okStatus() + ";" + sdk::HexUpper(cprb(65535, 4, 0, {})),
         false,
         {},
         "Error reported in QX40 CPRB.\nReturn code: 65535\nReason code: 4"},
        {"no CPRB field",
         "1;" + okStatus(),
         false,
         {},
         "Malformed HTPResponse: the response CPRB is missing."},
        {"empty CPRB field", "1;" + okStatus() + ";", false, {}, malformedShort},
        {"31-byte CPRB",
         "1;" + okStatus() + ";" + sdk::HexUpper(Bytes(31, 0)),
         false,
         {},
         malformedShort},
        {"payload length one too many",
         "1;" + okStatus() + ";" + sdk::HexUpper(cprb(0, 0, 3, payload)),
         false,
         {},
         beyond},
        {"payload length near 2^32",
         "1;" + okStatus() + ";" + sdk::HexUpper(cprb(0, 0, 0xffffffff, payload)),
         false,
         {},
         beyond},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto got = qx40cmds::GetRspPayload(c.rsp);
        ASSERT_EQ(static_cast<bool>(got), c.ok) << (got ? "" : got.error().text());
        if (c.ok) {
            // The first row declares 2 bytes and has four, so equality here shows that the
            // declared length ends the payload.
            EXPECT_EQ(*got, c.want);
        } else {
            EXPECT_EQ(got.error().text(), c.error);
        }
    }
    auto notHex = qx40cmds::GetRspPayload("1;" + okStatus() + ";0G");
    ASSERT_FALSE(notHex);
    EXPECT_FALSE(notHex.error().text().empty());
}

TEST(NewHTPResponse, IsReadBackByGetRspPayload) {
    // Other tests build their answers with these helpers, so this round trip shows that the
    // helpers and the real parser agree on the format.
    const Bytes payload{0x30, 0x03, 0x04, 0x01, 0x07};
    auto got = qx40cmds::GetRspPayload(
        testing_support::NewHTPResponse(testing_support::NewResponseCPRB(0, 0, payload)));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, payload);

    // The fields follow the order of the record: type, return code, reason code, program,
    // location, text. The last three are given without padding.
    const qx40cmds::RspInfo info{"23", "   10061", "       0", "SIMHOST", "connect", "refused"};
    auto failed = qx40cmds::GetRspPayload(testing_support::NewHTPErrorResponse(info));
    ASSERT_FALSE(failed);
    // Only the start of the text is compared. SIMHOST has 7 characters and comes back with one
    // blank, so the helper pads it to its 8-character column.
    EXPECT_EQ(failed.error().text().rfind("HTPResponse error.\nError message:  Connection refused\n"
                                          "Program ID:     SIMHOST \n",
                                          0),
              0u);
}
