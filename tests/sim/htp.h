// HTP request texts for the simulator's tests, and the answers read back, with
// code of the tests' own (not the simulator's decoder): DER elements, the
// signed answer's block and its fields.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/module_der.h"
#include "sdk/bytes.h"

namespace simtest {

inline sdk::Bytes Cat(std::initializer_list<sdk::Bytes> parts) {
    sdk::Bytes out;
    for (const sdk::Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An HTP request text around `payload`, with a CPRB for `domain`.
inline std::string HtpText(std::uint32_t moduleIndex, std::uint32_t domain,
                           const sdk::Bytes& payload) {
    const sdk::Bytes cprb = Cat({{0x00, 0x20, 0x04, 0x00, 0x00, 0x80, 0x54, 0x34, 0, 0, 0, 0},
                                 sim::U32Bytes(domain),
                                 sdk::Bytes(12, 0),
                                 sim::U32Bytes(static_cast<std::uint32_t>(payload.size())),
                                 payload});
    const std::string rest =
        ";PCI request;XPNUM   ;" + std::to_string(moduleIndex) + ";        ;" + sdk::HexUpper(cprb);
    return std::to_string(rest.size()) + rest;
}

// The AdminReq of `block` with the concatenated `signerInfos`.
inline sdk::Bytes AdminRequest(std::uint32_t domain, const sdk::Bytes& block,
                               const sdk::Bytes& signerInfos = {}) {
    return sim::EncodeRecord(
        {sim::U32Bytes(sim::FNID_ADMIN), sim::U32Bytes(domain), block, signerInfos});
}

// A query of `cmd` to the unit at `domain`.
inline std::string QueryText(std::uint32_t moduleIndex, std::uint32_t domain, std::uint32_t cmd,
                             const sdk::Bytes& input = {}) {
    const sdk::Bytes domainId = cmd == sim::XCP_ADMQ_DEVICE_CERT
                                    ? sdk::Bytes(8, 0)
                                    : Cat({sim::U32Bytes(domain), sdk::Bytes(4, 0)});
    const sdk::Bytes block = sim::EncodeRecord({sim::U32Bytes(cmd), domainId, {}, {}, input});
    return HtpText(moduleIndex, domain, AdminRequest(domain, block));
}

struct Tlv {
    std::uint8_t tag = 0;
    sdk::ByteView content, whole;
};

// The DER elements that make up `in`, or none when it is not a run of them.
inline std::optional<std::vector<Tlv>> Elements(sdk::ByteView in) {
    std::vector<Tlv> out;
    while (!in.empty()) {
        if (in.size() < 2) return std::nullopt;
        std::size_t length = in[1], head = 2;
        if (length & 0x80) {
            const std::size_t n = length & 0x7f;
            if (n == 0 || n > 3 || in.size() < 2 + n) return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < n; ++i) length = length << 8 | in[2 + i];
            head = 2 + n;
        }
        if (in.size() - head < length) return std::nullopt;
        out.push_back({in[0], in.subspan(head, length), in.subspan(0, head + length)});
        in = in.subspan(head + length);
    }
    return out;
}

// A signed module answer taken apart: the answer's five fields (function,
// domain, return value, block, SignerInfo), and the block's six (command,
// domain identifier, module identifier, transaction counter, return code,
// output). The CPRB and the text around it are kept as they came.
struct SignedAnswer {
    std::string statusRecord;
    sdk::Bytes cprbHeader;           // its first 28 bytes: all but the payload's length
    std::vector<sdk::Bytes> fields;  // each whole, tag and length included
    sdk::Bytes block;                // the content of the fourth field: what is signed
    std::vector<sdk::Bytes> blockFields;
    std::vector<sdk::Bytes> signerInfo;  // its first four elements, each whole
    sdk::Bytes signature;
};

// The answer in an HTP route's body ({"response": TEXT}); none when it is no
// signed module answer.
inline std::optional<SignedAnswer> ReadSignedAnswer(const std::string& body) {
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object() || !j.contains("response") || !j["response"].is_string()) return {};
    const std::string r = j["response"].get<std::string>();
    const std::size_t first = r.find(';'), last = r.rfind(';');
    if (first == std::string::npos || first == last) return {};
    auto cprb = sdk::HexDecode(r.substr(last + 1));
    if (!cprb || cprb->size() < 32) return {};
    auto outer = Elements(sdk::ByteView(*cprb).subspan(32));
    if (!outer || outer->size() != 1 || (*outer)[0].tag != 0x30) return {};
    auto fields = Elements((*outer)[0].content);
    if (!fields || fields->size() != 5) return {};
    auto signerInfo = Elements((*fields)[4].content);
    if (!signerInfo || signerInfo->size() != 1 || (*signerInfo)[0].tag != 0x30) return {};
    auto parts = Elements((*signerInfo)[0].content);
    if (!parts || parts->size() != 5 || parts->back().tag != 0x04) return {};
    auto block = Elements((*fields)[3].content);
    if (!block || block->size() != 1) return {};
    auto blockFields = Elements((*block)[0].content);
    if (!blockFields || blockFields->size() != 6) return {};
    SignedAnswer a;
    a.statusRecord = r.substr(first + 1, last - first - 1);
    a.cprbHeader.assign(cprb->begin(), cprb->begin() + 28);
    for (const Tlv& f : *fields) a.fields.emplace_back(f.whole.begin(), f.whole.end());
    a.block.assign((*fields)[3].content.begin(), (*fields)[3].content.end());
    for (const Tlv& f : *blockFields)
        a.blockFields.emplace_back(f.content.begin(), f.content.end());
    for (std::size_t i = 0; i < 4; ++i) {
        a.signerInfo.emplace_back((*parts)[i].whole.begin(), (*parts)[i].whole.end());
    }
    a.signature.assign(parts->back().content.begin(), parts->back().content.end());
    return a;
}

// Whether `a` carries a valid ECDSA signature with SHA-512 by `key` over its block.
inline bool SignedBy(EVP_PKEY* key, const SignedAnswer& a) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    const bool ok = key != nullptr && md != nullptr &&
                    EVP_DigestVerifyInit(md, nullptr, EVP_sha512(), nullptr, key) == 1 &&
                    EVP_DigestVerify(md, a.signature.data(), a.signature.size(), a.block.data(),
                                     a.block.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

}  // namespace simtest
