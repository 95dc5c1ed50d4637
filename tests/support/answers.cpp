/*
 * Writes and reads the protocol's texts and bytes by hand. An answer is built from the inside out:
 * a payload gets its binary header, the block becomes hex after a fixed-width status record, and
 * the length of all that goes in front. A request is taken apart in the opposite direction, and a
 * mismatch in its shape ends in an error result. The signer block is put together from small DER
 * elements around a fresh signature. The functions share no state, so they can be called in any
 * order.
 */
#include "support/answers.h"

#include <charconv>
#include <vector>

#include "sdk/ossl.h"

namespace testing_support {

namespace {

// The views point into `text`, which must outlive them. There is one field more than there are
// separators, so "a;b;" gives "a", "b" and an empty third field, and an empty text gives one empty
// field.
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

// The fields follow each other without separators, so a reader finds them by width alone: 2 + 8 +
// 8 + 8 + 30 + 100 = 156 characters.
std::string statusRecord(const qx40cmds::RspInfo& info) {
    return fitted(info.ErrorType, 2) + fitted(info.ReturnCode, 8) + fitted(info.ReasonCode, 8) +
           fitted(info.ProgramID, 8) + fitted(info.ErrorLocation, 30) + fitted(info.ErrorText, 100);
}

// The number counts what follows it, not its own digits. Both callers start `rest` with ';', which
// ends the number: an error text is 1 + 156 characters after it and starts "157;".
std::string withLength(const std::string& rest) {
    return std::to_string(rest.size()) + rest;
}

void put(sdk::Bytes& out, std::initializer_list<std::uint8_t> bytes) {
    out.insert(out.end(), bytes);
}
void put(sdk::Bytes& out, sdk::ByteView bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// One DER element: the length in one byte below 128, else 81 or 82 and one or
// two bytes (nothing this side writes is longer).
sdk::Bytes der(std::uint8_t tag, sdk::ByteView content) {
    // 200 bytes of content get the length 81 c8, and 300 bytes get 82 01 2c.
    const std::size_t n = content.size();
    sdk::Bytes out{tag};
    if (n < 0x80) {
        put(out, {static_cast<std::uint8_t>(n)});
    } else if (n <= 0xff) {
        put(out, {0x81, static_cast<std::uint8_t>(n)});
    } else {
        put(out, {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    }
    put(out, content);
    return out;
}

}  // namespace

sdk::Result<XPNUMRequest> ParseXPNUMRequest(std::string_view text) {
    const sdk::Error bad("Malformed HTP request text.");
    const std::vector<std::string_view> fields = split(text, ';');
    if (fields.size() != 6) return bad;
    std::size_t n = 0;
    const std::string_view f0 = fields[0];
    // The first field must be digits to its end and count everything from the first ';' on. An
    // empty or overflowing number leaves n at 0, which cannot match, since five separators at
    // least follow.
    if (std::from_chars(f0.data(), f0.data() + f0.size(), n).ptr != f0.data() + f0.size() ||
        n != text.size() - f0.size()) {
        return bad;
    }
    if (fields[1] != "PCI request" || fields[2] != "XPNUM   " || fields[4] != "        ") {
        return bad;
    }
    XPNUMRequest out;
    const std::string_view cmi = fields[3];
    // The error code is checked besides the end position because a number too large for an int is
    // still read to its last digit.
    const auto [end, ec] =
        std::from_chars(cmi.data(), cmi.data() + cmi.size(), out.CryptoModuleIndex);
    if (cmi.empty() || ec != std::errc() || end != cmi.data() + cmi.size()) return bad;
    auto cprb = sdk::HexDecode(fields[5]);
    if (!cprb) return cprb.error();
    // The reader works on the decoded buffer, so `cprb` has to stay alive until the payload has
    // been copied out.
    sdk::ByteReader r{*cprb};
    // The domain stands at offset 12 and the payload length at offset 28, as in the header
    // NewResponseCPRB writes. The bytes skipped on the way are not compared with anything.
    auto head = r.take(12);
    if (!head) return bad;
    auto domain = r.u32be();
    if (!domain || !r.skip(12)) return bad;
    out.DomainIndex = *domain;
    auto length = r.u32be();
    // The length must match exactly: both a cut payload and extra bytes after it are refused.
    if (!length || *length != r.left()) return bad;
    out.Payload.assign(r.rest().begin(), r.rest().end());
    return out;
}

sdk::Bytes NewResponseCPRB(std::uint16_t returnCode, std::uint16_t reasonCode,
                           sdk::ByteView payload) {
    // Header length 32, version 4, two bytes, flags 80, function "T4", four
    // bytes, domain 0, the return and reason codes, eight reserved bytes, and
    // the payload's length.
    sdk::Bytes out{0x00, 0x20, 0x04, 0x00, 0x00, 0x80, 0x54, 0x34, 0, 0, 0, 0, 0, 0, 0, 0};
    // High byte first, as for the length below: 0x0102 becomes 01 02.
    put(out, {static_cast<std::uint8_t>(returnCode >> 8), static_cast<std::uint8_t>(returnCode),
              static_cast<std::uint8_t>(reasonCode >> 8), static_cast<std::uint8_t>(reasonCode)});
    out.insert(out.end(), 8, 0x00);
    const std::size_t n = payload.size();
    put(out, {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
              static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    put(out, payload);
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
    // Signing takes two calls: without a buffer the first only reports the largest size the
    // signature can have, and the second signs.
    std::size_t sigLen = 0;
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha512(), nullptr, moduleKey) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &sigLen, data.data(), data.size()) != 1) {
        return sdk::OpensslError("Could not sign the response block.");
    }
    sdk::Bytes sig(sigLen);
    if (EVP_DigestSign(md.get(), sig.data(), &sigLen, data.data(), data.size()) != 1) {
        return sdk::OpensslError("Could not sign the response block.");
    }
    // An ECDSA signature in DER varies in length, so the buffer is cut to what was really written;
    // leftover bytes would end up inside the OCTET STRING.
    sig.resize(sigLen);

    // Version 3, the identifier under [0], SHA-512 and ECDSA with SHA-512 each
    // with NULL parameters (the identifiers as `openssl asn1parse -genstr
    // OID:sha512` and `OID:ecdsa-with-SHA512` encode them), the DER signature.
    sdk::Bytes content{0x02, 0x01, 0x03};
    put(content, der(0x80, ski));
    put(content,
        {0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00});
    put(content,
        {0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x04, 0x05, 0x00});
    put(content, der(0x04, sig));
    // The outer SEQUENCE comes last because its length needs the finished content. With a 32-byte
    // `ski` and a 139-byte signature that is 3 + 34 + 15 + 14 + 142 = 208 bytes, so it starts 30
    // 81 d0.
    return der(0x30, content);
}

}  // namespace testing_support
