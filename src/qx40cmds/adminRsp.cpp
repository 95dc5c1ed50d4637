#include "qx40cmds/adminRsp.h"

#include <openssl/evp.h>

#include <functional>
#include <vector>

#include "common/byteslices.h"
#include "common/p521.h"
#include "qx40cmds/cuxHTPErrors.h"
#include "qx40cmds/qx40cprb.h"
#include "qx40cmds/signerInfo.h"
#include "qx40cmds/verbError.h"
#include "sdk/ossl.h"

namespace qx40cmds {

namespace {

constexpr std::size_t kCoordinateLength = common::kP521CoordinateLength;
constexpr std::size_t kPointLength = common::kP521PointLength;
constexpr std::size_t kPrefixLength = 26;  // up to and including the 16-bit length

// Both views point into the decoded key, so that buffer must outlive the Point; ModulePublicKey
// keeps it until the OpenSSL key is built.
struct Point {
    sdk::ByteView X;
    sdk::ByteView Y;
};

sdk::Error invalidSignature() {
    return sdk::Error("Invalid signature in xcpAdminRsp");
}

// Takes the leading four bytes as a big-endian number and ignores what follows them: 00 00 00 20
// gives 32.
sdk::Result<std::uint32_t> firstFour(const sdk::Bytes& field, const char* what) {
    sdk::ByteReader r{field};
    auto v = r.u32be();
    if (!v) return sdk::Error(std::string("The ") + what + " is shorter than 4 bytes.");
    return *v;
}

// Two layouts reach us: the bare point, and the point behind a 26-byte prefix
// whose bytes 24 and 25 give the length of what follows them.
sdk::Result<Point> modulePoint(sdk::ByteView key) {
    if (key.empty()) return sdk::Error("The crypto module public key is empty.");
    if (key.size() == kPointLength) {
        return Point{key.subspan(1, kCoordinateLength), key.subspan(1 + kCoordinateLength)};
    }
    if (key.size() < kPrefixLength + 1) {
        return sdk::Error("The crypto module public key is too short.");
    }
    const std::uint16_t j = static_cast<std::uint16_t>(key[24] << 8 | key[25]);
    // For a 133-byte point the length bytes are 00 85, so j is 133 and the key has 159 bytes. A
    // sum past 65535 wraps to at most 25, below the 27 bytes required above, so it cannot match. j
    // = 0 would need 26 bytes and fails too, which keeps j - 1 from going below zero.
    if (key.size() != static_cast<std::uint16_t>(j + kPrefixLength)) {
        return sdk::Error("Unrecognized format of crypto module public key");
    }
    // The size check bounds j to size - 26, so both halves lie inside the key.
    const std::size_t k = static_cast<std::uint16_t>(j - 1) / 2;
    // The byte at offset 26 is the point's format byte and is skipped; j = 133 leaves 132 bytes,
    // 66 for each half.
    const sdk::ByteView coords = key.subspan(kPrefixLength + 1);
    return Point{coords.first(k), coords.subspan(k)};
}

// Leading zero bytes dropped, then left-padded to the coordinate width; a value
// wider than the curve cannot be a coordinate.
bool putCoordinate(sdk::ByteView v, sdk::Bytes& out) {
    v = sdk::WithoutLeadingZeros(v);
    if (v.size() > kCoordinateLength) return false;
    out.insert(out.end(), kCoordinateLength - v.size(), 0x00);
    out.insert(out.end(), v.begin(), v.end());
    return true;
}

sdk::Error notOnCurve() {
    return sdk::Error("The crypto module public key is not a point on the P-521 curve.");
}

// The uncompressed point of a module key's text, in either layout; whether it
// lies on the curve is left to the caller.
sdk::Result<sdk::Bytes> moduleKeyPoint(std::string_view publicKeyHex) {
    auto key = sdk::HexDecode(publicKeyHex);
    if (!key) return sdk::Error("The crypto module public key is not valid hexadecimal.");
    auto point = modulePoint(*key);
    if (!point) return point.error();
    sdk::Bytes encoded{0x04};
    if (!putCoordinate(point->X, encoded) || !putCoordinate(point->Y, encoded)) {
        return notOnCurve();
    }
    return encoded;
}

// The module key the signature is checked with, asked for only when the
// signature is checked: an answer that fails before that fails the same way
// whatever the key's text.
using KeyOf = std::function<sdk::Result<EVP_PKEY*>()>;

sdk::Status verifyModuleSignature(const AdminRsp& rsp, const KeyOf& keyOf) {
    auto info = DecodeSignerInfo(rsp.SignerInfo);
    if (!info) return info.error();
    if (info->SignatureAlgorithmID != OID_ecdsaWithSHA512) {
        return sdk::Error("Unsupported signature algorithm in xcpAdminRsp");
    }
    auto pkey = keyOf();
    if (!pkey) return pkey.error();

    // r and s are re-encoded canonically; the module's own encoding is not trusted.
    const sdk::Bytes sig = common::EcdsaSignatureDer(info->SignatureR, info->SignatureS);
    const sdk::EvpMdCtxPtr md{EVP_MD_CTX_new()};
    // SHA-512 over the block exactly as received; P-521 takes the 64-byte digest whole.
    const int rc = md ? EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha512(), nullptr, *pkey) : 0;
    if (rc != 1 || EVP_DigestVerify(md.get(), sig.data(), sig.size(), rsp.AdminRspBlk.data(),
                                    rsp.AdminRspBlk.size()) != 1) {
        sdk::ClearOpensslErrors();
        return invalidSignature();
    }
    return {};
}

sdk::Result<AdminRspBlk> checkAnswer(std::string_view htpResponse, const KeyOf& keyOf,
                                     const Expect& expect, ModuleSignature signature) {
    auto payload = GetRspPayload(htpResponse);
    if (!payload) return payload.error();

    auto rsp = DecodeAdminRsp(*payload);
    if (!rsp) {
        auto short_ = DecodeAdminRspError(*payload);
        if (!short_) return short_.error();
        auto r = firstFour(short_->ReturnCode, "return value in xcpAdminRsp");
        if (!r) return r.error();
        if (*r == 0) {
            return sdk::Error("xcpAdminRsp returnValue is zero, but following fields are missing.");
        }
        rsp = AdminRsp{std::move(short_->CmdID),
                       std::move(short_->DomainID),
                       std::move(short_->ReturnCode),
                       {},
                       {}};
    }

    auto r = firstFour(rsp->ReturnCode, "return value in xcpAdminRsp");
    if (!r) return r.error();
    if (*r != 0) {
        // A short refusal carries no block and no signature: whoever wrote it,
        // the service or the module, it proves nothing, so its codes are shown
        // but never vouched for (verbError.h).
        std::string text = "Error reported in xcpAdminRsp.\nReturn value: " + std::to_string(*r);
        const std::string msg = GetQX40ErrorMsg(std::to_string(*r), "");
        if (!msg.empty()) text += "\nError message: " + msg;
        return NewVerbError(std::move(text), *r, -1, CodesVouched::No);
    }

    if (signature == ModuleSignature::Verify) {
        if (sdk::Status st = verifyModuleSignature(*rsp, keyOf); !st) return st.error();
    }

    auto blk = DecodeAdminRspBlk(rsp->AdminRspBlk);
    if (!blk) return blk.error();
    auto c = firstFour(blk->ReturnCode, "return code in the response block");
    if (!c) return c.error();
    // A refusal too is held to the request before its codes count: a signed
    // refusal of another unit or command is not this request's verdict.
    if (sdk::Status st = CheckAnswerBinding(*blk, expect); !st) return st.error();
    if (*c != 0) {
        std::int64_t s = -1;
        std::string sText;
        sdk::ByteReader out{blk->CmdOutput};
        if (auto reason = out.u32be()) {
            s = *reason;
            sText = std::to_string(*reason);
        }
        std::string text =
            "Error reported by QX40 crypto module.\nReturn code: " + std::to_string(*c) +
            "\nReason code: " + sText;
        const std::string msg = GetQX40ErrorMsg(std::to_string(*c), sText);
        if (!msg.empty()) text += "\nError message: " + msg;
        return NewVerbError(
            std::move(text), *c, s,
            signature == ModuleSignature::Verify ? CodesVouched::Yes : CodesVouched::No);
    }
    return std::move(*blk);
}

}  // namespace

