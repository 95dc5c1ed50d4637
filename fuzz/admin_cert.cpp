// Administrator certificates are read back from crypto units; decoding one and
// using every accessor must never go past the input.
#include <cstddef>
#include <cstdint>

#include "qx40cmds/adminCertificate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto cert = qx40cmds::DecodeCertificate(sdk::ByteView(data, size));
    if (cert) {
        volatile std::size_t sink = cert->GetAdminName().size() + cert->GetPublicKey().size() +
                                    cert->GetSKI().size() + (cert->IsCUXCertificate() ? 1 : 0);
        (void)sink;
    }
    return 0;
}
