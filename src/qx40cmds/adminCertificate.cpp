/*
 * Decodes an administrator certificate from DER into a record and answers simple questions about
 * that record. DecodeCertificate opens the outer SEQUENCE and hands one reader in turn to the
 * functions for body, algorithm and signature; each of them takes its element from the reader it
 * is given and opens a new reader on the content. The layout is strict: fields come in a fixed
 * order, and a missing, cut or surplus element ends the decoding with an error that names it. The
 * accessors then strip the wrapping bytes that the record keeps.
 */
#include "qx40cmds/adminCertificate.h"

#include <string_view>

#include "sdk/der.h"
#include "sdk/screentext.h"

namespace qx40cmds {

namespace {

constexpr std::uint8_t kBitString = sdk::ASN1_BIT_STRING_TAG;
constexpr std::uint8_t kOctetString = sdk::ASN1_OCTET_STRING_TAG;
constexpr std::uint8_t kNull = sdk::ASN1_NULL_TAG;
constexpr std::uint8_t kOID = sdk::ASN1_OID_TAG;
constexpr std::uint8_t kPrintableString = sdk::ASN1_PRINTABLE_STRING_TAG;
constexpr std::uint8_t kGeneralizedTime = sdk::ASN1_GENERALIZED_TIME_TAG;
constexpr std::uint8_t kSequence = sdk::ASN1_SEQUENCE_TAG;
constexpr std::uint8_t kSet = sdk::ASN1_SET_TAG;

// Callers pass a fragment without a full stop: "version missing" becomes "The administrator
// certificate is malformed: version missing."
sdk::Error malformed(std::string_view what) {
    return sdk::Error("The administrator certificate is malformed: " + std::string(what) + ".");
}

// What the certificate reader says about a fault; `what` names the element.
sdk::Error certificateError(sdk::DerFault fault, std::string_view what) {
    const std::string w(what);
    switch (fault) {
        case sdk::DerFault::Missing:
        case sdk::DerFault::WrongTag:
            return malformed(w + " missing");
        case sdk::DerFault::NoLength:
        case sdk::DerFault::LengthCut:
            return malformed(w + " truncated");
        // The indefinite form is not DER; more than four bytes cannot fit anything.
        case sdk::DerFault::Indefinite:
        case sdk::DerFault::LengthTooLong:
            return malformed(w + " has an invalid length");
        case sdk::DerFault::Overrun:
        case sdk::DerFault::NoEndMarker:
            return malformed(w + " reaches beyond its container");
        // Leaves the switch for the return below it, which also gives a fault without a case of
        // its own a message.
        case sdk::DerFault::Trailing:
            break;
    }
    return malformed(w + " has unexpected trailing data");
}

// Reads the elements of one constructed element in order, and refuses to read
// past it or to leave anything in it unread. Every constructed element of the
// certificate is read with one and closed with end().
class Der {
  public:
    explicit Der(sdk::ByteView in) : m_r(in, certificateError) {}

    bool peek(std::uint8_t tag) const { return m_r.at(tag); }

    // Returns a view into the input, not a copy, so the encoded certificate has to stay alive
    // while readers are open on it.
    sdk::Result<sdk::ByteView> element(std::uint8_t tag, std::string_view what) {
        auto e = m_r.element(tag, what);
        if (!e) return e.error();
        return e->content;
    }

    // Copies the content, which lets the finished record outlive the input it was decoded from.
    sdk::Result<sdk::Bytes> bytes(std::uint8_t tag, std::string_view what) {
        auto content = element(tag, what);
        if (!content) return content.error();
        return sdk::Bytes(content->begin(), content->end());
    }

    // Accepts one to eight content bytes, as many as an int64 holds.
    sdk::Result<std::int64_t> integer(std::string_view what) {
        auto content = element(sdk::ASN1_INTEGER_TAG, what);
        if (!content) return content.error();
        if (content->empty() || content->size() > 8) {
            return malformed(std::string(what) + " out of range");
        }
        // Two's complement, sign taken from the first byte.
        std::uint64_t v = (*content)[0] & 0x80 ? ~std::uint64_t{0} : 0;
        // Starting from all ones or all zeros extends the sign of short values: FF gives -1, 00 80
        // gives 128, and 01 00 01 gives 65537. With eight bytes the starting value is shifted out
        // completely.
        for (const std::uint8_t b : *content) v = v << 8 | b;
        return static_cast<std::int64_t>(v);
    }

    // Reports an error if content is left over. Without this call at the end of an element,
    // surplus data in it would go unnoticed.
    sdk::Status end(std::string_view what) { return m_r.end(what); }

