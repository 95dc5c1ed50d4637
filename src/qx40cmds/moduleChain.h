// A crypto module's own OA certificate, in either layout: the key it holds and
// the walk of its chain up to the trusted root keys. The listing learns module
// keys through these, and cux-journal walks the recorded chains again with them.
#pragma once

#include <string>

#include "qx40cmds/verifyCertificate.h"
#include "sdk/bytes.h"
#include "sdk/result.h"

namespace qx40cmds {

// The public key the certificate holds, in lower-case hexadecimal. An error
// when the certificate cannot be read.
[[nodiscard]] sdk::Result<std::string> ModuleCertificateKey(sdk::ByteView cert);

// The chain from `cert` (index 0) up to a root: a certificate that cannot be
// read is the error; a chain that does not verify is the value (its text).
[[nodiscard]] sdk::Result<sdk::Status> VerifyModuleChain(const DeviceCertificateFetcher& fetch,
                                                         sdk::ByteView cert);

}  // namespace qx40cmds
