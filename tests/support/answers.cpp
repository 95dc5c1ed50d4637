/*
 * Splits request texts into checked fields and builds the reply texts, with no state kept between
 * calls. A request goes from text to fields, from hex to bytes, and from there to header values
 * and payload, stopping at the first mismatch. A reply goes the other way: the CPRB bytes are made
 * first, then wrapped as hex behind a status record and a length. The signing function stands
 * apart from both paths.
 */
#include "support/answers.h"

#include <charconv>
#include <vector>

#include "common/asn1.h"
#include "qx40cmds/signerInfo.h"
#include "sdk/ossl.h"

namespace testing_support {

namespace {

// Empty fields are kept, so n separators give n + 1 fields: ";a" gives "" and "a". The views point
// into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find(sep, start);
        out.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

std::string fitted(std::string_view s, std::size_t width) {
    std::string out(s.substr(0, width));
    out.resize(width, ' ');
    return out;
}

// The widths add up to 156 characters, whatever the lengths of the fields in `info`.
std::string statusRecord(const qx40cmds::RspInfo& info) {
    return fitted(info.ErrorType, 2) + fitted(info.ReturnCode, 8) + fitted(info.ReasonCode, 8) +
           fitted(info.ProgramID, 8) + fitted(info.ErrorLocation, 30) + fitted(info.ErrorText, 100);
}

// The count leaves out its own digits: an error reply is ";" plus 156 characters and so starts
// "157;".
std::string withLength(const std::string& rest) {
    return std::to_string(rest.size()) + rest;
}

}  // namespace

sdk::Result<XPNUMRequest> ParseXPNUMRequest(std::string_view text) {
    const sdk::Error bad("Malformed HTP request text.");
    const std::vector<std::string_view> fields = split(text, ';');
    if (fields.size() != 6) return bad;
    std::size_t n = 0;
    const std::string_view f0 = fields[0];
    // The number covers all that follows its own digits, the first ';' included. An empty or
    // overflowing number leaves n at 0, which cannot match, since five separators follow.
    if (std::from_chars(f0.data(), f0.data() + f0.size(), n).ptr != f0.data() + f0.size() ||
        n != text.size() - f0.size()) {
        return bad;
    }
    if (fields[1] != "PCI request" || fields[2] != "XPNUM   " || fields[4] != "        ") {
        return bad;
    }
    XPNUMRequest out;
    const std::string_view cmi = fields[3];
    const auto [end, ec] =
        std::from_chars(cmi.data(), cmi.data() + cmi.size(), out.CryptoModuleIndex);
    // An overflowing number is read to its last digit, so the end pointer alone would let it
    // through; `ec` catches it.
    if (cmi.empty() || ec != std::errc() || end != cmi.data() + cmi.size()) return bad;
    auto cprb = sdk::HexDecode(fields[5]);
    if (!cprb) return cprb.error();
    sdk::ByteReader r{*cprb};
    // The domain is at 12..15 and the payload length at 28..31, so the payload starts at 32 and
    // must fill the rest exactly.
    auto head = r.take(12);
    if (!head) return bad;
    auto domain = r.u32be();
    if (!domain || !r.skip(12)) return bad;
    out.DomainIndex = *domain;
    auto length = r.u32be();
    if (!length || *length != r.left()) return bad;
    out.Payload.assign(r.rest().begin(), r.rest().end());
    return out;
}

sdk::Bytes NewResponseCPRB(std::uint16_t returnCode, std::uint16_t reasonCode,
                           sdk::ByteView payload) {
    // A request CPRB for domain 0 has the same header, but for the two codes at 16..19.
    sdk::Bytes out = qx40cmds::NewCPRB(0, payload);
    // High byte first: 0x1234 is stored as 0x12, 0x34.
    out[16] = static_cast<std::uint8_t>(returnCode >> 8);
    out[17] = static_cast<std::uint8_t>(returnCode);
    out[18] = static_cast<std::uint8_t>(reasonCode >> 8);
    out[19] = static_cast<std::uint8_t>(reasonCode);
    return out;
}

std::string NewHTPResponse(sdk::ByteView cprb) {
    const qx40cmds::RspInfo ok{"00", "00000000", "00000000", "", "", ""};
    return withLength(";" + statusRecord(ok) + ";" + sdk::HexUpper(cprb));
}

std::string NewHTPErrorResponse(const qx40cmds::RspInfo& info) {
    return withLength(";" + statusRecord(info));
}

sdk::Result<sdk::Bytes> CreateModuleSignerInfo(EVP_PKEY* moduleKey, sdk::ByteView ski,
                                               sdk::ByteView data) {
    const sdk::EvpMdCtxPtr md{EVP_MD_CTX_new()};
    std::size_t sigLen = 0;
    // With no buffer given, EVP_DigestSign only reports the largest size the signature can have.
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha512(), nullptr, moduleKey) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &sigLen, data.data(), data.size()) != 1) {
        return sdk::OpensslError("Could not sign the response block.");
    }
    sdk::Bytes sig(sigLen);
    if (EVP_DigestSign(md.get(), sig.data(), &sigLen, data.data(), data.size()) != 1) {
        return sdk::OpensslError("Could not sign the response block.");
    }
    // A DER-coded ECDSA signature varies in length, so the unused tail is cut off before the bytes
    // are wrapped.
    sig.resize(sigLen);

    const sdk::Bytes nullParam{0x05, 0x00};
    sdk::Bytes id = common::Asn1FormOctetString(ski);
    // Only the tag changes; the length and the key identifier behind it stay as they were formed.
    id[0] = common::ASN1_CONTEXT_SPECIFIC_TAG;
    return common::Asn1FormSequence({
        {common::ASN1_INTEGER_TAG, 0x01, qx40cmds::VERSION_3},
        id,
        common::Asn1FormSequence({qx40cmds::OID_sha512, nullParam}),
        common::Asn1FormSequence({qx40cmds::OID_ecdsaWithSHA512, nullParam}),
        common::Asn1FormOctetString(sig),
    });
}

}  // namespace testing_support
