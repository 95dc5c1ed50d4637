// A module's SignerInfo comes from the network: reading it must never go past it.
#include <cstddef>
#include <cstdint>

#include "qx40cmds/signerInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto si = qx40cmds::DecodeSignerInfo(sdk::ByteView(data, size));
    if (si) {
        volatile std::size_t sink = si->Version + si->SubjectKeyID.size() +
                                    si->DigestAlgorithmID.size() + si->SignatureAlgorithmID.size() +
                                    si->Signature.size() + si->SignatureR.size() +
                                    si->SignatureS.size();
        (void)sink;
    }
    return 0;
}
