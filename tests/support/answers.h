// The answering side of the crypto-unit protocol, for tests and fuzz targets:
// response CPRBs, the HTP texts that carry them or report a service failure,
// request texts taken apart again, and a crypto module's SignerInfo.
// (The simulator has its own; cux itself only ever asks.) Everything here is
// written with its own few lines, never with cux's encoders, so that a mistake
// in those cannot be shared by the answer and the reader under test.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "qx40cmds/qx40cprb.h"
#include "sdk/bytes.h"
#include "sdk/result.h"

namespace testing_support {

// A request text taken apart again.
struct XPNUMRequest {
    int CryptoModuleIndex = 0;
    std::uint32_t DomainIndex = 0;
    sdk::Bytes Payload;
};
[[nodiscard]] sdk::Result<XPNUMRequest> ParseXPNUMRequest(std::string_view text);

sdk::Bytes NewResponseCPRB(std::uint16_t returnCode, std::uint16_t reasonCode,
                           sdk::ByteView payload);
std::string NewHTPResponse(sdk::ByteView cprb);
// Each field is blank-padded or cut to its width in the status record.
std::string NewHTPErrorResponse(const qx40cmds::RspInfo& info);

// A crypto module's SignerInfo over `data` (ECDSA P-521 with SHA-512) naming
// the key by `ski`.
[[nodiscard]] sdk::Result<sdk::Bytes> CreateModuleSignerInfo(EVP_PKEY* moduleKey, sdk::ByteView ski,
                                                             sdk::ByteView data);

}  // namespace testing_support
