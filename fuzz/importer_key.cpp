// The importer key arrives in a crypto module's answer: reading it must never go
// past it, whatever the DER claims.
#include <cstddef>
#include <cstdint>

#include "qx40cmds/importWK.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto key = qx40cmds::ReadImporterKey2048(sdk::ByteView(data, size));
    if (key) {
        volatile std::size_t sink = key->Modulus.size() + key->Exponent.size() + key->SKI.size();
        (void)sink;
    }
    return 0;
}
