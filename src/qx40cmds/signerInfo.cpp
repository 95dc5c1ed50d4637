#include "qx40cmds/signerInfo.h"

#include "common/asn1.h"
#include "common/signer.h"

namespace qx40cmds {

namespace {

const sdk::Bytes kVersion3{common::ASN1_INTEGER_TAG, 0x01, VERSION_3};
const sdk::Bytes kNull{0x05, 0x00};
constexpr std::size_t kSKILength = 32;

sdk::Result<std::vector<sdk::Bytes>> signerInfoFields(sdk::UI& ui, sdk::ByteView dataToSign,
                                                      const std::string& skfn,
                                                      const common::KeyFileFields& skfields,
                                                      const sdk::Bytes& digestOID,
                                                      const sdk::Bytes& signatureOID) {
    const auto skiText = skfields.find("ski");
    auto ski = sdk::HexDecode(skiText == skfields.end() ? std::string() : skiText->second);
    if (!ski) {
        return sdk::Error("The subject key identifier of the signature key file " + skfn +
                          " is not valid hexadecimal.");
    }
    sdk::Bytes skiField = common::Asn1FormOctetString(*ski);
    skiField[0] = common::ASN1_CONTEXT_SPECIFIC_TAG;

    auto signature = common::SignWithSignatureKey(ui, dataToSign, skfn);
    if (!signature) return signature.error();

    return std::vector<sdk::Bytes>{
        kVersion3,
        std::move(skiField),
        common::Asn1FormSequence({digestOID, kNull}),
        common::Asn1FormSequence({signatureOID, kNull}),
        common::Asn1FormOctetString(*signature),
    };
}

// An OBJECT IDENTIFIER element at the start of `content`, whole.
sdk::Result<sdk::Bytes> leadingOID(sdk::ByteView content) {
    if (content.empty() || content[0] != common::ASN1_OID_TAG) {
        return sdk::Error("Expected OID tag not found");
    }
    auto length = common::Asn1GetLength(content, 1);
    if (!length) return length.error();
    const std::size_t header = content[1] < 0x80 ? 2 : 2 + (content[1] & 0x7f);
    if (header > content.size() || *length > content.size() - header) {
        return sdk::Error("Invalid SignerInfo, the OID reaches beyond its SEQUENCE");
    }
    return sdk::Bytes(content.begin(),
                      content.begin() + static_cast<std::ptrdiff_t>(header + *length));
}

sdk::Error truncated() {
    return sdk::Error("Invalid SignerInfo, it ends before its last element");
}

}  // namespace

sdk::Result<sdk::Bytes> CreateSignerInfo(sdk::UI& ui, sdk::ByteView dataToSign,
                                         const std::vector<std::string>& sigkeyFiles) {
    sdk::Bytes out;
    for (const std::string& skfn : sigkeyFiles) {
        auto fields = common::ReadKeyFileFields(skfn);
        if (!fields) return fields.error();
        const auto keyType = fields->find("keyType");
        // Only the exact text marks a P-521 key; anything else is taken for RSA.
        const bool ec = keyType != fields->end() && keyType->second == "p521ec";
        auto elements = ec ? CreateP521ECSignerInfoFields(ui, dataToSign, skfn, *fields)
                           : Create2048RSASignerInfoFields(ui, dataToSign, skfn, *fields);
        if (!elements) return elements.error();
        const sdk::Bytes one = common::Asn1FormSequence(*elements);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

sdk::Result<std::vector<sdk::Bytes>> CreateP521ECSignerInfoFields(
    sdk::UI& ui, sdk::ByteView dataToSign, const std::string& skfn,
    const common::KeyFileFields& skfields) {
    return signerInfoFields(ui, dataToSign, skfn, skfields, OID_sha512, OID_ecdsaWithSHA512);
}

sdk::Result<std::vector<sdk::Bytes>> Create2048RSASignerInfoFields(
    sdk::UI& ui, sdk::ByteView dataToSign, const std::string& skfn,
    const common::KeyFileFields& skfields) {
    return signerInfoFields(ui, dataToSign, skfn, skfields, OID_sha256, OID_rsaEncryption);
}

sdk::Result<SignerInfo> DecodeSignerInfo(sdk::ByteView in) {
    SignerInfo si;
    if (in.empty() || in[0] != common::ASN1_SEQUENCE_TAG) {
        return sdk::Error("Invalid SignerInfo, missing SEQUENCE tag");
    }
    auto length = common::Asn1GetLength(in, 1);
    if (!length) return length.error();
    const std::size_t header = in[1] < 0x80 ? 2 : 2 + (in[1] & 0x7f);
    if (*length > in.size() || header != in.size() - *length) {
        return sdk::Error("Invalid SignerInfo, invalid SEQUENCE length");
    }
    std::size_t pos = header;
    // From here on every position is checked against the end before it is read.
    const auto byteAt = [&](std::size_t i) -> int { return i < in.size() ? in[i] : -1; };

    if (byteAt(pos) != common::ASN1_INTEGER_TAG) {
        return sdk::Error("Invalid SignerInfo, missing INTEGER tag");
    }
    if (byteAt(pos + 1) != 0x01) return sdk::Error("Invalid SignerInfo, unexpected Version length");
    if (byteAt(pos + 2) < 0) return truncated();
    si.Version = in[pos + 2];
    pos += 3;

    if (byteAt(pos) != common::ASN1_CONTEXT_SPECIFIC_TAG) {
        return sdk::Error("Invalid SignerInfo, missing CONTEXT_SPECIFIC tag");
    }
    if (byteAt(pos + 1) != static_cast<int>(kSKILength)) {
        return sdk::Error("Invalid SignerInfo, unexpected SubjectKeyID length");
    }
    pos += 2;
    if (in.size() - pos < kSKILength) return truncated();
    si.SubjectKeyID.assign(in.begin() + static_cast<std::ptrdiff_t>(pos),
                           in.begin() + static_cast<std::ptrdiff_t>(pos + kSKILength));
    pos += kSKILength;

    auto digestSeq = common::Asn1GetSequenceBytes(in, pos);
    if (!digestSeq) return digestSeq.error();
    auto digestOID = leadingOID(*digestSeq);
    if (!digestOID) return digestOID.error();
    si.DigestAlgorithmID = std::move(*digestOID);
    auto next = common::Asn1SkipSequence(in, pos);
    if (!next) return next.error();
    pos = *next;

    auto signatureSeq = common::Asn1GetSequenceBytes(in, pos);
    if (!signatureSeq) return signatureSeq.error();
    auto signatureOID = leadingOID(*signatureSeq);
    if (!signatureOID) return signatureOID.error();
    si.SignatureAlgorithmID = std::move(*signatureOID);
    next = common::Asn1SkipSequence(in, pos);
    if (!next) return next.error();
    pos = *next;

    auto signature = common::Asn1GetOctetStringBytes(in, pos);
    if (!signature) return signature.error();
    si.Signature.assign(signature->begin(), signature->end());

    auto rs = common::Asn1GetSequenceBytes(*signature, 0);
    if (!rs) return rs.error();
    auto r = common::Asn1GetIntegerBytes(*rs, 0);
    if (!r) return r.error();
    auto afterR = common::Asn1SkipInteger(*rs, 0);
    if (!afterR) return afterR.error();
    auto s = common::Asn1GetIntegerBytes(*rs, *afterR);
    if (!s) return s.error();
    si.SignatureR.assign(r->begin(), r->end());
    si.SignatureS.assign(s->begin(), s->end());
    return si;
}

}  // namespace qx40cmds
