/*
 * Turns the administrative and XCP records into DER and back through two shared helpers, one that
 * writes a SEQUENCE of OCTET STRINGs and one that reads it. The encoders and decoders differ only
 * in which members they name and in what order, so that order is the wire format, and the two
 * lists for a record must stay in step. Decoding checks structure alone: field lengths and
 * meanings are left to whoever uses the record.
 */
#include "qx40cmds/adminRecords.h"

#include <string_view>
#include <vector>

#include "common/asn1.h"
#include "sdk/der.h"
#include "sdk/screentext.h"

namespace qx40cmds {

namespace {

// Takes pointers because an initializer list of Bytes would copy each field. An empty field is
// still passed on as an element, which keeps the positions of those after it.
sdk::Bytes encodeFields(std::initializer_list<const sdk::Bytes*> fields) {
    std::vector<sdk::Bytes> elements;
    elements.reserve(fields.size());
    for (const sdk::Bytes* f : fields) elements.push_back(common::Asn1FormOctetString(*f));
    return common::Asn1FormSequence(elements);
}

// These labels come back to why() as its `what` argument, which is how it tells a fault in the
// outer SEQUENCE from one in a field.
constexpr std::string_view kOuter = "SEQUENCE";
constexpr std::string_view kField = "element";

// Why a record does not decode, for the outer SEQUENCE and for one field.
std::string why(sdk::DerFault fault, std::string_view what) {
    const bool outer = what == kOuter;
    switch (fault) {
        case sdk::DerFault::Missing:
            return outer ? "the data is empty" : "an element is missing";
        case sdk::DerFault::WrongTag:
            return outer ? "the outer element is not a SEQUENCE"
                         : "an element is not an OCTET STRING";
        case sdk::DerFault::NoLength:
            return outer ? "the SEQUENCE has no length" : "an element has no length";
        case sdk::DerFault::Indefinite:
            return "an OCTET STRING has an indefinite length";
        case sdk::DerFault::LengthTooLong:
            return "a length field is too long";
        case sdk::DerFault::LengthCut:
            return "a length field is cut short";
        case sdk::DerFault::Overrun:
            return outer ? "the SEQUENCE is longer than the data"
                         : "an element is longer than the data";
        case sdk::DerFault::Trailing:
            return "the SEQUENCE holds more elements than the record";
        case sdk::DerFault::NoEndMarker:
            break;
    }
    // Reached by the break above. The switch has no default, so a compiler that checks enum
    // switches can point out a fault added later.
    return "the SEQUENCE has no end-of-contents marker";
}

// The fields of one record: exactly `count` OCTET STRINGs in a SEQUENCE of
// definite or indefinite length. Long lengths need not be minimal; only their
// size is bounded. Bytes after the outer SEQUENCE are not ours to judge.
sdk::Result<std::vector<sdk::Bytes>> decodeFields(const char* record, sdk::ByteView der,
                                                  std::size_t count) {
    // The length limit is the width of size_t, 8 bytes on a 64-bit platform, so an accepted length
    // always fits the type.
    sdk::DerReader r{der,
                     [record](sdk::DerFault fault, std::string_view what) {
                         return sdk::Error("Could not decode " + std::string(record) + ": " +
                                           why(fault, what) + ".");
                     },
                     sdk::DerRules{.indefinite = true, .maxLengthBytes = sizeof(std::size_t)}};
    std::vector<sdk::Bytes> out;
    out.reserve(count);
    const sdk::Status st =
        r.open(sdk::ASN1_SEQUENCE_TAG, kOuter, [&](sdk::DerReader& in) -> sdk::Status {
            // Too few elements fail here: a three-element answer read as a five-field AdminRsp
            // stops at i = 3. Surplus ones are not looked at in this loop.
            for (std::size_t i = 0; i < count; ++i) {
                auto field = in.element(sdk::ASN1_OCTET_STRING_TAG, kField);
                if (!field) return field.error();
                // The content is copied, so the decoded record does not depend on the caller's
                // buffer staying alive.
                out.emplace_back(field->content.begin(), field->content.end());
            }
            return {};
        });
    // Fields gathered before a fault are dropped with `out`; a caller never sees a partial record.
    if (!st) return st.error();
    return out;
}

}  // namespace

sdk::Result<std::string> AdminRspBlk::GetSerialNumber() const {
    // Without this check, begin() + 8 would run past the end of a short identifier. A longer one
    // is accepted, and only bytes 0 to 7 are used.
    if (ModuleID.size() < 8) {
        return sdk::Error("The module identifier in the response is shorter than 8 bytes.");
    }
    // Shown, and kept as a key of the workstation's module list: what is not
    // printable text is replaced, as in the service's own serial numbers.
    return sdk::WithoutControlCharactersOnOneLine(
        std::string(ModuleID.begin(), ModuleID.begin() + 8));
}

sdk::Bytes Encode(const AdminReq& r) {
    return encodeFields({&r.CmdID, &r.DomainID, &r.AdminBlock, &r.SignerInfo});
}
sdk::Bytes Encode(const AdminBlk& r) {
    return encodeFields({&r.CmdID, &r.DomainID, &r.ModuleID, &r.TransactionCounter, &r.CmdInput});
}
sdk::Bytes Encode(const AdminRsp& r) {
    return encodeFields({&r.CmdID, &r.DomainID, &r.ReturnCode, &r.AdminRspBlk, &r.SignerInfo});
}
sdk::Bytes Encode(const AdminRspError& r) {
    return encodeFields({&r.CmdID, &r.DomainID, &r.ReturnCode});
}
sdk::Bytes Encode(const AdminRspBlk& r) {
    return encodeFields(
        {&r.CmdID, &r.DomainID, &r.ModuleID, &r.TransactionCounter, &r.ReturnCode, &r.CmdOutput});
}
sdk::Bytes Encode(const XCPReq& r) {
    return encodeFields({&r.CmdId, &r.DomainID, &r.CmdSubtype, &r.Unused});
}
sdk::Bytes Encode(const XCPRsp& r) {
    return encodeFields({&r.CmdId, &r.DomainID, &r.ReturnCode, &r.Payload});
}

// Success guarantees exactly four fields, so v[0] to v[3] exist. The members are all Bytes, so a
// swapped index would still compile; the count and indexes must follow the struct's declaration
// order.
sdk::Result<AdminReq> DecodeAdminReq(sdk::ByteView der) {
    auto f = decodeFields("AdminReq", der, 4);
    if (!f) return f.error();
    auto& v = *f;
    return AdminReq{std::move(v[0]), std::move(v[1]), std::move(v[2]), std::move(v[3])};
}

sdk::Result<AdminBlk> DecodeAdminBlk(sdk::ByteView der) {
    auto f = decodeFields("AdminBlk", der, 5);
    if (!f) return f.error();
    auto& v = *f;
    return AdminBlk{std::move(v[0]), std::move(v[1]), std::move(v[2]), std::move(v[3]),
                    std::move(v[4])};
}

// AdminBlk also has five fields, and nothing here tells the two apart, so the caller must know
// which record it expects.
sdk::Result<AdminRsp> DecodeAdminRsp(sdk::ByteView der) {
    auto f = decodeFields("AdminRsp", der, 5);
    if (!f) return f.error();
    auto& v = *f;
    return AdminRsp{std::move(v[0]), std::move(v[1]), std::move(v[2]), std::move(v[3]),
                    std::move(v[4])};
}

// checkAnswer tries this form once the payload has failed to decode as a full AdminRsp.
sdk::Result<AdminRspError> DecodeAdminRspError(sdk::ByteView der) {
    auto f = decodeFields("AdminRspError", der, 3);
    if (!f) return f.error();
    auto& v = *f;
    return AdminRspError{std::move(v[0]), std::move(v[1]), std::move(v[2])};
}

sdk::Result<AdminRspBlk> DecodeAdminRspBlk(sdk::ByteView der) {
    auto f = decodeFields("AdminRspBlk", der, 6);
    if (!f) return f.error();
    auto& v = *f;
    return AdminRspBlk{std::move(v[0]), std::move(v[1]), std::move(v[2]),
                       std::move(v[3]), std::move(v[4]), std::move(v[5])};
}

// The fourth field must be present even though it is named Unused; three elements are refused.
sdk::Result<XCPReq> DecodeXCPReq(sdk::ByteView der) {
    auto f = decodeFields("XCPReq", der, 4);
    if (!f) return f.error();
    auto& v = *f;
    return XCPReq{std::move(v[0]), std::move(v[1]), std::move(v[2]), std::move(v[3])};
}

sdk::Result<XCPRsp> DecodeXCPRsp(sdk::ByteView der) {
    auto f = decodeFields("XCPRsp", der, 4);
    if (!f) return f.error();
    auto& v = *f;
    return XCPRsp{std::move(v[0]), std::move(v[1]), std::move(v[2]), std::move(v[3])};
}

}  // namespace qx40cmds
