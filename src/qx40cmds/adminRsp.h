// Wrapping administrative queries, advancing the transaction counter, and the
// handling every administrative answer goes through: module status, the module's
// signature, the command's own return and reason codes, and what the answer is
// about.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/p521.h"
#include "qx40cmds/adminRecords.h"
#include "qx40cmds/answerBinding.h"
#include "sdk/bytes.h"
#include "sdk/modulekeys.h"
#include "sdk/ossl.h"
#include "sdk/result.h"

namespace qx40cmds {

std::string CreateQueryHTPRequest(int cryptoModuleIndex, std::uint32_t domainIndex,
                                  const AdminBlk& adminBlock);
// The domain index, then four zero bytes.
sdk::Bytes BuildAdminDomainIndex(std::uint32_t domainIndex);
// Plus one in the same width; all FF wraps to all zero, empty stays empty.
sdk::Bytes IncrementTransactionCounter(sdk::ByteView counter);

// A crypto module's public key from its hexadecimal text: the 133-byte point or
// the point behind the 26-byte prefix, and a point on P-521 either way. Any
// other text (an empty one, or "not available") is no key.
[[nodiscard]] sdk::Result<sdk::EvpPkeyPtr> ModulePublicKey(std::string_view publicKeyHex);

// Whether ModulePublicKey takes a text, with its error when it does not, for
// files that hold many keys: the curve is set up once for every text checked
// here, and no key is made.
class ModuleKeyCheck {
  public:
    [[nodiscard]] sdk::Status operator()(std::string_view publicKeyHex) const;

  private:
    common::P521Curve m_curve;
};

enum class ModuleSignature {
    Verify,
    // Only the listing's first request to a module, which fetches the module's
    // own certificate to learn the key: that certificate's chain is verified
    // before the key is trusted.
    NotChecked,
};

// The response block of an HTP response, returned only when the module's
// signature verified against `publicKeyHex` (ModulePublicKey), the command
// succeeded, and the block is about what `expect` names (answerBinding.h).
// Failures the module reports keep their texts and carry their codes (see
// verbError.h); the codes are vouched for only when they came in a block whose
// signature verified and that is bound to `expect` like any answer, so a short
// unsigned refusal, or a refusal taken without checking the signature, is
// shown but never acted on. A pure function of its arguments, so that
// recorded answers can be checked again. The key is built from its text only
// when the signature is checked.
[[nodiscard]] sdk::Result<AdminRspBlk> buildAdminRspBlk(
    std::string_view htpResponse, std::string_view publicKeyHex, const Expect& expect,
    ModuleSignature signature = ModuleSignature::Verify);

// The same check with the key of `publicKeyHex` taken from `keys`, which build
// it once for every answer checked with them: the same verdict, byte for byte.
[[nodiscard]] sdk::Result<AdminRspBlk> buildAdminRspBlk(
    std::string_view htpResponse, sdk::ModuleKeys& keys, std::string_view publicKeyHex,
    const Expect& expect, ModuleSignature signature = ModuleSignature::Verify);

}  // namespace qx40cmds
