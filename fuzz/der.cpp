// Walks arbitrary bytes with the DER readers, as a module's SignerInfo or a
// certificate would be walked: the offset-based look-ups, and the element
// reader through every constructed element, under DER and under BER's rules.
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
    for (std::size_t offset = 0; offset <= size && offset < 64; ++offset) {
        if (auto n = common::Asn1GetLength(in, offset)) sink = sink + *n;
        if (auto s = common::Asn1GetSequenceBytes(in, offset)) {
            for (const std::uint8_t b : *s) sink = sink + b;
        }
        if (auto o = common::Asn1GetOctetStringBytes(in, offset)) {
            for (const std::uint8_t b : *o) sink = sink + b;
        }
        if (auto i = common::Asn1GetIntegerBytes(in, offset)) {
            for (const std::uint8_t b : *i) sink = sink + b;
        }
        if (auto e = common::Asn1SkipSequence(in, offset)) sink = sink + *e;
        if (auto e = common::Asn1SkipInteger(in, offset)) sink = sink + *e;
    }
    for (const bool ber : {false, true}) {
        std::size_t total = 0;
        sdk::DerReader r{in, common::Asn1Error,
                         sdk::DerRules{.indefinite = ber, .maxLengthBytes = ber ? 8u : 4u}};
        if (walk(r, 0, total)) sink = sink + total;
    }
    // Follow a chain of elements the way a SignerInfo reader does.
    std::size_t at = 0;
    for (int steps = 0; steps < 32 && at < size; ++steps) {
        auto next = common::Asn1SkipSequence(in, at);
        if (!next) next = common::Asn1SkipInteger(in, at);
        if (!next || *next <= at) break;
        at = *next;
    }
    return 0;
}