// SignerInfo is left empty, so the request carries no signatures. The index goes both into the
// record's DomainID and to NewXPNUMRequest; the DomainID inside adminBlock is up to the caller.
std::string CreateQueryHTPRequest(int cryptoModuleIndex, std::uint32_t domainIndex,
                                  const AdminBlk& adminBlock) {
    const AdminReq req{
        IdBytes(FNID_ADMIN), common::Uint32To4ByteSlice(domainIndex), Encode(adminBlock), {}};
    return NewXPNUMRequest(cryptoModuleIndex, domainIndex, Encode(req));
}

// Domain 0 gives eight zero bytes, the same as XCP_DOMAIN_0. CheckAnswerBinding holds the first
// four bytes of an answer's DomainID to the expected index.
sdk::Bytes BuildAdminDomainIndex(std::uint32_t domainIndex) {
    sdk::Bytes out = common::Uint32To4ByteSlice(domainIndex);
    out.insert(out.end(), 4, 0x00);
    return out;
}

sdk::Bytes IncrementTransactionCounter(sdk::ByteView counter) {
    sdk::Bytes out(counter.begin(), counter.end());
    // Adds one from the last byte on: a byte that turns to 0 was FF and carries into the next, and
    // any other result ends the loop, so 00 FF becomes 01 00.
    for (auto it = out.rbegin(); it != out.rend(); ++it) {
        if (++*it != 0) break;
    }
    return out;
}

sdk::Result<sdk::EvpPkeyPtr> ModulePublicKey(std::string_view publicKeyHex) {
    auto point = moduleKeyPoint(publicKeyHex);
    if (!point) return point.error();
    sdk::EvpPkeyPtr pkey = common::P521PublicKey(*point);
    if (!pkey) return notOnCurve();
    return pkey;
}

sdk::Status ModuleKeyCheck::operator()(std::string_view publicKeyHex) const {
    auto point = moduleKeyPoint(publicKeyHex);
    if (!point) return point.error();
    auto holds = m_curve.Holds(*point);
    if (!holds) return holds.error();
    if (!*holds) return notOnCurve();
    return {};
}

sdk::Result<AdminRspBlk> buildAdminRspBlk(std::string_view htpResponse,
                                          std::string_view publicKeyHex, const Expect& expect,
                                          ModuleSignature signature) {
    sdk::EvpPkeyPtr built;
    const KeyOf keyOf = [&]() -> sdk::Result<EVP_PKEY*> {
        auto pkey = ModulePublicKey(publicKeyHex);
        if (!pkey) return pkey.error();
        built = std::move(*pkey);
        return built.get();
    };
    return checkAnswer(htpResponse, keyOf, expect, signature);
}

sdk::Result<AdminRspBlk> buildAdminRspBlk(std::string_view htpResponse, sdk::ModuleKeys& keys,
                                          std::string_view publicKeyHex, const Expect& expect,
                                          ModuleSignature signature) {
    const KeyOf keyOf = [&] { return keys.Key(publicKeyHex); };
    return checkAnswer(htpResponse, keyOf, expect, signature);
}

}  // namespace qx40cmds
