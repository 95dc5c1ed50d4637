#include "qx40cmds/qx40cprb.h"

#include <charconv>
#include <vector>

#include "common/misc.h"
#include "qx40cmds/cuxHTPErrors.h"

namespace qx40cmds {

namespace {

// Header fields of a request CPRB that never change: header length 32, version 4,
// flags 80, function identifier "T4".
constexpr std::uint8_t kHeaderLength[] = {0x00, 0x20};
constexpr std::uint8_t kVersion = 0x04;
constexpr std::uint8_t kFlags = 0x80;
constexpr std::uint8_t kFunctionID[] = {0x54, 0x34};

constexpr std::string_view kRequestFields = ";PCI request;XPNUM   ;";
constexpr std::string_view kIndexTail = ";        ;";

sdk::Error malformed(std::string_view why) {
    return sdk::Error("Malformed HTPResponse: " + std::string(why));
}

std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

sdk::Bytes header(std::uint32_t domainIndex, std::uint16_t returnCode, std::uint16_t reasonCode,
                  std::size_t payloadLength) {
    sdk::Bytes out;
    out.reserve(CPRBHeaderLength + payloadLength);
    out.insert(out.end(), std::begin(kHeaderLength), std::end(kHeaderLength));
    out.push_back(kVersion);
    out.insert(out.end(), {0x00, 0x00});
    out.push_back(kFlags);
    out.insert(out.end(), std::begin(kFunctionID), std::end(kFunctionID));
    out.insert(out.end(), {0x00, 0x00, 0x00, 0x00});
    const sdk::Bytes domain = common::Uint32To4ByteSlice(domainIndex);
    out.insert(out.end(), domain.begin(), domain.end());
    out.push_back(static_cast<std::uint8_t>(returnCode >> 8));
    out.push_back(static_cast<std::uint8_t>(returnCode));
    out.push_back(static_cast<std::uint8_t>(reasonCode >> 8));
    out.push_back(static_cast<std::uint8_t>(reasonCode));
    out.insert(out.end(), 8, 0x00);
    const sdk::Bytes length = common::Uint32To4ByteSlice(static_cast<std::uint32_t>(payloadLength));
    out.insert(out.end(), length.begin(), length.end());
    return out;
}

std::string fitted(std::string_view s, std::size_t width) {
    std::string out(s.substr(0, width));
    out.resize(width, ' ');
    return out;
}

}  // namespace

sdk::Bytes NewCPRB(std::uint32_t domainIndex, sdk::ByteView payloadParm) {
    sdk::Bytes out = header(domainIndex, 0, 0, payloadParm.size());
    out.insert(out.end(), payloadParm.begin(), payloadParm.end());
    return out;
}

std::string NewXPNUMRequest(int cryptoModuleIndex, std::uint32_t domainIndex,
                            sdk::ByteView sequence) {
    const std::string cmi = std::to_string(cryptoModuleIndex);
    // The CPRB travels in upper-case hex; everything else we write is lower case.
    const std::string hex = sdk::HexUpper(NewCPRB(domainIndex, sequence));
    // N counts everything behind itself, from the first semicolon on.
    const std::size_t n = kRequestFields.size() + cmi.size() + kIndexTail.size() + hex.size();
    std::string out = std::to_string(n);
    out.append(kRequestFields).append(cmi).append(kIndexTail).append(hex);
    return out;
}

sdk::Result<ParsedResponse> ParseResponse(std::string_view theRsp) {
    const std::vector<std::string_view> fields = split(theRsp, ';');
    if (fields.size() < 2) return sdk::Error("Invalid HTPResponse, error information not found.");
    const std::string_view status = fields[1];
    if (status.size() < RspInfoLength) {
        return sdk::Error("Invalid HTPResponse, invalid error information.");
    }
    ParsedResponse out;
    out.Info.ErrorType = std::string(status.substr(0, 2));
    out.Info.ReturnCode = std::string(status.substr(2, 8));
    out.Info.ReasonCode = std::string(status.substr(10, 8));
    out.Info.ProgramID = std::string(status.substr(18, 8));
    out.Info.ErrorLocation = std::string(status.substr(26, 30));
    out.Info.ErrorText = std::string(status.substr(56, 100));
    if (out.Info.ErrorType == "00" && fields.size() >= 3) out.CPRB = std::string(fields[2]);
    return out;
}

sdk::Result<sdk::Bytes> GetRspPayload(std::string_view theRsp) {
    auto parsed = ParseResponse(theRsp);
    if (!parsed) return parsed.error();
    const RspInfo& info = parsed->Info;
    if (info.ErrorType != "00") {
        const std::string msg = GetErrorMsg(info.ErrorType, info.ReturnCode, info.ReasonCode);
        return sdk::Error(
            "HTPResponse error.\nError message:  " + msg + "\nProgram ID:     " + info.ProgramID +
            "\nError location: " + info.ErrorLocation + "\nError text:     " + info.ErrorText);
    }
    // ParseResponse leaves the CPRB empty when the field is missing; an empty
    // field is caught below as a CPRB without a header.
    if (split(theRsp, ';').size() < 3) return malformed("the response CPRB is missing.");
    auto cprb = sdk::HexDecode(parsed->CPRB);
    if (!cprb) return cprb.error();
    if (cprb->size() < CPRBHeaderLength) {
        return malformed("the response CPRB is shorter than its 32-byte header.");
    }
    // The length test above covers every header field read here.
    sdk::ByteReader r{*cprb};
    (void)r.skip(16);
    const std::uint16_t returnCode = *r.u16be();
    const std::uint16_t reasonCode = *r.u16be();
    // A reason code alone is a failure too, even with return code 0.
    if (returnCode != 0 || reasonCode != 0) {
        return sdk::Error(
            "Error reported in QX40 CPRB.\nReturn code: " + std::to_string(returnCode) +
            "\nReason code: " + std::to_string(reasonCode));
    }
    (void)r.skip(8);
    const std::uint32_t n = *r.u32be();
    auto payload = r.take(n);
    if (!payload) return malformed("the CPRB payload length reaches beyond the data.");
    return sdk::Bytes(payload->begin(), payload->end());
}

sdk::Result<XPNUMRequest> ParseXPNUMRequest(std::string_view text) {
    const sdk::Error bad("Malformed HTP request text.");
    const std::vector<std::string_view> fields = split(text, ';');
    if (fields.size() != 6) return bad;
    std::size_t n = 0;
    const std::string_view f0 = fields[0];
    if (std::from_chars(f0.data(), f0.data() + f0.size(), n).ptr != f0.data() + f0.size() ||
        n != text.size() - f0.size()) {
        return bad;
    }
    if (fields[1] != "PCI request" || fields[2] != "XPNUM   " || fields[4] != "        ") {
        return bad;
    }
    XPNUMRequest out;
    const std::string_view cmi = fields[3];
    const auto [end, ec] =
        std::from_chars(cmi.data(), cmi.data() + cmi.size(), out.CryptoModuleIndex);
    if (cmi.empty() || ec != std::errc() || end != cmi.data() + cmi.size()) return bad;
    auto cprb = sdk::HexDecode(fields[5]);
    if (!cprb) return cprb.error();
    sdk::ByteReader r{*cprb};
    auto head = r.take(12);
    if (!head) return bad;
    auto domain = r.u32be();
    if (!domain || !r.skip(12)) return bad;
    out.DomainIndex = *domain;
    auto length = r.u32be();
    if (!length || *length != r.left()) return bad;
    out.Payload.assign(r.rest().begin(), r.rest().end());
    return out;
}

sdk::Bytes NewResponseCPRB(std::uint16_t returnCode, std::uint16_t reasonCode,
                           sdk::ByteView payload) {
    sdk::Bytes out = header(0, returnCode, reasonCode, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

static std::string statusRecord(const RspInfo& info) {
    return fitted(info.ErrorType, 2) + fitted(info.ReturnCode, 8) + fitted(info.ReasonCode, 8) +
           fitted(info.ProgramID, 8) + fitted(info.ErrorLocation, 30) + fitted(info.ErrorText, 100);
}

static std::string withLength(const std::string& rest) {
    return std::to_string(rest.size()) + rest;
}

std::string NewHTPResponse(sdk::ByteView cprb) {
    const RspInfo ok{"00", "00000000", "00000000", "", "", ""};
    return withLength(";" + statusRecord(ok) + ";" + sdk::HexUpper(cprb));
}

std::string NewHTPErrorResponse(const RspInfo& info) {
    return withLength(";" + statusRecord(info));
}

}  // namespace qx40cmds
