// Feeds arbitrary texts to the simulated service's rewrites of what no module
// signs: an import carrier passed on with chosen parts, and a domain-information
// answer with chosen registers. The first byte picks which and, for a carrier,
// the places passed on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/tamper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        // Places 1 to 4, some beyond what a carrier holds.
        const std::vector<unsigned> places = {1u + (data[0] >> 1) % 4, 1u + (data[0] >> 3) % 4};
        (void)sim::RewriteCarrier(text, places);
    } else {
        sim::Fault forged;
        forged.kind = sim::FaultKind::DomainInfo;
        forged.newStatus = static_cast<std::uint8_t>((data[0] >> 1) % 4);
        forged.currentStatus = static_cast<std::uint8_t>((data[0] >> 3) % 2);
        forged.newVp = sdk::Bytes(32, data[0]);
        (void)sim::ForgeDomainInfo(text, forged);
    }
    return 0;
}
