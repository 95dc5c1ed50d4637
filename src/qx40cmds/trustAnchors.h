// The crypto-module maker's public root keys that OA certificate chains must end
// in. They are fixed when cux is built (the CUX_TRUST_ANCHORS file); tests may
// pass other anchors to the verifiers.
#pragma once

#include "sdk/bytes.h"

namespace qx40cmds {

struct OA2RootKey {
    sdk::Bytes SKI;   // 32 bytes, as certificates name their signer
    sdk::Bytes X, Y;  // 66 bytes each, big-endian
};

struct TrustAnchors {
    sdk::Bytes OA1RootX, OA1RootY;  // the first layout's single root
    OA2RootKey OA2Roots[2];         // the second layout's root keys 1 and 2
};

// The anchors compiled into this build.
TrustAnchors BuiltInTrustAnchors();

}  // namespace qx40cmds
