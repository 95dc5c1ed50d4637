// Walks arbitrary bytes with the DER reader, as a module's SignerInfo or a
// certificate would be walked: through every constructed element, under DER
// and under BER's rules.
#include "sdk/der.h"

#include <cstddef>
#include <cstdint>

#include "common/asn1.h"

namespace {

// Every element in order; constructed ones are opened and walked in turn.
sdk::Status walk(sdk::DerReader& r, int depth, std::size_t& sink) {
    while (!r.done()) {
        const std::uint8_t tag = r.rest()[0];
        if ((tag & sdk::ASN1_CONSTRUCTED) && depth < 16) {
            sdk::Status st = r.open(tag, "element", [&](sdk::DerReader& inside) {
                return walk(inside, depth + 1, sink);
            });
            if (!st) return st;
            continue;
        }
        auto e = r.any("element");
        if (!e) return e.error();
        for (const std::uint8_t b : e->content) sink += b;
    }
    return r.end("element");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const sdk::ByteView in(data, size);
    volatile std::size_t sink = 0;
    for (const bool ber : {false, true}) {
        std::size_t total = 0;
        sdk::DerReader r{in, common::Asn1Error,
                         sdk::DerRules{.indefinite = ber, .maxLengthBytes = ber ? 8u : 4u}};
        if (walk(r, 0, total)) sink = sink + total;
    }
    return 0;
}
