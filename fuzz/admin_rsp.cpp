// Administrative answers: the record decoders on raw payload bytes, and the whole
// response handling on an HTP text carrying them, with and without a module key;
// and the input as a stored module key.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qx40cmds/adminRecords.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/qx40cprb.h"
#include "support/answers.h"

namespace {

// A valid P-521 point, so that inputs reach the signature check.
const char* const kModuleKey =
    "0400d5a92e13ee1c4ca4cb37529d813746b146c7f84faa25ebe124cdf0967fc886a538debaf68ff029092f5426"
    "5183907926f4ac038c853eaa88ab46fdaf233b3e50e001f3564831a392383bc86ff21cc94c3f75c9041db22163"
    "27340b3ded829609abbd54593e7c537f30fcc686e28d36a70f39b970d3df0132b91116fde095e79e2cecff";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const sdk::ByteView in(data, size);
    (void)qx40cmds::DecodeAdminRsp(in);
    (void)qx40cmds::DecodeAdminRspError(in);
    (void)qx40cmds::DecodeXCPRsp(in);
    (void)qx40cmds::DecodeAdminReq(in);
    (void)qx40cmds::DecodeXCPReq(in);
    (void)qx40cmds::DecodeAdminBlk(in);
    if (auto blk = qx40cmds::DecodeAdminRspBlk(in)) (void)blk->GetSerialNumber();

    const std::string text =
        testing_support::NewHTPResponse(testing_support::NewResponseCPRB(0, 0, in));
    if (auto blk =
            qx40cmds::buildAdminRspBlk(text, "", {}, qx40cmds::ModuleSignature::NotChecked)) {
        (void)blk->GetSerialNumber();
        // A block that got this far is held to a full expectation too: a
        // command's, an administrator's (whose output is read as a
        // certificate) and a counter floor.
        qx40cmds::Expect expect;
        expect.unit = "crypto unit 1";
        expect.domainIndex = 1;
        expect.serial = "93AB0001";
        expect.command = qx40cmds::SentBlock{};
        expect.cmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADMQ_DOMADMIN);
        expect.adminSKI = sdk::Bytes(32, 0x5a);
        expect.counterFloor = sdk::Bytes{0, 0, 0, 9};
        (void)qx40cmds::CheckAnswerBinding(*blk, expect);
        expect.command.reset();
        (void)qx40cmds::CheckAnswerBinding(*blk, expect);
    }
    for (const char* key : {kModuleKey, "00", ""}) {
        if (auto blk = qx40cmds::buildAdminRspBlk(text, key, {})) (void)blk->GetSerialNumber();
    }

    // The input's bytes in hexadecimal, and the input itself, as the text of a
    // stored module key: the check of a file's many keys takes exactly the
    // texts that make a key.
    static const qx40cmds::ModuleKeyCheck check;
    const std::string raw(reinterpret_cast<const char*>(data), size);
    for (const std::string& keyText : {sdk::HexLower(in), raw}) {
        if (check(keyText).ok() != qx40cmds::ModulePublicKey(keyText).ok()) __builtin_trap();
    }
    return 0;
}
