// Wrapping administrative queries, advancing the transaction counter, and the
// handling every administrative answer goes through: module status, the module's
// signature, and the command's own return and reason codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/domains.h"
#include "qx40cmds/adminRecords.h"
#include "sdk/bytes.h"
#include "sdk/result.h"

namespace qx40cmds {

// The Public_key text of a crypto unit whose module key is not known yet: the
// listing fetches the module's own certificate with it and verifies the chain
// afterwards, so that one answer is taken without a signature check.
inline constexpr std::string_view PublicKeyNotAvailable = "not available";

std::string CreateQueryHTPRequest(int cryptoModuleIndex, std::uint32_t domainIndex,
                                  const AdminBlk& adminBlock);
// The domain index, then four zero bytes.
sdk::Bytes BuildAdminDomainIndex(std::uint32_t domainIndex);
// Plus one in the same width; all FF wraps to all zero, empty stays empty.
sdk::Bytes IncrementTransactionCounter(sdk::ByteView counter);

// The response block of an HTP response, returned only when the module's
// signature verified against `publicKey` (hex, the 133-byte point or the prefixed
// form) and the command succeeded. Failures the module reports carry their codes
// (see verbError.h).
[[nodiscard]] sdk::Result<AdminRspBlk> buildAdminRspBlk(std::string_view htpResponse,
                                                        std::string_view publicKey);
// The same for the crypto unit the answer came from: its Public_key is the key.
[[nodiscard]] sdk::Result<AdminRspBlk> buildAdminRspBlk(std::string_view htpResponse,
                                                        const common::DomainEntry& de);

}  // namespace qx40cmds
