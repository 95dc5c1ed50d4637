// The two outer layers of every exchange with a crypto unit: the CPRB (a 32-byte
// header and a DER payload) and the semicolon-separated HTP texts that carry it
// in hexadecimal through the service.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/bytes.h"
#include "sdk/result.h"

namespace qx40cmds {

inline constexpr std::size_t CPRBHeaderLength = 32;
// Characters of the status record that are read; more are ignored.
inline constexpr std::size_t RspInfoLength = 156;

// The status record of an HTP response, characters as received, blanks
// included, except that control characters (line feeds too) are replaced by
// U+FFFD: the fields are shown, one line each, the type and the codes in the
// message lookup's fallback.
struct RspInfo {
    std::string ErrorType;      // "00": the request reached the crypto module
    std::string ReturnCode;     // 8 characters
    std::string ReasonCode;     // 8 characters
    std::string ProgramID;      // 8 characters
    std::string ErrorLocation;  // 30 characters
    std::string ErrorText;      // 100 characters
};

struct ParsedResponse {
    RspInfo Info;
    // Hexadecimal CPRB; empty unless ErrorType is "00" and the text has the field.
    std::string CPRB;
};

sdk::Bytes NewCPRB(std::uint32_t domainIndex, sdk::ByteView payloadParm);
std::string NewXPNUMRequest(int cryptoModuleIndex, std::uint32_t domainIndex,
                            sdk::ByteView sequence);

// A request text read back, as NewXPNUMRequest writes it
// ("N;PCI request;XPNUM   ;index;        ;HEX"): the crypto module index of
// its fourth field, and from the CPRB of its last the domain index the header
// names and the payload whose length it announces. The other fields are not
// judged. A failure only says what is wrong ("it does not have six fields.",
// "its CPRB is too short."); the caller says what could not be read.
struct RequestText {
    int cryptoModuleIndex = 0;
    std::uint32_t domainIndex = 0;
    sdk::Bytes payload;
};
[[nodiscard]] sdk::Result<RequestText> ReadRequestText(std::string_view htpRequest);

[[nodiscard]] sdk::Result<ParsedResponse> ParseResponse(std::string_view theRsp);
// The DER payload of the response CPRB, after the service's and the CPRB's status.
[[nodiscard]] sdk::Result<sdk::Bytes> GetRspPayload(std::string_view theRsp);

}  // namespace qx40cmds
