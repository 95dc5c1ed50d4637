/*
 * Writes and reads the protocol's DER structures: records of OCTET STRINGs, signer infos and
 * recipient infos. The writers build from the inside out with DerTLV, because a length has to be
 * known before its content can follow it. The parsers go through DerReader, which hands out views
 * into the caller's buffer; they open a second reader on the content of a SEQUENCE and copy what
 * they keep into owned bytes, so results outlive the input. The first failed step ends a parse
 * with its error, and no partial result is returned.
 */
#include "lib/module_der.h"

#include <algorithm>

#include "sdk/der.h"

namespace sim {

// Each constant starts with its own tag and length, so it compares directly with what
// readAlgorithm returns. The extern declarations in the header give these constants external
// linkage; a const at namespace scope would otherwise be private to its source file.
const sdk::Bytes kOidSha256 = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const sdk::Bytes kOidSha512 = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
const sdk::Bytes kOidEcdsaWithSha512 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x04};
const sdk::Bytes kOidRsaEncryption = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                      0xF7, 0x0D, 0x01, 0x01, 0x01};

namespace {

constexpr std::uint8_t kInteger = sdk::ASN1_INTEGER_TAG;
constexpr std::uint8_t kOctetString = sdk::ASN1_OCTET_STRING_TAG;
constexpr std::uint8_t kNull = sdk::ASN1_NULL_TAG;
constexpr std::uint8_t kOid = sdk::ASN1_OID_TAG;
constexpr std::uint8_t kSequence = sdk::ASN1_SEQUENCE_TAG;
constexpr std::uint8_t kContext0 = sdk::ASN1_CONTEXT_SPECIFIC_TAG;

sdk::Bytes toBytes(sdk::ByteView v) {
    return sdk::Bytes(v.begin(), v.end());
}

sdk::Bytes concat(const std::vector<sdk::Bytes>& parts) {
    sdk::Bytes out;
    for (const sdk::Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// SEQUENCE { OBJECT IDENTIFIER, NULL }: returns the OID's complete encoding.
sdk::Result<sdk::Bytes> readAlgorithm(DerReader& outer) {
    auto seq = outer.expect(kSequence);
    if (!seq) return seq.error();
    DerReader in{seq->content};
    auto oid = in.expect(kOid);
    if (!oid) return oid.error();
    auto null = in.expect(kNull);
    if (!null) return null.error();
    // NULL must have length 0 and must be the last element, so an identifier with real parameters
    // or a trailing element is refused.
    if (!null->content.empty() || !in.done()) {
        return sdk::Error("The algorithm identifier holds more than an OID and NULL.");
    }
    return toBytes(oid->whole);
}

sdk::Bytes algorithm(const sdk::Bytes& oid) {
    // The OID goes in as it is, since it is already a complete element; {kNull, 0x00} is likewise
    // a whole element, a tag with length 0.
    return DerTLV(kSequence, concat({oid, {kNull, 0x00}}));
}

}  // namespace

sdk::Bytes U32Bytes(std::uint32_t value) {
    // Most significant byte first: 0x00010029 becomes 00 01 00 29.
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

sdk::Bytes DerTLV(std::uint8_t tag, sdk::ByteView content) {
    sdk::Bytes out{tag};
    const std::size_t n = content.size();
    // Below 128 the length is its own single byte. The longer form is not allowed there, and
    // DerReader::next would refuse it.
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        sdk::Bytes len;
        // Peels bytes off the low end and puts each in front, which yields the fewest bytes with
        // the highest first. For 300 (0x012C) len becomes 2C, then 01 2C, and the element starts
        // with the tag, 82 01 2C.
        for (std::size_t v = n; v != 0; v >>= 8) {
            len.insert(len.begin(), static_cast<std::uint8_t>(v));
        }
        out.push_back(static_cast<std::uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

sdk::Bytes EncodeRecord(const std::vector<sdk::Bytes>& fields) {
    sdk::Bytes content;
    for (const sdk::Bytes& f : fields) {
        // An empty field still becomes an element, with length 0, so the fields after it keep
        // their positions.
        const sdk::Bytes e = DerTLV(kOctetString, f);
        content.insert(content.end(), e.begin(), e.end());
    }
    return DerTLV(kSequence, content);
}

sdk::Result<DerElement> DerReader::next() {
    // Works on its own cursor; m_left moves only once the whole element has been read, so a
    // failure here leaves the reader where it was.
    sdk::ByteReader r{m_left};
    auto tag = r.u8();
    if (!tag) return sdk::Error("The DER data ends before an element.");
    // Multi-byte tags never occur in these records.
    if ((*tag & 0x1f) == 0x1f) return sdk::Error("The DER data uses a tag form not expected here.");
    auto first = r.u8();
    if (!first) return sdk::Error("The DER data ends inside a length.");
    std::size_t length = *first;
    if (*first >= 0x80) {
        const std::size_t k = *first & 0x7f;
        // 80 is the indefinite form; DER has none. Four length bytes cover anything we hold.
        if (k == 0 || k > 4) {
            return sdk::Error("The DER data has a length form DER does not allow.");
        }
        auto bytes = r.take(k);
        if (!bytes) return sdk::Error("The DER data ends inside a length.");
        // The two checks for minimal length catch different cases: 82 00 FF has a leading zero
        // byte, while 81 7F has none but would have fitted the short form.
        if ((*bytes)[0] == 0) return sdk::Error("The DER data has a length that is not minimal.");
        length = 0;
        for (const std::uint8_t b : *bytes) length = length << 8 | b;
        if (length < 0x80) return sdk::Error("The DER data has a length that is not minimal.");
    }
    // Bytes consumed so far, tag and length together: 2 for a short length, 4 for 82 01 2C. It is
    // taken before the content is read, so that `whole` can span header and content.
    const std::size_t header = m_left.size() - r.left();
    auto content = r.take(length);
    if (!content) return sdk::Error("A DER element reaches beyond the end of the data.");
    DerElement e{*tag, *content, m_left.first(header + length)};
    m_left = r.rest();
    return e;
}

sdk::Result<DerElement> DerReader::expect(std::uint8_t tag) {
    // The element is consumed even when its tag turns out wrong, so this cannot be used to probe
    // for an optional element and then try another tag.
    auto e = next();
    if (!e) return e.error();
    if (e->tag != tag) return sdk::Error("A DER element has an unexpected tag.");
    return e;
}

sdk::Result<std::vector<sdk::Bytes>> DecodeRecord(sdk::ByteView der, std::size_t fieldCount) {
    DerReader outer{der};
    auto seq = outer.expect(kSequence);
    if (!seq) return seq.error();
    if (!outer.done()) return sdk::Error("Bytes follow the record.");
    DerReader in{seq->content};
    std::vector<sdk::Bytes> fields;
    // An empty SEQUENCE yields no fields, which passes only when fieldCount is 0.
    while (!in.done()) {
        auto f = in.expect(kOctetString);
        if (!f) return f.error();
        fields.push_back(toBytes(f->content));
    }
    if (fieldCount != 0 && fields.size() != fieldCount) {
        return sdk::Error("The record has " + std::to_string(fields.size()) + " fields, not " +
                          std::to_string(fieldCount) + ".");
    }
    return fields;
}

sdk::Result<std::vector<SignerInfoFields>> ParseSignerInfos(sdk::ByteView der) {
    std::vector<SignerInfoFields> out;
    DerReader all{der};
    // Empty input is not an error; it gives an empty list, and a caller that needs a signature has
    // to check for that.
    while (!all.done()) {
        auto seq = all.expect(kSequence);
        if (!seq) return seq.error();
        DerReader in{seq->content};
        auto version = in.expect(kInteger);
        if (!version) return version.error();
        // The size test comes first, so that content[0] is not read from an empty INTEGER. It also
        // refuses padded forms such as 00 03.
        if (version->content.size() != 1 || version->content[0] != 3) {
            return sdk::Error("A SignerInfo is not of version 3.");
        }
        auto ski = in.expect(kContext0);
        if (!ski) return ski.error();
        if (ski->content.size() != 32) {
            return sdk::Error("A SignerInfo's key identifier is not 32 bytes.");
        }
        auto digest = readAlgorithm(in);
        if (!digest) return digest.error();
        auto sigAlg = readAlgorithm(in);
        if (!sigAlg) return sigAlg.error();
        auto sig = in.expect(kOctetString);
        if (!sig) return sig.error();
        if (!in.done()) return sdk::Error("A SignerInfo holds more than five elements.");
        // The braces fill SignerInfoFields by position, so this order must follow the order of its
        // members.
        out.push_back({toBytes(ski->content), *digest, *sigAlg, toBytes(sig->content)});
    }
    return out;
}

sdk::Bytes EncodeSignerInfo(const SignerInfoFields& f) {
    // The version is written as a finished element: tag, length 1, value 3. ParseSignerInfos reads
    // the result back provided the key identifier has 32 bytes.
    return DerTLV(kSequence, concat({{kInteger, 0x01, 0x03},
                                     DerTLV(kContext0, f.ski),
                                     algorithm(f.digestOid),
                                     algorithm(f.signatureOid),
                                     DerTLV(kOctetString, f.signature)}));
}

sdk::Result<RecipientInfoFields> ParseRecipientInfo2048(sdk::ByteView der) {
    DerReader outer{der};
    auto seq = outer.expect(kSequence);
    if (!seq) return seq.error();
    if (!outer.done()) return sdk::Error("Bytes follow the recipient info.");
    DerReader in{seq->content};
    auto version = in.expect(kInteger);
    if (!version) return version.error();
    if (version->content.size() != 1 || version->content[0] != 2) {
        return sdk::Error("The recipient info is not of version 2.");
    }
    auto ski = in.expect(kContext0);
    if (!ski) return ski.error();
    auto alg = readAlgorithm(in);
    if (!alg) return alg.error();
    // Compares complete encodings, tag and length included. The algorithm is fixed, so it is
    // checked here and not returned, and the encoder below writes the same constant.
    if (*alg != kOidRsaEncryption) return sdk::Error("The key part is not RSA-encrypted.");
    auto enc = in.expect(kOctetString);
    if (!enc) return enc.error();
    if (!in.done()) return sdk::Error("The recipient info holds more than four elements.");
    return RecipientInfoFields{toBytes(ski->content), toBytes(enc->content)};
}

sdk::Bytes EncodeRecipientInfo2048(const RecipientInfoFields& f) {
    return DerTLV(kSequence, concat({{kInteger, 0x01, 0x02},
                                     DerTLV(kContext0, f.ski),
                                     algorithm(kOidRsaEncryption),
                                     DerTLV(kOctetString, f.encryptedKey)}));
}

}  // namespace sim
