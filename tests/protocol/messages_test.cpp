/*
 * Checks how codes become message texts and how an error value carries those codes.
 * GetQX40ErrorMsg takes a return and a reason code, tries the exact row, then the row for the
 * return code alone, and ends with an empty string. GetErrorMsg also takes the error type, accepts
 * only the exact row and otherwise names the trimmed codes in a generic text. Both are compared
 * with whole texts, so a changed word in the table shows up here.
 */
#include <gtest/gtest.h>

#include <set>

#include "qx40cmds/cuxHTPErrors.h"
#include "qx40cmds/verbError.h"

using qx40cmds::GetErrorMsg;
using qx40cmds::GetQX40ErrorMsg;

TEST(MsgMap, HoldsEveryRowOnceInTableOrder) {
    const auto entries = qx40cmds::msgMap();
    // The fixed positions read further down need a full table, so a wrong size ends the test here.
    ASSERT_EQ(entries.size(), 167u);
    std::set<std::string_view> keys;
    for (const auto& e : entries) {
        // insert reports false in its second member when the key is already there, so a duplicate
        // is named at once.
        EXPECT_TRUE(keys.insert(e.first).second) << "duplicate key " << e.first;
        EXPECT_FALSE(e.second.empty()) << e.first;
    }
    EXPECT_EQ(entries.front().first, "9-1-0");
    // A key joins type, return code and reason with hyphens. The reason of a row for any reason is
    // itself a hyphen, so type 10 with code 1 gives 10-1--.
    EXPECT_EQ(entries[56].first, "10-1--");
    EXPECT_EQ(entries[60].first, "10-4-1");
    EXPECT_EQ(entries[61].first, "11-1-0");
    EXPECT_EQ(entries.back().first, "3--2147418110--");
    EXPECT_EQ(entries.back().second,
              "An internal error occurred in an Orvan QX40 Crypto Adapter.  For assistance, "
              "contact your service representative.");
}

TEST(GetQX40ErrorMsg, FindsExactRowThenReturnCodeRowThenNothing) {
    const struct {
        const char* ret;
        const char* reason;
        std::string want;
    } cases[] = {
        {"209", "57",
         "Invalid value.  You may not set the signature threshold to a number greater than the "
         "number of installed administrators."},
        {"209", "999",
         "Inconsistent template.  The data associated with a command is invalid or "
         "inconsistent."},
        {"80", "",
         "The attribute or control point settings do not allow the command to be "
         "executed."},
        {"4", "", ""},
        {"4", "1", ""},
        {" 163 ", "", "Invalid transaction counter."},
        {"80", " 110\t",
         " Operation not allowed.  The module permissions do not allow you to collect or apply "
         "configuration data using a migration zone with M = 1."},
        {"0", "0", "The verb completed processing successfully."},
        // Module codes are unsigned, so this row is reached only through a minus sign.
        {"-2147418110", "",
         "An internal error occurred in an Orvan QX40 Crypto Adapter.  For "
         "assistance, contact your service representative."},
        {"2147549186", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ret) + "/" + c.reason);
        // Return code 209 with reason 57 has its own row, while 209 with 999 drops back to the
        // general row for 209. Codes are trimmed before the lookup, but the text found is not: the
        // row for 80 and 110 keeps its leading space.
        EXPECT_EQ(GetQX40ErrorMsg(c.ret, c.reason), c.want);
    }
}

TEST(GetErrorMsg, TrimsCodesAndNeverFallsBackToAnyReasonRows) {
    const struct {
        const char* type;
        const char* ret;
        const char* reason;
        std::string want;
    } cases[] = {
        {" 9", "       1", "       0", "Crypto Module index is not an integer."},
        {"10", "1", "", "Error type: 10, return code: 1, reason code: "},
        {"10", "1", "-",
         "The data set ALLOCATE command failed.  The reason code is the return "
         "code of ALLOCATE."},
        {"15", "2", "-",
         "TCP/IP read time out occurred on the host.\nThe reason code is the "
         "time out value in seconds."},
        {"15", "2", "30", "Error type: 15, return code: 2, reason code: 30"},
        {"23", "10061", "0", "Connection refused"},
        {" 3 ", " 163", "- ", "Invalid transaction counter."},
        {"99", " 7 ", "", "Error type: 99, return code: 7, reason code: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + "/" + c.ret + "/" + c.reason);
        // A reason of "-" must be passed literally to reach an any-reason row: 15, 2, "-" finds
        // the timeout text, but 15, 2, 30 gives the generic one.
        EXPECT_EQ(GetErrorMsg(c.type, c.ret, c.reason), c.want);
    }
}

TEST(VerbError, CarriesTextAndBothCodesThroughAPlainError) {
    const sdk::Error err = qx40cmds::NewVerbError("Error reported in xcpAdminRsp.", 163, -1);
    EXPECT_EQ(err.text(), "Error reported in xcpAdminRsp.");
    const auto verb = qx40cmds::AsVerbError(err);
    ASSERT_TRUE(verb);
    // Reading through a const reference keeps the accessors callable on a const object.
    const qx40cmds::VerbError& asInterface = *verb;
    EXPECT_EQ(asInterface.Error(), "Error reported in xcpAdminRsp.");
    EXPECT_EQ(asInterface.ReturnCode(), 163);
    EXPECT_EQ(asInterface.ReasonCode(), -1);

    // 4294967295 is the largest unsigned 32-bit value. Held in a signed 32-bit field it would not
    // come back unchanged.
    const auto big = qx40cmds::AsVerbError(qx40cmds::NewVerbError("x", 4294967295, 57));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->ReturnCode(), 4294967295);
    EXPECT_EQ(big->ReasonCode(), 57);

    EXPECT_FALSE(qx40cmds::AsVerbError(sdk::Error("plain")));
}
