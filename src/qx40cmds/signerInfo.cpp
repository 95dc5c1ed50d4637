/*
 * Writes and reads SignerInfo records in DER. For writing, CreateSignerInfo takes each key file's
 * fields, picks the P-521 or the RSA builder by key type, and wraps the five elements that come
 * back in a SEQUENCE; both builders share signerInfoFields and differ only in the OIDs they hand
 * it. For reading, the public functions take off the outer SEQUENCE and readFields moves one
 * reader forward through the elements, so its calls must stay in the order in which
 * signerInfoFields lists them.
 */
#include "qx40cmds/signerInfo.h"

#include "common/asn1.h"
#include "common/signer.h"

namespace qx40cmds {

namespace {

// A complete element of three bytes (tag, length 1, value 3), so it goes into the output without
// further encoding.
const sdk::Bytes kVersion3{common::ASN1_INTEGER_TAG, 0x01, VERSION_3};
const sdk::Bytes kNull{sdk::ASN1_NULL_TAG, 0x00};
// Below 128, so DER writes this length as a single byte, which is what fixedField compares.
constexpr std::uint8_t kSKILength = 32;

// Returns the elements without their SEQUENCE, which CreateSignerInfo adds. The identifier is
// decoded before the signing call, so a key file with malformed hexadecimal is refused before its
// key is used.
sdk::Result<std::vector<sdk::Bytes>> signerInfoFields(
    sdk::PasswordSource& secrets, sdk::RunJournal* journal, sdk::ByteView dataToSign,
    const std::string& skfn, const common::KeyFileFields& skfields, const sdk::Bytes& digestOID,
    const sdk::Bytes& signatureOID) {
    const auto skiText = skfields.find("ski");
    auto ski = sdk::HexDecode(skiText == skfields.end() ? std::string() : skiText->second);
    if (!ski) {
        return sdk::Error("The subject key identifier of the signature key file " + skfn +
                          " is not valid hexadecimal.");
    }
    sdk::Bytes skiField = common::Asn1FormOctetString(*ski);
    // Implicit tagging: only the tag byte changes, while length and content stay. For a 32-byte
    // identifier, 04 20 and the 32 bytes become the context-specific tag, 20 and the same bytes.
    skiField[0] = common::ASN1_CONTEXT_SPECIFIC_TAG;

    auto signature = common::SignWithSignatureKey(secrets, journal, dataToSign, skfn);
    if (!signature) return signature.error();

    return std::vector<sdk::Bytes>{
        kVersion3,
        std::move(skiField),
        common::Asn1FormSequence({digestOID, kNull}),
        common::Asn1FormSequence({signatureOID, kNull}),
        common::Asn1FormOctetString(*signature),
    };
}

sdk::Error truncated() {
    return sdk::Error("Invalid SignerInfo, it ends before its last element");
}

// The building blocks' texts, and one of its own for what the blocks never see.
sdk::Error signerInfoError(sdk::DerFault fault, std::string_view what) {
    // Trailing means that an element was read to its last expected part and bytes were left over.
    if (fault == sdk::DerFault::Trailing) {
        return sdk::Error("Invalid SignerInfo, trailing data inside its " + std::string(what));
    }
    return common::Asn1Error(fault, what);
}

// The version and the subject key identifier: the format fixes their tag and
// their length byte, which are compared as bytes, so even a long form of the
// right length is refused.
sdk::Result<sdk::ByteView> fixedField(sdk::DerReader& r, std::uint8_t tag, std::uint8_t length,
                                      const char* wrongTag, const char* wrongLength) {
    const sdk::ByteView at = r.rest();
    if (at.empty() || at[0] != tag) return sdk::Error(wrongTag);
    // The long form 81 20 also says 32, but its first byte 81 is not 20, so it is refused here.
    if (at.size() < 2 || at[1] != length) return sdk::Error(wrongLength);
    // Tag and length byte already match, so what can still go wrong is that fewer content bytes
    // follow than the length promises; hence the one fixed error. On success the content has
    // exactly `length` bytes.
    auto e = r.element(tag, "field");
    if (!e) return truncated();
    return e->content;
}

// SEQUENCE { OBJECT IDENTIFIER, parameters }: the identifier's whole encoding.
// The parameters (NULL in what the module writes) are not judged, but they must
// be one well-formed element.
sdk::Result<sdk::Bytes> algorithmID(sdk::DerReader& r) {
    sdk::Bytes oid;
    const sdk::Status st =
        r.open(common::ASN1_SEQUENCE_TAG, "SEQUENCE", [&](sdk::DerReader& alg) -> sdk::Status {
            // Tested ahead of the read so that an absent or different tag gets this text instead
            // of the reader's own.
            if (!alg.at(common::ASN1_OID_TAG)) return sdk::Error("Expected OID tag not found");
            auto e = alg.element(common::ASN1_OID_TAG, "OID");
            // The inner reader ends where the SEQUENCE's content does, so an overrun is measured
            // against the SEQUENCE, even if the input itself goes on.
            if (!e && alg.fault() == sdk::DerFault::Overrun) {
                return sdk::Error("Invalid SignerInfo, the OID reaches beyond its SEQUENCE");
            }
            if (!e) return e.error();
            // Tag and length are kept, so the result can be compared directly with the OID
            // constants of the header, which are whole encodings too.
            oid.assign(e->whole.begin(), e->whole.end());
            // Parameters may be absent: a SEQUENCE that holds the OID alone is accepted.
            if (alg.done()) return {};
            auto parameters = alg.any("parameters");
            if (!parameters) return parameters.error();
            return {};
        });
    // The OID may already be filled in when the parameters turn out malformed, so the status
    // decides before it is returned.
    if (!st) return st.error();
    return oid;
}

// The module's signature is always read as ECDSA's SEQUENCE { INTEGER r,
// INTEGER s }, which fills the OCTET STRING.
sdk::Status ecdsaSignature(sdk::DerReader& octets, SignerInfo& si) {
    // Copied before the SEQUENCE is opened, while the reader still stands at the start and its
    // rest is the OCTET STRING's full content.
    si.Signature.assign(octets.rest().begin(), octets.rest().end());
    return octets.open(common::ASN1_SEQUENCE_TAG, "SEQUENCE",
                       [&](sdk::DerReader& rs) -> sdk::Status {
                           auto r = rs.element(common::ASN1_INTEGER_TAG, "INTEGER");
                           if (!r) return r.error();
                           auto s = rs.element(common::ASN1_INTEGER_TAG, "INTEGER");
                           if (!s) return s.error();
                           // Both are stored only after both INTEGERs were read. Their width
                           // varies, since DER drops needless leading zeros: the value 5 is the
                           // single byte 05. Code that needs fixed-width coordinates has to pad
                           // them.
                           si.SignatureR.assign(r->content.begin(), r->content.end());
                           si.SignatureS.assign(s->content.begin(), s->content.end());
                           return {};
                       });
}

enum class SignatureForm {
    EcdsaPair,  // SEQUENCE { INTEGER r, INTEGER s }, which fills the OCTET STRING
    AsStored,   // the OCTET STRING's content, whatever the key kind
};

// A SignerInfo's SEQUENCE that is missing or reaches past its input.
sdk::Error outerError(const sdk::DerReader& r, const sdk::Error& error) {
    // The fault is asked of the reader that failed, so `r` must be the one that produced `error`.
    // Faults other than the three named here keep the text they came with.
    const auto fault = r.fault();
    if (fault == sdk::DerFault::Missing || fault == sdk::DerFault::WrongTag) {
        return sdk::Error("Invalid SignerInfo, missing SEQUENCE tag");
    }
    if (fault == sdk::DerFault::Overrun) {
        return sdk::Error("Invalid SignerInfo, invalid SEQUENCE length");
    }
    return error;
}

// The reader covers the outer content alone, so a wrong length in one SignerInfo cannot draw bytes
// from the next one in a concatenated list. A failure at any step returns the error and drops the
// partly filled record.
sdk::Result<SignerInfo> readFields(const sdk::DerElement& outer, SignatureForm form) {
    SignerInfo si;
    si.Encoded = sdk::ToBytes(outer.whole);
    sdk::DerReader r{outer.content, signerInfoError};
    auto version =
        fixedField(r, common::ASN1_INTEGER_TAG, 1, "Invalid SignerInfo, missing INTEGER tag",
                   "Invalid SignerInfo, unexpected Version length");
    if (!version) return version.error();
    // Index 0 exists because fixedField let through a content of exactly one byte.
    si.Version = (*version)[0];
    auto ski = fixedField(r, common::ASN1_CONTEXT_SPECIFIC_TAG, kSKILength,
                          "Invalid SignerInfo, missing CONTEXT_SPECIFIC tag",
                          "Invalid SignerInfo, unexpected SubjectKeyID length");
    if (!ski) return ski.error();
    si.SubjectKeyID = sdk::ToBytes(*ski);

    auto digest = algorithmID(r);
    if (!digest) return digest.error();
    si.DigestAlgorithmID = std::move(*digest);
    auto signatureAlgorithm = algorithmID(r);
    if (!signatureAlgorithm) return signatureAlgorithm.error();
    si.SignatureAlgorithmID = std::move(*signatureAlgorithm);

    if (form == SignatureForm::EcdsaPair) {
        const sdk::Status signature =
            r.open(common::ASN1_OCTET_STRING_TAG, "OCTET STRING",
                   [&](sdk::DerReader& octets) { return ecdsaSignature(octets, si); });
        if (!signature) return signature.error();
    } else {
        auto signature = r.element(common::ASN1_OCTET_STRING_TAG, "OCTET STRING");
        if (!signature) return signature.error();
        si.Signature = sdk::ToBytes(signature->content);
    }
    // Refuses bytes after the signature, which would otherwise go unnoticed inside a SEQUENCE of
    // valid length.
    if (sdk::Status st = r.end("SEQUENCE"); !st) return st.error();
    return si;
}

}  // namespace

// All or nothing: the first key file that fails ends the call with its error, and the SignerInfos
// built before it are not returned.
sdk::Result<sdk::Bytes> CreateSignerInfo(sdk::PasswordSource& secrets, sdk::RunJournal* journal,
                                         sdk::ByteView dataToSign,
                                         const std::vector<std::string>& sigkeyFiles) {
    sdk::Bytes out;
    for (const std::string& skfn : sigkeyFiles) {
        auto fields = common::ReadKeyFileFields(skfn);
        if (!fields) return fields.error();
        const auto keyType = fields->find("keyType");
        // Only the exact text marks a P-521 key; anything else is taken for RSA.
        const bool ec = keyType != fields->end() && keyType->second == "p521ec";
        auto elements =
            ec ? CreateP521ECSignerInfoFields(secrets, journal, dataToSign, skfn, *fields)
               : Create2048RSASignerInfoFields(secrets, journal, dataToSign, skfn, *fields);
        if (!elements) return elements.error();
        const sdk::Bytes one = common::Asn1FormSequence(*elements);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

// The OIDs only label the signature. SignWithSignatureKey is given the key file but not these
// OIDs, so the labels must be kept in step with the scheme it applies to such a key.
sdk::Result<std::vector<sdk::Bytes>> CreateP521ECSignerInfoFields(
    sdk::PasswordSource& secrets, sdk::RunJournal* journal, sdk::ByteView dataToSign,
    const std::string& skfn, const common::KeyFileFields& skfields) {
    return signerInfoFields(secrets, journal, dataToSign, skfn, skfields, OID_sha512,
                            OID_ecdsaWithSHA512);
}

// Here the signature OID names RSA without a hash, so SHA-256 is stated by the digest OID alone.
sdk::Result<std::vector<sdk::Bytes>> Create2048RSASignerInfoFields(
    sdk::PasswordSource& secrets, sdk::RunJournal* journal, sdk::ByteView dataToSign,
    const std::string& skfn, const common::KeyFileFields& skfields) {
    return signerInfoFields(secrets, journal, dataToSign, skfn, skfields, OID_sha256,
                            OID_rsaEncryption);
}

sdk::Result<SignerInfo> DecodeSignerInfo(sdk::ByteView in) {
    // The SignerInfo is the whole field: its SEQUENCE must end where the input does.
    sdk::DerReader whole{in, signerInfoError};
    auto outer = whole.element(common::ASN1_SEQUENCE_TAG, "SEQUENCE");
    if (!outer) return outerError(whole, outer.error());
    // A length that is too small ends up here, one that is too large in the check above, both with
    // the same text: with 10 content bytes, a stated 9 leaves one byte over and a stated 11
    // overruns.
    if (!whole.done()) return sdk::Error("Invalid SignerInfo, invalid SEQUENCE length");
    return readFields(*outer, SignatureForm::EcdsaPair);
}

sdk::Result<std::vector<SignerInfo>> ReadAdminSignerInfos(sdk::ByteView signerInfos) {
    const auto failed = [](const sdk::Error& e) {
        return sdk::Error("A SignerInfo cannot be read: " + e.text());
    };
    std::vector<SignerInfo> out;
    sdk::DerReader all{signerInfos, signerInfoError};
    // Each pass consumes one whole SEQUENCE, so the records come out in input order, and stray
    // bytes after the last one are read as another SignerInfo and refused.
    while (!all.done()) {
        auto one = all.element(common::ASN1_SEQUENCE_TAG, "SEQUENCE");
        if (!one) return failed(outerError(all, one.error()));
        auto info = readFields(*one, SignatureForm::AsStored);
        if (!info) return failed(info.error());
        out.push_back(std::move(*info));
    }
    return out;
}

}  // namespace qx40cmds
