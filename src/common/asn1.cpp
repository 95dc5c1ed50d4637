/*
 * Builds DER elements byte by byte and words the faults met when such data is read. Each form
 * function puts a tag and an encoded length, made by tlv and Asn1EncodeLength, before the content.
 * Each returns a new buffer, so inner elements must be finished before the sequence that holds
 * them.
 */
#include "common/asn1.h"

#include <string>

namespace common {

namespace {

sdk::Error pastEnd() {
    return sdk::Error("ASN.1 element reaches beyond the end of the data");
}

}  // namespace

sdk::Error Asn1Error(sdk::DerFault fault, std::string_view what) {
    switch (fault) {
        case sdk::DerFault::WrongTag:
            return sdk::Error("Expected " + std::string(what) + " tag not found");
        // 80 would be the indefinite form, which DER forbids; more than four length
        // bytes cannot describe anything we could hold.
        case sdk::DerFault::Indefinite:
        case sdk::DerFault::LengthTooLong:
            return sdk::Error("Invalid length of ASN.1 length field");
        case sdk::DerFault::Trailing:
            return sdk::Error("ASN.1 " + std::string(what) + " holds data after its last element");
        // Named one by one, without a default, so that a compiler warning on unhandled enumerators
        // can point out a new fault.
        case sdk::DerFault::Missing:
        case sdk::DerFault::NoLength:
        case sdk::DerFault::LengthCut:
        case sdk::DerFault::Overrun:
        case sdk::DerFault::NoEndMarker:
            break;
    }
    return pastEnd();
}

sdk::Bytes Asn1EncodeLength(std::size_t length) {
    if (length < 0x80) return {static_cast<std::uint8_t>(length)};
    // DER wants the fewest length bytes: 300 is 0x012c, too big for one, so k is 2 and the result
    // is 82 01 2c.
    int k = 4;
    if (length <= 0xff) {
        k = 1;
    } else if (length <= 0xffff) {
        k = 2;
    } else if (length <= 0xffffff) {
        k = 3;
    }
    // Above 2^32 - 1 only the low 32 bits fit the longest form we write.
    sdk::Bytes out{static_cast<std::uint8_t>(0x80 | k)};
    for (int i = k - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    return out;
}

static sdk::Bytes tlv(std::uint8_t tag, std::size_t length) {
    sdk::Bytes out{tag};
    const sdk::Bytes len = Asn1EncodeLength(length);
    out.insert(out.end(), len.begin(), len.end());
    return out;
}

sdk::Bytes Asn1FormOctetString(sdk::ByteView source) {
    sdk::Bytes out = tlv(ASN1_OCTET_STRING_TAG, source.size());
    out.insert(out.end(), source.begin(), source.end());
    return out;
}

sdk::Bytes Asn1FormBitString(sdk::ByteView source) {
    // The extra one counts the unused-bits byte: three source bytes give a length of 4.
    sdk::Bytes out = tlv(ASN1_BIT_STRING_TAG, source.size() + 1);
    out.push_back(0x00);
    out.insert(out.end(), source.begin(), source.end());
    return out;
}

sdk::Bytes Asn1FormSequence(const std::vector<sdk::Bytes>& elements) {
    // The length stands before the content, so the sizes are summed first; no elements give a
    // sequence of length 0.
    std::size_t total = 0;
    for (const sdk::Bytes& e : elements) total += e.size();
    sdk::Bytes out = tlv(ASN1_SEQUENCE_TAG, total);
    for (const sdk::Bytes& e : elements) out.insert(out.end(), e.begin(), e.end());
    return out;
}

}  // namespace common
