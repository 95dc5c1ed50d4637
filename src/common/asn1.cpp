#include "common/asn1.h"

#include <string>

namespace common {

namespace {

sdk::Error pastEnd() {
    return sdk::Error("ASN.1 element reaches beyond the end of the data");
}

struct LengthField {
    std::size_t length = 0;
    std::size_t size = 0;  // bytes taken by the field itself
};

sdk::Result<LengthField> readLengthField(sdk::ByteView source, std::size_t offset) {
    if (offset >= source.size()) return pastEnd();
    sdk::ByteReader r{source.subspan(offset)};
    auto first = r.u8();
    if (!first) return pastEnd();
    if (*first < 0x80) return LengthField{*first, 1};
    // 80 would be the indefinite form, which DER forbids; more than four length
    // bytes cannot describe anything we could hold.
    if (*first == 0x80 || *first > 0x84) {
        return sdk::Error("Invalid length of ASN.1 length field");
    }
    const std::size_t k = *first & 0x7f;
    auto bytes = r.take(k);
    if (!bytes) return pastEnd();
    std::size_t length = 0;
    for (const std::uint8_t b : *bytes) length = length << 8 | b;
    return LengthField{length, 1 + k};
}

struct Element {
    sdk::ByteView content;
    std::size_t end = 0;  // offset just behind the element
};

sdk::Result<Element> readElement(sdk::ByteView source, std::size_t offset, std::uint8_t tag,
                                 const char* wrongTag) {
    if (offset >= source.size()) return pastEnd();
    if (source[offset] != tag) return sdk::Error(wrongTag);
    auto field = readLengthField(source, offset + 1);
    if (!field) return field.error();
    const std::size_t header = 1 + field->size;
    // Compared with what is left, so a huge length cannot wrap around.
    const std::size_t left = source.size() - offset;
    if (header > left || field->length > left - header) return pastEnd();
    return Element{source.subspan(offset + header, field->length), offset + header + field->length};
}

}  // namespace

sdk::Bytes Asn1EncodeLength(std::size_t length) {
    if (length < 0x80) return {static_cast<std::uint8_t>(length)};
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
    sdk::Bytes out = tlv(ASN1_BIT_STRING_TAG, source.size() + 1);
    out.push_back(0x00);
    out.insert(out.end(), source.begin(), source.end());
    return out;
}

sdk::Bytes Asn1FormSequence(const std::vector<sdk::Bytes>& elements) {
    std::size_t total = 0;
    for (const sdk::Bytes& e : elements) total += e.size();
    sdk::Bytes out = tlv(ASN1_SEQUENCE_TAG, total);
    for (const sdk::Bytes& e : elements) out.insert(out.end(), e.begin(), e.end());
    return out;
}

sdk::Result<std::size_t> Asn1GetLength(sdk::ByteView source, std::size_t offset) {
    auto field = readLengthField(source, offset);
    if (!field) return field.error();
    return field->length;
}

sdk::Result<sdk::ByteView> Asn1GetSequenceBytes(sdk::ByteView source, std::size_t offset) {
    auto e = readElement(source, offset, ASN1_SEQUENCE_TAG, "Expected SEQUENCE tag not found");
    if (!e) return e.error();
    return e->content;
}

sdk::Result<std::size_t> Asn1SkipSequence(sdk::ByteView source, std::size_t offset) {
    auto e = readElement(source, offset, ASN1_SEQUENCE_TAG, "Expected SEQUENCE tag not found");
    if (!e) return e.error();
    return e->end;
}

sdk::Result<sdk::ByteView> Asn1GetOctetStringBytes(sdk::ByteView source, std::size_t offset) {
    auto e =
        readElement(source, offset, ASN1_OCTET_STRING_TAG, "Expected OCTET STRING tag not found");
    if (!e) return e.error();
    return e->content;
}

sdk::Result<sdk::ByteView> Asn1GetIntegerBytes(sdk::ByteView source, std::size_t offset) {
    auto e = readElement(source, offset, ASN1_INTEGER_TAG, "Expected INTEGER tag not found");
    if (!e) return e.error();
    return e->content;
}

sdk::Result<std::size_t> Asn1SkipInteger(sdk::ByteView source, std::size_t offset) {
    auto e = readElement(source, offset, ASN1_INTEGER_TAG, "Expected INTEGER tag not found");
    if (!e) return e.error();
    return e->end;
}

}  // namespace common
