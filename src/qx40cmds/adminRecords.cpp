#include "qx40cmds/adminRecords.h"

#include <vector>

#include "common/asn1.h"
#include "sdk/terminal.h"

namespace qx40cmds {

namespace {

constexpr std::uint8_t kIndefinite = 0x80;

sdk::Bytes encodeFields(std::initializer_list<const sdk::Bytes*> fields) {
    std::vector<sdk::Bytes> elements;
    elements.reserve(fields.size());
    for (const sdk::Bytes* f : fields) elements.push_back(common::Asn1FormOctetString(*f));
    return common::Asn1FormSequence(elements);
}

class FieldDecoder {
  public:
    FieldDecoder(const char* record, sdk::ByteView der) : m_record(record), m_in(der) {}

    sdk::Result<std::vector<sdk::Bytes>> fields(std::size_t count) {
        auto tag = m_in.u8();
        if (!tag) return fail("the data is empty");
        if (*tag != common::ASN1_SEQUENCE_TAG) return fail("the outer element is not a SEQUENCE");
        auto first = m_in.u8();
        if (!first) return fail("the SEQUENCE has no length");
        if (*first == kIndefinite) return indefinite(count);
        auto length = definiteLength(*first);
        if (!length) return length.error();
        auto content = m_in.take(*length);
        if (!content) return fail("the SEQUENCE is longer than the data");
        // Bytes after the outer SEQUENCE are not ours to judge.
        FieldDecoder inner(m_record, *content);
        auto out = inner.elements(count);
        if (!out) return out;
        if (!inner.m_in.done()) return fail("the SEQUENCE holds more elements than the record");
        return out;
    }

  private:
    sdk::Error fail(const std::string& why) const {
        return sdk::Error("Could not decode " + std::string(m_record) + ": " + why + ".");
    }

    // Long forms need not be minimal here; only their size is bounded.
    sdk::Result<std::size_t> definiteLength(std::uint8_t first) {
        if (first < 0x80) return std::size_t{first};
        const std::size_t k = first & 0x7f;
        if (k > sizeof(std::size_t)) return fail("a length field is too long");
        auto bytes = m_in.take(k);
        if (!bytes) return fail("a length field is cut short");
        std::size_t n = 0;
        for (const std::uint8_t b : *bytes) n = n << 8 | b;
        return n;
    }

    sdk::Result<std::vector<sdk::Bytes>> indefinite(std::size_t count) {
        auto out = elements(count);
        if (!out) return out;
        auto eoc = m_in.take(2);
        if (!eoc) return fail("the SEQUENCE has no end-of-contents marker");
        if ((*eoc)[0] != 0x00 || (*eoc)[1] != 0x00) {
            return fail("the SEQUENCE holds more elements than the record");
        }
        return out;
    }

    sdk::Result<std::vector<sdk::Bytes>> elements(std::size_t count) {
        std::vector<sdk::Bytes> out;
        out.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            auto tag = m_in.u8();
            if (!tag) return fail("an element is missing");
            if (*tag != common::ASN1_OCTET_STRING_TAG)
                return fail("an element is not an OCTET STRING");
            auto first = m_in.u8();
            if (!first) return fail("an element has no length");
            if (*first == kIndefinite) return fail("an OCTET STRING has an indefinite length");
            auto length = definiteLength(*first);
            if (!length) return length.error();
            auto content = m_in.take(*length);
            if (!content) return fail("an element is longer than the data");
            out.emplace_back(content->begin(), content->end());
        }
        return out;
    }

    const char* m_record;
    sdk::ByteReader m_in;
};

}  // namespace

sdk::Result<std::string> AdminRspBlk::GetSerialNumber() const {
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

sdk::Result<AdminReq> DecodeAdminReq(sdk::ByteView der) {
    auto f = FieldDecoder("AdminReq", der).fields(4);
    if (!f) return f.error();
    auto& v = *f;
    return AdminReq{std::move(v[0]), std::move(v[1]), std::move(v[2]), std::move(v[3])};
}

sdk::Result<AdminBlk> DecodeAdminBlk(sdk::ByteView der) {
    auto f = FieldDecoder("AdminBlk", der).fields(5);
    if (!f) return f.error();
    auto& v = *f;
    return AdminBlk{std::move(v[0]), std::move(v[1]), std::move(v[2]), std::move(v[3]),
                    std::move(v[4])};
}

sdk::Result<AdminRsp> DecodeAdminRsp(sdk::ByteView der) {
    auto f = FieldDecoder("AdminRsp", der).fields(5);
    if (!f) return f.error();
    auto& v = *f;
    return AdminRsp{std::move(v[0]), std::move(v[1]), std::move(v[2]), std::move(v[3]),
                    std::move(v[4])};
}

sdk::Result<AdminRspError> DecodeAdminRspError(sdk::ByteView der) {
    auto f = FieldDecoder("AdminRspError", der).fields(3);
    if (!f) return f.error();
    auto& v = *f;
    return AdminRspError{std::move(v[0]), std::move(v[1]), std::move(v[2])};
}

sdk::Result<AdminRspBlk> DecodeAdminRspBlk(sdk::ByteView der) {
    auto f = FieldDecoder("AdminRspBlk", der).fields(6);
    if (!f) return f.error();
    auto& v = *f;
    return AdminRspBlk{std::move(v[0]), std::move(v[1]), std::move(v[2]),
                       std::move(v[3]), std::move(v[4]), std::move(v[5])};
}

sdk::Result<XCPReq> DecodeXCPReq(sdk::ByteView der) {
    auto f = FieldDecoder("XCPReq", der).fields(4);
    if (!f) return f.error();
    auto& v = *f;
    return XCPReq{std::move(v[0]), std::move(v[1]), std::move(v[2]), std::move(v[3])};
}

sdk::Result<XCPRsp> DecodeXCPRsp(sdk::ByteView der) {
    auto f = FieldDecoder("XCPRsp", der).fields(4);
    if (!f) return f.error();
    auto& v = *f;
    return XCPRsp{std::move(v[0]), std::move(v[1]), std::move(v[2]), std::move(v[3])};
}

}  // namespace qx40cmds
