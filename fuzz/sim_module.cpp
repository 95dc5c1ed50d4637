// Feeds arbitrary requests to an emulated crypto module: whole request texts,
// CPRB payloads inside a correct envelope, and the records a module reads
// (SignerInfos, a recipient info). The first byte picks which.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/module.h"
#include "lib/module_der.h"
#include "qx40cmds/qx40cprb.h"

namespace {

// A module with fixed identifiers, so that seeds can carry a valid signed block.
sim::ModuleState fuzzModule() {
    auto m = sim::NewModule("FUZZ0001", 3, {5});
    if (!m) return {};
    m->moduleId = sdk::Bytes(m->serial.begin(), m->serial.end());
    m->moduleId.insert(m->moduleId.end(), 8, 0x11);
    m->domains[0].domainId = {0, 0, 0, 5};
    m->domains[0].domainId.insert(m->domains[0].domainId.end(), 12, 0x22);
    m->oaChain = {sdk::Bytes(40, 0x45)};
    return std::move(*m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Key generation is the slow part; every input starts from a copy.
    static const sim::ModuleState kTemplate = fuzzModule();
    if (size == 0) return 0;
    const sdk::ByteView rest(data + 1, size - 1);
    sim::ModuleState module = kTemplate;
    switch (data[0] % 4) {
        case 0:
            (void)sim::HandleHTPRequest(module, 5, std::string(rest.begin(), rest.end()));
            break;
        case 1: {
            const std::string text = qx40cmds::NewXPNUMRequest(3, 5, rest);
            // What the replay faults read of a request before answering it.
            (void)sim::HTPRequestCounter(text);
            (void)sim::HandleHTPRequest(module, 5, text);
            break;
        }
        case 2:
            (void)sim::ParseSignerInfos(rest);
            break;
        default:
            (void)sim::ParseRecipientInfo2048(rest);
            break;
    }
    return 0;
}
