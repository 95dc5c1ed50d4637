// The signature check shared by every link of both OA certificate layouts:
// ECDSA on P-521 with SHA-512 over the certificate's body.
#pragma once

#include "sdk/bytes.h"

namespace qx40cmds {

// r and s are unsigned big-endian integers; x and y the signer's 66-byte
// coordinates. Any malformed input counts as a signature that does not verify.
bool VerifyOASignature(sdk::ByteView body, sdk::ByteView r, sdk::ByteView s, sdk::ByteView x,
                       sdk::ByteView y);

}  // namespace qx40cmds