  private:
    sdk::DerReader m_r;
};

// Declares `var` in the surrounding scope and returns its error from the enclosing function on
// failure; afterwards `*var` is the value. It expands to two statements, so it needs braces under
// an `if`, and each name can be used once per scope.
#define CUX_TRY(var, expr) \
    auto var = (expr);     \
    if (!var) return var.error()

// Both parts behind the first identifier are optional, but their order is fixed. An RSA key has an
// identifier and a NULL; a P-521 key has two identifiers, the second naming the curve. A NULL
// placed after the second identifier is reported as trailing data.
sdk::Result<AlgID> readAlgID(Der& outer, std::string_view what) {
    CUX_TRY(content, outer.element(kSequence, what));
    Der d{*content};
    AlgID a;
    CUX_TRY(oid, d.bytes(kOID, what));
    a.ObjID = std::move(*oid);
    if (d.peek(kNull)) {
        CUX_TRY(null, d.element(kNull, "NULL parameter"));
        if (!null->empty()) return malformed("a NULL parameter has content");
        a.Null = true;
    }
    if (d.peek(kOID)) {
        CUX_TRY(oid2, d.bytes(kOID, what));
        a.ObjID2 = std::move(*oid2);
    }
    if (sdk::Status st = d.end(what); !st) return st.error();
    return a;
}

sdk::Result<Name2> readName2(Der& outer) {
    CUX_TRY(set, outer.element(kSet, "name SET"));
    Der s{*set};
    CUX_TRY(seq, s.element(kSequence, "name"));
    // Closing the SET here limits it to one attribute.
    if (sdk::Status st = s.end("name SET"); !st) return st.error();
    Der n{*seq};
    Name2 out;
    CUX_TRY(oid, n.bytes(kOID, "name attribute"));
    CUX_TRY(text, n.bytes(kPrintableString, "name text"));
    if (sdk::Status st = n.end("name"); !st) return st.error();
    out.TheName.OID = std::move(*oid);
    out.TheName.PrintableString = std::move(*text);
    return out;
}

sdk::Result<Names> readNames(Der& outer) {
    CUX_TRY(content, outer.element(kSequence, "distinguished name"));
    Der d{*content};
    // Position alone decides which name is which; the attribute identifiers are stored in the
    // record and not compared here.
    CUX_TRY(org, readName2(d));
    CUX_TRY(common, readName2(d));
    if (sdk::Status st = d.end("distinguished name"); !st) return st.error();
    return Names{std::move(*org), std::move(*common)};
}

// The times stay as text bytes and are not interpreted. Only GeneralizedTime is accepted, so a
// date in the UTCTime form is reported as missing.
sdk::Result<TimeRange> readValidity(Der& outer) {
    CUX_TRY(content, outer.element(kSequence, "validity"));
    Der d{*content};
    CUX_TRY(notBefore, d.bytes(kGeneralizedTime, "start of validity"));
    CUX_TRY(notAfter, d.bytes(kGeneralizedTime, "end of validity"));
    if (sdk::Status st = d.end("validity"); !st) return st.error();
    return TimeRange{std::move(*notBefore), std::move(*notAfter)};
}

// A BIT STRING always starts with its unused-bits byte.
sdk::Result<sdk::Bytes> readBitString(Der& outer, std::string_view what) {
    CUX_TRY(content, outer.bytes(kBitString, what));
    if (content->empty()) return malformed(std::string(what) + " is empty");
    return std::move(*content);
}

// The key's length is not fixed here, so the same code reads the 271-byte RSA field and the
// 134-byte P-521 field, each with its unused-bits byte.
sdk::Result<PublicKey> readPublicKey(Der& outer) {
    CUX_TRY(content, outer.element(kSequence, "public key"));
    Der d{*content};
    PublicKey out;
    CUX_TRY(alg, readAlgID(d, "public key algorithm"));
    CUX_TRY(key, readBitString(d, "public key"));
    if (sdk::Status st = d.end("public key"); !st) return st.error();
    out.Algorithm = std::move(*alg);
    out.ThePublicKey = std::move(*key);
    return out;
}

// Three wrappers are opened in turn: the extensions tag, the list, and the single extension. A
// second extension fails as trailing data in the list, and a critical flag between identifier and
// value fails because an OCTET STRING is expected there.
sdk::Result<Extensions> readExtensions(Der& outer) {
    CUX_TRY(tagged, outer.element(CERT_EXTENSIONS_TAG, "extensions"));
    Der t{*tagged};
    CUX_TRY(seq1, t.element(kSequence, "extension list"));
    if (sdk::Status st = t.end("extensions"); !st) return st.error();
    Der l{*seq1};
    CUX_TRY(seq2, l.element(kSequence, "extension"));
    if (sdk::Status st = l.end("extension list"); !st) return st.error();
    Der e{*seq2};
    Extensions out;
    CUX_TRY(oid, e.bytes(kOID, "extension identifier"));
    CUX_TRY(ski, e.bytes(kOctetString, "extension value"));
    if (sdk::Status st = e.end("extension"); !st) return st.error();
    // The value is itself an OCTET STRING; its tag and length come first.
    if (ski->size() < 2) return malformed("the subject key identifier is too short");
    out.TheSeq1.TheSeq2.ObjID = std::move(*oid);
    out.TheSeq1.TheSeq2.SKI = std::move(*ski);
    return out;
}

// Each helper consumes its elements from the shared reader `d`, so the order of these calls is the
// field order of the certificate and cannot be rearranged. Extensions are mandatory.
sdk::Result<CertBody> readBody(Der& outer) {
    CUX_TRY(content, outer.element(kSequence, "certificate body"));
    Der d{*content};
    CertBody b;
    CUX_TRY(versionTag, d.element(CERT_VERSION_TAG, "version"));
    // The version is wrapped in a tag of its own, so it needs a reader of its own to refuse
    // anything beside the integer.
    Der v{*versionTag};
    CUX_TRY(version, v.integer("version"));
    if (sdk::Status st = v.end("version"); !st) return st.error();
    b.TheVersion.Version = *version;
    CUX_TRY(serial, d.integer("serial number"));
    b.SerialNumber = *serial;
    CUX_TRY(alg, readAlgID(d, "signature algorithm"));
    b.Algorithm = std::move(*alg);
    CUX_TRY(issuer, readNames(d));
    b.TheIssuer = std::move(*issuer);
    CUX_TRY(validity, readValidity(d));
    b.Validity = std::move(*validity);
    CUX_TRY(subject, readNames(d));
    b.TheSubject = std::move(*subject);
    CUX_TRY(key, readPublicKey(d));
    b.ThePublicKey = std::move(*key);
    CUX_TRY(ext, readExtensions(d));
    b.TheExtensions = std::move(*ext);
    if (sdk::Status st = d.end("certificate body"); !st) return st.error();
    return b;
}

#undef CUX_TRY

}  // namespace

// Success means that the structure could be read; the signature is stored, not verified, and that
// is left to the caller.
sdk::Result<Certificate> DecodeCertificate(sdk::ByteView der) {
    Der top{der};
    auto content = top.element(kSequence, "certificate");
    if (!content) return content.error();
    // Refuses bytes behind the certificate before its content is looked at.
    if (sdk::Status st = top.end("certificate"); !st) return st.error();
    Der d{*content};
    Certificate c;
    auto body = readBody(d);
    if (!body) return body.error();
    c.TheBody = std::move(*body);
    auto alg = readAlgID(d, "signature algorithm");
    if (!alg) return alg.error();
    c.Algorithm = std::move(*alg);
    auto sig = readBitString(d, "signature");
    if (!sig) return sig.error();
    c.Signature = std::move(*sig);
    if (sdk::Status st = d.end("certificate"); !st) return st.error();
    return c;
}

// The name comes from the crypto module and is shown in a table cell, where a
// line feed would start a made-up row.
std::string Certificate::GetAdminName() const {
    return sdk::WithoutControlCharactersOnOneLine(
        sdk::AsString(TheBody.TheIssuer.CommonName.TheName.PrintableString));
}

// The decoder guarantees the unused-bits byte and the inner header; the checks
// below only keep a hand-made record from being read past its end.
sdk::Bytes Certificate::GetPublicKey() const {
    const sdk::Bytes& key = TheBody.ThePublicKey.ThePublicKey;
    if (key.empty()) return {};
    // Drops the unused-bits byte: what remains is the PKCS #1 structure for an RSA key, or the
    // point starting with 04 for a P-521 key.
    return sdk::Bytes(key.begin() + 1, key.end());
}

sdk::Bytes Certificate::GetSKI() const {
    const sdk::Bytes& ski = TheBody.TheExtensions.TheSeq1.TheSeq2.SKI;
    if (ski.size() < 2) return {};
    // Skips the inner tag and its one-byte length, so a 34-byte value 04 20 ... yields the 32-byte
    // hash.
    return sdk::Bytes(ski.begin() + 2, ski.end());
}

// A case-sensitive search for the text anywhere in the issuer's first name; the subject is not
// consulted.
bool Certificate::IsCUXCertificate() const {
    const std::string org = sdk::AsString(TheBody.TheIssuer.OrgName.TheName.PrintableString);
    return org.find("CUX Administration") != std::string::npos;
}

}  // namespace qx40cmds
