// The DER records inside the CPRB payload: every record is a SEQUENCE of OCTET
// STRINGs, one per field, always all present. Encoders write shortest definite
// lengths; decoders also take indefinite lengths, want exactly the record's
// number of elements, and ignore bytes after the outer SEQUENCE.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sdk/bytes.h"
#include "sdk/result.h"

namespace qx40cmds {

using Id4 = std::array<std::uint8_t, 4>;

inline constexpr Id4 FNID_ADMIN = {0x00, 0x01, 0x00, 0x29};
inline constexpr Id4 FNID_GET_XCP_INFO = {0x00, 0x01, 0x00, 0x26};
inline constexpr Id4 CK_Orvan_XCPQ_DOMAIN = {0x00, 0x00, 0x00, 0x03};

inline constexpr Id4 XCP_ADM_DOM_ADMIN_LOGIN = {0x00, 0x00, 0x00, 0x02};
inline constexpr Id4 XCP_ADM_DOM_ADMIN_LOGOUT = {0x00, 0x00, 0x00, 0x04};
inline constexpr Id4 XCP_ADM_DOM_SET_ATTR = {0x00, 0x00, 0x00, 0x08};
inline constexpr Id4 XCP_ADM_GEN_IMPORTER = {0x00, 0x00, 0x00, 0x09};
inline constexpr Id4 XCP_ADM_IMPORT_WK = {0x00, 0x00, 0x00, 0x0C};
inline constexpr Id4 XCP_ADM_COMMIT_WK = {0x00, 0x00, 0x00, 0x0D};
inline constexpr Id4 XCP_ADM_FINALIZE_WK = {0x00, 0x00, 0x00, 0x0E};
inline constexpr Id4 XCP_ADM_DOM_ZEROIZE = {0x00, 0x00, 0x00, 0x10};
inline constexpr Id4 XCP_ADM_DOM_CONTROLPOINT_ADD = {0x00, 0x00, 0x00, 0x12};
inline constexpr Id4 XCP_ADM_CLEAR_WK = {0x00, 0x00, 0x00, 0x1B};
inline constexpr Id4 XCP_ADM_CLEAR_NEXT_WK = {0x00, 0x00, 0x00, 0x1C};
inline constexpr Id4 XCP_ADMQ_DOMADMIN = {0x00, 0x01, 0x00, 0x02};
inline constexpr Id4 XCP_ADMQ_DEVICE_CERT = {0x00, 0x01, 0x00, 0x03};
inline constexpr Id4 XCP_ADMQ_DOM_CTRLPOINTS = {0x00, 0x01, 0x00, 0x06};
inline constexpr Id4 XCP_ADMQ_DOM_ATTRS = {0x00, 0x01, 0x00, 0x0A};

inline constexpr std::array<std::uint8_t, 8> XCP_DOMAIN_0 = {};

inline sdk::Bytes IdBytes(const Id4& id) {
    return {id.begin(), id.end()};
}

// Whether an administrative block's CmdID names a query: the XCP_ADMQ_ family,
// 00 01 xx xx. A query changes nothing on the unit and carries no identifiers
// or counter, so it may be sent again, and its journal lines may wait for the
// next synced one. Every other block is a command: it goes out at most once,
// and its request line is on disk before it does.
inline bool IsQuery(sdk::ByteView cmdID) {
    return cmdID.size() == 4 && cmdID[0] == 0x00 && cmdID[1] == 0x01;
}

struct AdminReq {
    sdk::Bytes CmdID;
    sdk::Bytes DomainID;
    sdk::Bytes AdminBlock;  // DER of the AdminBlk
    sdk::Bytes SignerInfo;  // the administrators' SignerInfos, concatenated
};

// The bytes the administrators sign.
struct AdminBlk {
    sdk::Bytes CmdID;
    sdk::Bytes DomainID;
    sdk::Bytes ModuleID;
    sdk::Bytes TransactionCounter;
    sdk::Bytes CmdInput;
};

struct AdminRsp {
    sdk::Bytes CmdID;
    sdk::Bytes DomainID;
    sdk::Bytes ReturnCode;
    sdk::Bytes AdminRspBlk;  // DER of the block; the module's signature covers exactly these
    sdk::Bytes SignerInfo;
};

// What a module answers when it rejects a request before signing anything.
struct AdminRspError {
    sdk::Bytes CmdID;
    sdk::Bytes DomainID;
    sdk::Bytes ReturnCode;
};

struct AdminRspBlk {
    sdk::Bytes CmdID;
    sdk::Bytes DomainID;
    sdk::Bytes ModuleID;
    sdk::Bytes TransactionCounter;
    sdk::Bytes ReturnCode;
    sdk::Bytes CmdOutput;

    // The first 8 bytes of ModuleID, as text.
    [[nodiscard]] sdk::Result<std::string> GetSerialNumber() const;
};

struct XCPReq {
    sdk::Bytes CmdId;
    sdk::Bytes DomainID;
    sdk::Bytes CmdSubtype;
    sdk::Bytes Unused;
};

struct XCPRsp {
    sdk::Bytes CmdId;
    sdk::Bytes DomainID;
    sdk::Bytes ReturnCode;
    sdk::Bytes Payload;
};

sdk::Bytes Encode(const AdminReq& r);
sdk::Bytes Encode(const AdminBlk& r);
sdk::Bytes Encode(const AdminRsp& r);
sdk::Bytes Encode(const AdminRspError& r);
sdk::Bytes Encode(const AdminRspBlk& r);
sdk::Bytes Encode(const XCPReq& r);
sdk::Bytes Encode(const XCPRsp& r);

[[nodiscard]] sdk::Result<AdminReq> DecodeAdminReq(sdk::ByteView der);
[[nodiscard]] sdk::Result<AdminBlk> DecodeAdminBlk(sdk::ByteView der);
[[nodiscard]] sdk::Result<AdminRsp> DecodeAdminRsp(sdk::ByteView der);
[[nodiscard]] sdk::Result<AdminRspError> DecodeAdminRspError(sdk::ByteView der);
[[nodiscard]] sdk::Result<AdminRspBlk> DecodeAdminRspBlk(sdk::ByteView der);
[[nodiscard]] sdk::Result<XCPReq> DecodeXCPReq(sdk::ByteView der);
[[nodiscard]] sdk::Result<XCPRsp> DecodeXCPRsp(sdk::ByteView der);

}  // namespace qx40cmds
