#include "qx40cmds/qx40cprb.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "common/byteslices.h"
#include "qx40cmds/cuxHTPErrors.h"
#include "sdk/screentext.h"
#include "sdk/text.h"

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

sdk::Bytes header(std::uint32_t domainIndex, std::size_t payloadLength) {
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
    out.insert(out.end(), 4 + 8, 0x00);  // return and reason code, then reserved
    const sdk::Bytes length = common::Uint32To4ByteSlice(static_cast<std::uint32_t>(payloadLength));
    out.insert(out.end(), length.begin(), length.end());
    return out;
}

}  // namespace

sdk::Bytes NewCPRB(std::uint32_t domainIndex, sdk::ByteView payloadParm) {
    sdk::Bytes out = header(domainIndex, payloadParm.size());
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

sdk::Result<RequestText> ReadRequestText(std::string_view htpRequest) {
    constexpr std::size_t kRequestFields = 6;
    const std::vector<std::string_view> fields = sdk::SplitAt(htpRequest, ';');
    if (fields.size() != kRequestFields) return sdk::Error("it does not have six fields.");
    const std::string_view cmi = fields[3];
    if (cmi.empty() || cmi.size() > 10) {
        return sdk::Error("its crypto module index is not a number.");
    }
    std::int64_t value = 0;
    for (const char c : cmi) {
        if (c < '0' || c > '9') return sdk::Error("its crypto module index is not a number.");
        value = value * 10 + (c - '0');
    }
    if (value > std::numeric_limits<int>::max()) {
        return sdk::Error("its crypto module index is out of range.");
    }

    // Where header() puts the domain index and the payload length.
    constexpr std::size_t kDomainIndexAt = 12;
    constexpr std::size_t kLengthAt = 28;
    auto cprb = sdk::HexDecode(fields[5]);
    if (!cprb) return sdk::Error("its CPRB is not hexadecimal.");
    sdk::ByteReader header{*cprb};
    if (!header.skip(kDomainIndexAt)) return sdk::Error("its CPRB is too short.");
    auto domainIndex = header.u32be();
    if (!domainIndex || !header.skip(kLengthAt - kDomainIndexAt - 4)) {
        return sdk::Error("its CPRB is too short.");
    }
    auto length = header.u32be();
    if (!length || *length != header.left()) {
        return sdk::Error("its CPRB does not hold the payload it announces.");
    }
    return RequestText{static_cast<int>(value), *domainIndex, sdk::ToBytes(header.rest())};
}

sdk::Result<ParsedResponse> ParseResponse(std::string_view theRsp) {
    const std::vector<std::string_view> fields = sdk::SplitAt(theRsp, ';');
    if (fields.size() < 2) return sdk::Error("Invalid HTPResponse, error information not found.");
    const std::string_view status = fields[1];
    if (status.size() < RspInfoLength) {
        return sdk::Error("Invalid HTPResponse, invalid error information.");
    }
    // Every field is the service's own text and may reach the screen, the type
    // and the codes through the message lookup's fallback: none of them may
    // drive the terminal or break its line.
    const auto field = [&](std::size_t from, std::size_t width) {
        return sdk::WithoutControlCharactersOnOneLine(status.substr(from, width));
    };
    ParsedResponse out;
    out.Info.ErrorType = field(0, 2);
    out.Info.ReturnCode = field(2, 8);
    out.Info.ReasonCode = field(10, 8);
    out.Info.ProgramID = field(18, 8);
    out.Info.ErrorLocation = field(26, 30);
    out.Info.ErrorText = field(56, 100);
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
    if (sdk::SplitAt(theRsp, ';').size() < 3) return malformed("the response CPRB is missing.");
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

}  // namespace qx40cmds
