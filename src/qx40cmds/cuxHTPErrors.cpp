/*
 * Turns error codes, passed as text, into readable messages by joining them into keys such as
 * 9-1-0 and looking these up in one fixed table. The table holds its rows twice: as a list in
 * written order, which msgMap hands out, and as a hash index, which both lookup functions go
 * through. GetErrorMsg wants an exact match and answers a miss with a sentence built from the
 * codes. GetQX40ErrorMsg fixes the type at 3, falls back from a specific reason to the row for any
 * reason, and answers a miss with an empty string, which callers must test for.
 */
#include "qx40cmds/cuxHTPErrors.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace qx40cmds {

namespace {

// Two forms of the same rows. A hash map has no useful order, so the vector keeps the order in
// which the rows are written, while the map spares a lookup the walk through the list. New rows
// must be in entries before the index is filled, as nothing updates byKey afterwards.
struct MsgTable {
    std::vector<MsgEntry> entries;
    // Key and value are views and own no characters, so the text they refer to must live as long
    // as the table. A lookup passes a std::string, which converts to a view for the comparison and
    // is not kept.
    std::unordered_map<std::string_view, std::string_view> byKey;
};

// Each key is the type, return code and reason code joined by hyphens. A row for any reason has a
// hyphen as its reason, which is why such keys end in two: 3-7-- is type 3, return code 7, reason
// "-". Codes are matched as text, not as numbers, so a new row must spell them as callers do: a
// key 3-032-- would not be found for the code "32". A row meant to serve reasons that have no row
// of their own needs the two hyphens, and only GetQX40ErrorMsg falls back to it.
MsgTable initializeMsgs() {
    MsgTable t;
    // Error types 9 to 23 are the service's own; type 3 holds the module's return
    // and reason codes. Two blanks after a full stop are part of the texts.
    t.entries = {
        {"9-1-0", "Crypto Module index is not an integer."},
        {"9-2-0", "Crypto Module index is not within the allowed range."},
        {"9-3-0", "Crypto module information length is not valid."},
        {"9-4-0", "Domain index is not an integer."},
        {"9-5-0", "Domain index is not within the allowed range."},
        {"9-6-0", "Invalid length of Domain information."},
        {"9-7-0", "Invalid length of Authority information."},
        {"9-8-0", "Authority index is not an integer."},
        {"9-9-0", "Authority index is not within the allowed range."},
        {"9-10-0", "Crypto module information already present when attempting to Add."},
        {"9-11-0", "Crypto module information not present when attempting to Update."},
        {"9-12-0", "Invalid hex data in PKSC command."},
        {"9-13-0", "Length of PKSC command is not even."},
        {"9-14-0", "Invalid length of ENQ pending information."},
        {"9-16-0", "Invalid value of Set PCR value."},
        {"9-17-0", "Invalid length of Set PCR information."},
        {"9-18-0", "Invalid length of ENQ file information."},
        {"9-19-0", "Length of PKA request not valid (not 3000 or 6000 bytes)."},
        {"9-20-0", "Invalid hexadecimal data in PKA request."},
        {"9-21-0", "Dataset name not specified."},
        {"9-22-0", "Version number not 01 in PKA request."},
        {"9-23-0", "Length field in PKA request is not 1500."},
        {"9-24-0", "Length of RSA token field is not 1024 bytes"},
        {"9-25-0", "RSA token type is not external."},
        {"9-26-0", "Invalid length RSA external token(greater than 1024 bytes)."},
        {"9-27-0", "Invalid TCP/IP message length."},
        {"9-28-0", "User info missing in TCP/IP message."},
        {"9-29-0", "Invalid hexadecimal data in TCP/IP user info."},
        {"9-30-0", "Length of user info is not even."},
        {"9-31-0", "Different signature keys (Cipher TCP/IP user info is greater than modulus)."},
        {"9-32-0", "Different signature keys (Cipher TCP/IP user info is to long)."},
        {"9-33-0", "Begin session. Seq.no missing or incorrect."},
        {"9-34-0", "No session established for user."},
        {"9-35-0", "Invalid Tarvo request - not Env or UserChk. Software error on host."},
        {"9-36-0",
         "Invalid parameter at Tarvo request UserChk. Software error on host. (Tarvo parameter is "
         "not 'Change or NoChange')"},
        {"9-37-0",
         "Invalid parameter at Tarvo request UserChk. Software error on host. (Tarvo method is not "
         "'Clear' or 'Cipher')"},
        {"9-38-0",
         "Invalid parameter at Tarvo request Userchk. Software error on host. (Length of encrypted "
         "User Id is not 16 bytes)"},
        {"9-39-0", "User authentication data contains an invalid hex digit."},
        {"9-40-0", "Crypto module index is not a whole number."},
        {"9-41-0", "Crypto module index is out of range."},
        {"9-42-0", "Crypto module serial number length is not valid."},
        {"9-43-0", "Invalid hex data in request parameter block."},
        {"9-44-0", "Invalid hex data in request parameter data block."},
        {"9-47-0", "Crypto module letter part is not C or P."},
        {"9-48-0", "Authorization index is missing."},
        {"9-49-0", "Domain index is missing."},
        {"9-50-0", "Crypto module index is not a whole number."},
        {"9-51-0", "Crypto module index is out of range."},
        {"9-52-0", "Invalid Tarvo user ID format."},
        {"9-53-0", "User ID is not 8 bytes long."},
        {"9-54-0", "User authentication data should be blank."},
        {"9-55-0", "User authentication data is not 8 bytes long."},
        {"9-56-0", "Version number not 02 in PKA request."},
        {"9-57-0", "Length field in PKA request is not 3000."},
        {"9-58-0", "Length of RSA token field is not 2524 bytes."},
        {"9-59-0", "Invalid length RSA external token (greater than 2524 bytes)."},
        // Failures of the host system's data-set commands: the reason code is the
        // failing command's own return code.
        {"10-1--",
         "The data set ALLOCATE command failed.  The reason code is the return code of "
         "ALLOCATE."},
        {"10-2--",
         "The data set OPEN command failed.  The reason code is the return code of OPEN."},
        {"10-3--",
         "The data set READ command failed.  The reason code is the return code of READ."},
        {"10-4--",
         "The data set WRITE command failed.  The reason code is the return code of WRITE."},
        {"10-4-1",
         "The data set WRITE command failed.  The reason code is the return code of WRITE.  "
         "Data was truncated on write to disk; the target data set attributes may be "
         "incorrect."},
        {"11-1-0", "Invalid number of records in the Crypto module data set."},
        {"11-2-0", "Invalid state of the Crypto Module data set."},
        {"11-3-0", "Invalid message type."},
        {"11-4-0", "Invalid number of records in the Flag data set."},
        {"11-5-0", "Invalid state of the Flag data set."},
        {"11-6-0", "Internal crypto module number is not a whole number."},
        {"11-7-0", "Internal crypto module number is out of range."},
        {"13-1-0", "Error in access to the host dataset"},
        {"13-2-0", "Host dataset and member name not specified"},
        {"13-3-0", "The member contains no records"},
        {"13-4-0", "The member contains more than one record"},
        {"13-5-0", "The record length is not 1500"},
        {"13-6-0", "Format error in dataset name and or member name."},
        {"13-7-0", "Member name already exists"},
        {"13-8-0", "Dataset does not exist"},
        {"13-9-0", "Dataset name contains a blank."},
        {"13-10-0", "A semicolon was specified in the host user ID or password."},
        {"15-1--", "TCP/IP verb error."},
        {"15-2--",
         "TCP/IP read time out occurred on the host.\nThe reason code is the time out value in "
         "seconds."},
        {"18-4-0", "Security violation. User Id invalid."},
        {"18-8-0", "Security violation. Password invalid."},
        {"18-12-0", "The password has expired. Change password from Qelp."},
        {"18-14-0", "The user is not defined to the group."},
        {"18-28-0", "The user's access has been revoked."},
        {"18-34-0", "The user is not authorized to use the application."},
        {"23-10035-0", "Operation would block"},
        {"23-10036-0", "Operation now in progress"},
        {"23-10037-0", "Operation already in progress"},
        {"23-10038-0", "Socket operation on non-socket"},
        {"23-10039-0", "Destination address required"},
        {"23-10040-0", "Message too long"},
        {"23-10041-0", "Protocol wrong type for socket"},
        {"23-10042-0", "Protocol not available"},
        {"23-10043-0", "Protocol not supported"},
        {"23-10044-0", "Socket type not supported"},
        {"23-10045-0", "Operation not supported on socket"},
        {"23-10046-0", "Protocol family not supported"},
        {"23-10047-0", "Address family not supported by protocol family"},
        {"23-10048-0", "Address already in use"},
        {"23-10049-0", "Can't assign requested address"},
        {"23-10050-0", "Network is down"},
        {"23-10051-0", "Network is unreachable"},
        {"23-10052-0", "Network dropped connection on reset"},
        {"23-10053-0", "Software caused connection abort"},
        {"23-10054-0", "Connection reset by peer"},
        {"23-10055-0", "No buffer space available"},
        {"23-10056-0", "Socket is already connected"},
        {"23-10057-0", "Socket is not connected"},
        {"23-10058-0", "Can't send after socket shutdown"},
        {"23-10059-0", "Too many references: can't splice"},
        {"23-10060-0", "Connection timed out"},
        {"23-10061-0", "Connection refused"},
        {"23-10062-0", "Too many levels of symbolic links"},
        {"23-10063-0", "File name too long"},
        {"23-10064-0", "Host is down"},
        {"23-10065-0", "No route to host"},
        {"23-10066-0", "Directory not empty"},
        {"3-0-0", "The verb completed processing successfully."},
        {"3-3--", "The domain specified for the command is invalid."},
        {"3-7--", "Bad arguments were provided."},
        {"3-32--",
         "Invalid data was provided for the command.  The format or value of the data is "
         "incorrect."},
        {"3-32-32",
         "Administrator not found.  The administrator does not exist on the target domain or "
         "crypto module, or the supplied Subject Key Identifier (SKI) has incorrect length."},
        {"3-32-61",
         "The operation could not be performed because the Function Control Vector has not been "
         "loaded."},
        {"3-32-63",
         "The operation could not be performed because the Function Control Vector on the target "
         "crypto module is more restrictive than the Function Control Vector from the source "
         "crypto module."},
        {"3-32-103",
         "Invalid data.  Saved configuration data from the source crypto module is missing or has "
         "an invalid format."},
        {"3-32-105",
         "Invalid data.  The rewrapped transport key parts needed to apply configuration data are "
         "missing or have an invalid format."},
        {"3-33--",
         "Command arguments were not provided, or were provided when none were expected."},
        {"3-49--", "Insufficient transient memory is available for the command to be executed."},
        {"3-80--",
         "The attribute or control point settings do not allow the command to be executed."},
        {"3-80-46",
         "Change not allowed.  The control point management bits for this domain prohibit setting "
         "control points."},
        {"3-80-47",
         "Change not allowed.  The control point management bits for this domain prohibit "
         "resetting control points."},
        {"3-80-52",
         "Operation not allowed.  The permissions for this domain prohibit loading random master "
         "key values."},
        {"3-80-80",
         "Operation not allowed.  The permissions for this domain prohibit loading master keys."},
        {"3-80-81",
         "Operation not allowed.  The permissions for this domain prohibit loading a master key "
         "using a single key part."},
        {"3-80-110",
         " Operation not allowed.  The module permissions do not allow you to collect or apply "
         "configuration data using a migration zone with M = 1."},
        {"3-84--", "The requested function is not supported on the host crypto module."},
        {"3-96--", "A requested key, certificate, or audit log record was not found."},
        {"3-101-48",
         "Commit failed.  The supplied verification pattern of the new master key does not match "
         "the verification pattern of the key in the register.  This error will occur if the "
         "master keys being committed in a domain group are not all the same."},
        {"3-102--",
         "A key needed by the operation is missing.  Concurrent Patch Apply during configuration "
         "migration can cause this condition.  To recover, restart the Apply Configuration Data "
         "task."},
        {"3-145-61",
         "The operation could not be performed because the Function Control Vector has not been "
         "loaded."},
        {"3-163--", "Invalid transaction counter."},
        {"3-179--", "Operation not allowed in imprint mode."},
        {"3-192--", "One or more signatures provided with the command is invalid."},
        {"3-193--", "A signature was malformed."},
        {"3-208--", "Not enough signatures were provided on the command."},
        {"3-209--",
         "Inconsistent template.  The data associated with a command is invalid or inconsistent."},
        {"3-209-36",
         "Invalid value.  You are not allowed to exit imprint mode with the revocation signature "
         "threshold set to 0."},
        {"3-209-56",
         "Invalid value.  You are not allowed to exit imprint mode with the revocation signature "
         "threshold set to 0."},
        {"3-209-57",
         "Invalid value.  You may not set the signature threshold to a number greater than the "
         "number of installed administrators."},
        {"3-209-58",
         "Invalid value.  You may not set the revocation signature threshold to a number greater "
         "than the number of installed administrators."},
        {"3-209-66",
         "Change not allowed.  You may not remove an administrator if that would drop the number "
         "of installed administrators below one of the threshold values."},
        {"3-209-69",
         "Change not allowed.  You are not allowed to set an attribute control bit after it has "
         "been reset."},
        {"3-209-70",
         "Change not allowed.  You are not allowed to change an attribute if the corresponding "
         "attribute control bit is reset."},
        {"3-209-71",
         "Change not allowed.  You are not allowed to change a threshold value if the "
         "corresponding attribute control bit is reset."},
        {"3-209-74",
         "Change not allowed.  You may not remove the Threshold values of 1 allowed permission if "
         "a threshold value is 1."},
        {"3-209-76", "Invalid value.  You are not allowed to set the signature threshold to 0."},
        {"3-209-77",
         "Invalid value.  You are not allowed to set the revocation signature threshold to 0."},
        {"3-209-78",
         "Invalid value.  The permissions do not allow you to set the signature threshold to 1."},
        {"3-209-79",
         "Invalid value.  The permissions do not allow you to set the revocation signature "
         "threshold to 1."},
        {"3-209-85",
         "Change not allowed.  You are not allowed to exit imprint mode at the domain level when "
         "the crypto module is still in imprint mode.  You must exit imprint mode at the crypto "
         "module level first."},
        {"3-256--", "An administrator could not be added because it already exists on the target."},
        {"3-256-38",
         "An administrator could not be added because it already exists on the target."},
        {"3-257--", "An unauthorized administrator signed the command."},
        {"3-261--",
         "An administrator could not be added because the maximum supported number of "
         "administrators already exists on the target."},
        {"3-261-39",
         "An administrator could not be added because the maximum supported number of "
         "administrators already exists on the target."},
        {"3--2147418110--",
         "An internal error occurred in an Orvan QX40 Crypto Adapter.  For assistance, contact "
         "your service representative."},
    };
    // Room for the finished list is set aside once, which spares the map repeated rehashing while
    // it fills. This affects speed only, not the result.
    t.byKey.reserve(t.entries.size());
    // emplace leaves an existing key alone, so if two rows shared a key, the first would win in
    // lookups without any error, while msgMap would still show both. Specific and general rows do
    // not collide: 3-32-32 and 3-32-- are different keys.
    for (const MsgEntry& e : t.entries) t.byKey.emplace(e.first, e.second);
    // Returning the local elides or moves it. Moving a vector hands over its buffer and leaves the
    // elements where they are, so the views in byKey stay valid in the finished table.
    return t;
}

// Built on the first lookup (the guarded static is the "built" flag) and
// read-only from then on.
const MsgTable& table() {
    // The language lets one thread run the initializer while others arriving here wait, so neither
    // this function nor its readers need a lock. If building throws, for example for want of
    // memory, the table counts as not built and the next call tries again. Being local to the
    // function, it also serves a lookup made while other static objects are still being set up.
    static const MsgTable built = initializeMsgs();
    // The reference stays good until static objects are destroyed at exit. The pointers from find
    // and the span from msgMap rely on this.
    return built;
}

// Strips blanks at both ends and leaves those inside the text. The result is a view into the
// argument and must not outlive it; the callers here copy it into a std::string at once.
std::string_view trim(std::string_view s) {
    constexpr std::string_view blanks = " \t\n\v\f\r";
    const std::size_t first = s.find_first_not_of(blanks);
    // Empty or all-blank text ends here as an empty view. Without this test npos would become the
    // start position and substr would throw std::out_of_range. GetQX40ErrorMsg relies on the empty
    // result to recognise an absent reason.
    if (first == std::string_view::npos) return {};
    // For " 12 " the first character kept is at 1 and the last at 2, so the length is 2 - 1 + 1 =
    // 2. The backward search cannot fail, since the forward one has already found a character to
    // keep.
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Null means that no row has this exact key. Otherwise the pointer leads to the value inside the
// static map, not to the key passed in, so a caller may build the key as a temporary in the call
// and still read the message afterwards.
const std::string_view* find(const std::string& key) {
    const auto& byKey = table().byKey;
    const auto it = byKey.find(key);
    return it == byKey.end() ? nullptr : &it->second;
}

}  // namespace

// Gives the rows in the order of the table, those for any reason included. The span owns nothing
// and points into the static vector; if this is the first call, it builds the table just as a
// lookup does.
std::span<const MsgEntry> msgMap() {
    return table().entries;
}

// Trims the three parts, joins them and looks for that one key. Type "9", return code " 1" and
// reason "0 " give 9-1-0 and the text "Crypto Module index is not an integer." The answer is never
// empty, so a caller cannot tell from emptiness whether a row was found.
std::string GetErrorMsg(std::string_view errorType, std::string_view returnCode,
                        std::string_view reasonCode) {
    const std::string type(trim(errorType));
    const std::string ret(trim(returnCode));
    const std::string reason(trim(reasonCode));
    // No fall-back to the "any reason" rows here: the service writes "-" itself
    // when it means one.
    if (const auto* msg = find(type + "-" + ret + "-" + reason)) return std::string(*msg);
    // Codes 3, 7 and 5 end here although 3-7-- exists, and yield "Error type: 3, return code: 7,
    // reason code: 5"; with "-" as the reason the same call finds "Bad arguments were provided."
    // The parts shown are the trimmed ones, and an empty part leaves nothing after its colon.
    return "Error type: " + type + ", return code: " + ret + ", reason code: " + reason;
}

// Goes from the most specific row of type 3 to the general one. Return code 32 with reason 61
// finds 3-32-61, the text on the Function Control Vector that has not been loaded; with reason 99
// there is no such row, so 3-32-- answers with its text on invalid data. The result is a copy,
// independent of the table.
std::string GetQX40ErrorMsg(std::string_view returnCode, std::string_view reasonCode) {
    const std::string ret(trim(returnCode));
    const std::string reason(trim(reasonCode));
    // An absent reason skips the exact lookup, whose key would be of the form 3-32-, which no row
    // has. buildAdminRspBlk passes an empty reason when the refusal stands in the outer record, or
    // when CmdOutput is too short to hold a reason code.
    if (!reason.empty()) {
        if (const auto* msg = find("3-" + ret + "-" + reason)) return std::string(*msg);
    }
    // Reached both without a reason and when the specific row is missing. Some codes have no
    // general row: 101 is listed just with reason 48, so 101 with reason 5 falls through to the
    // empty string.
    if (const auto* msg = find("3-" + ret + "--")) return std::string(*msg);
    // The empty string is the signal for no known text. buildAdminRspBlk states the codes itself
    // and adds its "Error message:" line only when something comes back, so a placeholder sentence
    // here would show up in that line.
    return {};
}

}  // namespace qx40cmds
