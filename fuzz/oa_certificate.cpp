// Both OA certificate parsers on arbitrary bytes: a certificate comes from the
// crypto module, so any byte string must parse or fail without reading past it.
#include <cstddef>
#include <cstdint>

#include "qx40cmds/oa2CertificateX.h"
#include "qx40cmds/oaCertificateX.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const sdk::ByteView in(data, size);
    qx40cmds::OACertificateX first;
    (void)first.Init(in);
    qx40cmds::OA2CertificateX second;
    (void)second.Init(in);
    return 0;
}
