/*
 * Copies the root key arrays generated at build time into a new TrustAnchors on each call, so the
 * result owns its bytes.
 */
#include "qx40cmds/trustAnchors.h"

#include <iterator>

#include "cux_trust_anchors.h"  // generated from the CUX_TRUST_ANCHORS file

namespace qx40cmds {

// Taking the array by reference keeps its length N, which a pointer would lose.
template <std::size_t N>
static sdk::Bytes bytesOf(const std::uint8_t (&a)[N]) {
    return sdk::Bytes(std::begin(a), std::end(a));
}

TrustAnchors BuiltInTrustAnchors() {
    using namespace cux_generated;
    return TrustAnchors{
        bytesOf(kOA1RootX),
        bytesOf(kOA1RootY),
        {OA2RootKey{bytesOf(kOA2Root1SKI), bytesOf(kOA2Root1X), bytesOf(kOA2Root1Y)},
         OA2RootKey{bytesOf(kOA2Root2SKI), bytesOf(kOA2Root2X), bytesOf(kOA2Root2Y)}},
    };
}

}  // namespace qx40cmds
