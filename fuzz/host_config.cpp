// The host's configuration files and the access-token claims: workstation
// files written by another program, read on every command.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sdk/configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)sdk::DecodeNBConfig(text);
    (void)sdk::DecodeCFConfig(text);
    (void)sdk::TokenEmail(text);
    (void)sdk::CompareVersions(text, "0.1.1");
    return 0;
}
