/*
 * Builds certificate chains for emulated modules and handles the root keys that end them.
 * BuildOAChain checks the request, gathers one key per certificate and calls buildOA1 or buildOA2
 * for each index. These fill a fields struct, lay out the bytes with zeroed signature space, then
 * sign in place, so a signature covers finished bytes. Faults go in either before layout, as wrong
 * fields, or after signing, as a flipped bit. Both layouts share the big-endian helpers and
 * signRS; the offsets in a layout struct tie the laying out to the signing.
 */
#include "oacert_builder.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace sim {

using BioPtr = std::unique_ptr<BIO, sdk::FreeWith<&BIO_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, sdk::FreeWith<&ECDSA_SIG_free>>;

// 521 bits do not fit in 65 bytes (520 bits), so a coordinate, and likewise r or s, takes 66.
static constexpr std::size_t kCoordinateLen = 66;

// Takes over the caller's reference: the last SharedPkey frees the key, so the caller must not
// free it.
static SharedPkey share(EVP_PKEY* key) {
    return SharedPkey(key, &EVP_PKEY_free);
}

sdk::Result<SharedPkey> GenerateP521Key() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521");
    if (!key) return sdk::OpensslError("Could not generate a P-521 key.");
    return share(key);
}

sdk::Result<RootKeys> GenerateRootKeys() {
    RootKeys roots;
    // The slot order here, in LoadRootKeys and in RootKeysPem is the same; the PEM text carries no
    // labels, so position alone tells which root a key is.
    for (SharedPkey* slot : {&roots.oa1, &roots.oa2[0], &roots.oa2[1]}) {
        auto key = GenerateP521Key();
        if (!key) return key.error();
        *slot = *key;
    }
    return roots;
}

sdk::Result<RootKeys> LoadRootKeys(const std::filesystem::path& pemFile) {
    std::ifstream in(pemFile, std::ios::binary);
    const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The iterators read the stream's buffer and leave the stream's own state alone, so this
    // catches a file that did not open. An empty file passes here and fails below, at the first
    // key.
    if (!in && !in.eof()) {
        return sdk::Error("Could not read the root keys file " + pemFile.string() + ".");
    }
    // The BIO reads straight from `pem` without copying it, so `pem` must outlive it; being
    // declared first, it does.
    BioPtr bio{BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))};
    if (!bio) {
        return sdk::OpensslError("Could not read the root keys file " + pemFile.string() + ".");
    }
    RootKeys roots;
    for (SharedPkey* slot : {&roots.oa1, &roots.oa2[0], &roots.oa2[1]}) {
        // Each call continues where the last one stopped, which is how the three keys are told
        // apart. Whatever follows the third key is not read.
        EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
        if (!key) {
            return sdk::OpensslError("The root keys file " + pemFile.string() +
                                     " must hold three PEM private keys.");
        }
        *slot = share(key);
        // The slot already owns the key at this point, so returning an error here does not leak
        // it.
        if (!EVP_PKEY_is_a(key, "EC") || EVP_PKEY_get_bits(key) != 521) {
            return sdk::Error("The root keys file " + pemFile.string() +
                              " holds a key that is not on P-521.");
        }
    }
    return roots;
}

std::string RootKeysPem(const RootKeys& roots) {
    BioPtr bio{BIO_new(BIO_s_mem())};
    for (const SharedPkey& key : {roots.oa1, roots.oa2[0], roots.oa2[1]}) {
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    }
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    // `data` points into the BIO's own memory, which goes when `bio` does; the string has to be a
    // copy.
    return std::string(data, static_cast<std::size_t>(len));
}

sdk::Result<P521Point> PublicPoint(const EVP_PKEY* key) {
    std::uint8_t buf[1 + 2 * kCoordinateLen];
    std::size_t len = 0;
    // A point on P-521 is 1 + 66 + 66 = 133 bytes. A compressed point or one of a smaller curve
    // comes out shorter and is refused by the length test, and a null key is refused before
    // OpenSSL sees it.
    if (!key ||
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &len) != 1 ||
        len != sizeof buf || buf[0] != 0x04) {
        return sdk::OpensslError("The key is not an uncompressed P-521 public key.");
    }
    return P521Point{sdk::Bytes(buf + 1, buf + 1 + kCoordinateLen),
                     sdk::Bytes(buf + 1 + kCoordinateLen, buf + len)};
}

sdk::Result<sdk::Bytes> KeyIdentifier(const EVP_PKEY* key) {
    auto point = PublicPoint(key);
    if (!point) return point.error();
    // PublicPoint drops the leading 04, so it is put back before hashing; without it the digest
    // would not match an identifier taken over the whole point.
    sdk::Bytes q{0x04};
    q.insert(q.end(), point->x.begin(), point->x.end());
    q.insert(q.end(), point->y.begin(), point->y.end());
    sdk::Bytes digest(32);
    unsigned int len = 0;
    if (EVP_Digest(q.data(), q.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1) {
        return sdk::OpensslError("Could not hash a public key.");
    }
    return digest;
}

sdk::Result<std::string> TrustAnchorsJson(const RootKeys& roots) {
    auto p1 = PublicPoint(roots.oa1.get());
    if (!p1) return p1.error();
    nlohmann::json out = {{"oa1_root", {{"x", sdk::HexLower(p1->x)}, {"y", sdk::HexLower(p1->y)}}},
                          {"oa2_roots", nlohmann::json::array()}};
    // The array keeps the order of `oa2`, so entry 0 is the root that `oa2Root` 0 selects. The ski
    // comes from KeyIdentifier, as does the signer identifier that buildOA2 puts in a certificate.
    for (const SharedPkey& key : roots.oa2) {
        auto p = PublicPoint(key.get());
        if (!p) return p.error();
        auto ski = KeyIdentifier(key.get());
        if (!ski) return ski.error();
        out["oa2_roots"].push_back(
            {{"ski", sdk::HexLower(*ski)}, {"x", sdk::HexLower(p->x)}, {"y", sdk::HexLower(p->y)}});
    }
    return out.dump();
}

// ---- byte layout helpers ----

static void put16(sdk::Bytes& b, std::size_t at, std::uint16_t v) {
    // Big-endian, like put32. Both overwrite in place and never grow the buffer, so the caller
    // must have sized it first.
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

static void put32(sdk::Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

static void putBytes(sdk::Bytes& b, std::size_t at, sdk::ByteView v) {
    // Overwrites without a bounds check: `b` must already hold at + v.size() bytes. For the 8-byte
    // name fields this means that a longer name would run into what follows.
    std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

static void append(sdk::Bytes& b, sdk::ByteView v) {
    b.insert(b.end(), v.begin(), v.end());
}

static void append(sdk::Bytes& b, std::initializer_list<std::uint8_t> v) {
    b.insert(b.end(), v.begin(), v.end());
}

static sdk::Bytes padded(std::string_view text, std::size_t n) {
    sdk::Bytes out(n, 0);
    // Text longer than `n` is cut, shorter text is filled with zero bytes.
    std::copy_n(text.begin(), std::min(n, text.size()), out.begin());
    return out;
}

// Signs with SHA-512 and returns r and s as 66-byte big-endian integers.
static sdk::Result<std::pair<sdk::Bytes, sdk::Bytes>> signRS(sdk::ByteView body,
                                                             const EVP_PKEY* signer) {
    // OpenSSL gives an ECDSA signature as DER, whose length varies with the values of r and s. The
    // certificates need fixed places, so the DER is taken apart and each number written at full
    // width.
    sdk::EvpMdCtxPtr md{EVP_MD_CTX_new()};
    std::size_t len = 0;
    if (!md ||
        EVP_DigestSignInit(md.get(), nullptr, EVP_sha512(), nullptr,
                           const_cast<EVP_PKEY*>(signer)) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &len, body.data(), body.size()) != 1) {
        return sdk::OpensslError("Could not sign an OA certificate.");
    }
    sdk::Bytes der(len);
    if (EVP_DigestSign(md.get(), der.data(), &len, body.data(), body.size()) != 1) {
        return sdk::OpensslError("Could not sign an OA certificate.");
    }
    const unsigned char* p = der.data();
    EcdsaSigPtr sig{d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len))};
    if (!sig) return sdk::OpensslError("Could not decode an OA certificate signature.");
    sdk::Bytes r(kCoordinateLen), s(kCoordinateLen);
    // Pads with leading zeros to 66 bytes. An unpadded number with a zero top byte would come out
    // short and shift every byte after it.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), r.data(), static_cast<int>(r.size())) < 0 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), s.data(), static_cast<int>(s.size())) < 0) {
        return sdk::OpensslError("Could not encode an OA certificate signature.");
    }
    return std::make_pair(std::move(r), std::move(s));
}

// ---- first layout ----

sdk::Bytes OA1KeyName(std::uint16_t nameType, std::uint16_t index) {
    // The tag fills the first 4 bytes and leaves zeros for the two numbers: type 0x8000 with index
    // 1 gives 53 49 4d 4b 80 00 00 01.
    sdk::Bytes name = padded("SIMK", 8);
    put16(name, 4, nameType);
    put16(name, 6, index);
    return name;
}

OA1Layout LayOutOA1(const OA1Fields& fields) {
    sdk::Bytes key;
    // Any nonzero value takes the elliptic-curve branch. With a P-521 point that section is 26 +
    // 133 = 159 bytes.
    if (fields.tPublic != 0) {
        key.assign(26, 0);
        key[20] = fields.curveType;
        put16(key, 22, fields.curveSize);
        put16(key, 24, static_cast<std::uint16_t>(fields.q.size()));
        append(key, fields.q);
    } else {
        key.assign(92, 0);
        put32(key, 0, 0x1e);
        put32(key, 4, static_cast<std::uint32_t>(92 + fields.rsaN.size() + fields.rsaE.size()));
        put32(key, 8, static_cast<std::uint32_t>(fields.rsaN.size() * 8));
        put32(key, 12, static_cast<std::uint32_t>(fields.rsaN.size()));
        put32(key, 16, static_cast<std::uint32_t>(fields.rsaE.size()));
        // Offsets of modulus and exponent, counted from the start of the key section. With a
        // 256-byte modulus they are 92 and 348.
        put32(key, 52, 92);
        put32(key, 56, static_cast<std::uint32_t>(92 + fields.rsaN.size()));
        append(key, fields.rsaN);
        append(key, fields.rsaE);
    }

    // Body: the 72-byte fixed part, then key section, descriptor A, descriptor B.
    sdk::Bytes body(72, 0);
    body[0] = 0x21;
    body[1] = 0x01;
    put32(body, 4, fields.tPublic);
    // The offsets in the body count from the offset field itself, not from the body's start: the
    // field at 8 holds 64 and so points to 72. With a 159-byte key section the field at 16 holds
    // 215 (to 231), and with a 16-byte descriptor A the one at 24 holds 223 (to 247).
    put32(body, 8, 72 - 8);
    put32(body, 12, static_cast<std::uint32_t>(key.size()));
    put32(body, 16, static_cast<std::uint32_t>(72 + key.size() - 16));
    put32(body, 20, static_cast<std::uint32_t>(fields.descA.size()));
    put32(body, 24, static_cast<std::uint32_t>(72 + key.size() + fields.descA.size() - 24));
    put32(body, 28, static_cast<std::uint32_t>(fields.descB.size()));
    body[32] = 0x22;
    body[33] = 0x01;
    putBytes(body, 36, padded("SIMADPTR", 8));
    putBytes(body, 52, fields.ckoName);
    put32(body, 60, 1);
    putBytes(body, 64, fields.parentName);
    append(body, key);
    append(body, fields.descA);
    append(body, fields.descB);

    OA1Layout out;
    out.bodyOffset = 52;
    out.bodyLen = body.size();
    // With a P-521 key and the default descriptors the body is 72 + 159 + 32 = 263 bytes, so the
    // signature section starts at 315 and the certificate ends at 455.
    out.sigOffset = out.bodyOffset + out.bodyLen;
    out.sigLen = 8 + 2 * kCoordinateLen;
    sdk::Bytes& cert = out.cert;
    cert.assign(52, 0);
    cert[0] = 0x1e;
    cert[1] = 0x01;
    put32(cert, 4, fields.tData);
    // Counted from the field's own position again: 8 + 44 = 52, where the body starts. The field
    // at 16 leads to the signature section in the same way.
    put32(cert, 8, static_cast<std::uint32_t>(out.bodyOffset - 8));
    put32(cert, 12, static_cast<std::uint32_t>(out.bodyLen));
    put32(cert, 16, static_cast<std::uint32_t>(out.sigOffset - 16));
    put32(cert, 20, static_cast<std::uint32_t>(out.sigLen));
    put32(cert, 24, 2);
    putBytes(cert, 28, fields.ckoName);
    putBytes(cert, 44, fields.parentName);
    append(cert, body);
    sdk::Bytes sig(out.sigLen, 0);
    sig[0] = 0x30;
    put16(sig, 2, static_cast<std::uint16_t>(out.sigLen));
    append(cert, sig);
    return out;
}

sdk::Status SignOA1(OA1Layout& layout, const EVP_PKEY* signer) {
    // Only the body is signed. The 52-byte header, with its own copies of both names, lies outside
    // the signature.
    const sdk::ByteView body =
        sdk::ByteView(layout.cert).subspan(layout.bodyOffset, layout.bodyLen);
    auto rs = signRS(body, signer);
    if (!rs) return rs.error();
    // r and s follow the 8-byte head of the signature section, at 8 and 74. They overwrite zeros,
    // so no offset or length changes.
    putBytes(layout.cert, layout.sigOffset + 8, rs->first);
    putBytes(layout.cert, layout.sigOffset + 8 + kCoordinateLen, rs->second);
    return {};
}

// ---- second layout ----

OA2Layout LayOutOA2(const OA2Fields& f) {
    // 173 counts the bytes from the 0x30 tag up to the OA info, without the three zero bytes
    // appended after it.
    const std::uint32_t metaLen = 173 + f.oaInfoLen;
    sdk::Bytes c(32, 0);
    c[0] = 0x45;
    c[3] = 5;
    put32(c, 8, 4);
    put32(c, 12, metaLen);
    // The section lengths in this header leave out padding. The auxiliary section is 83 bytes
    // followed by 5 zeros, the public key 158 followed by 2, the signer info 207 followed by 1. A
    // section added or resized below needs its length changed here too.
    put32(c, 16, f.auxData ? 83 : 0);
    put32(c, 20, 158);
    put32(c, 24, 207);

    append(c, {0, 0, 0, 2, 0, 0, 0, 0});  // info: algorithm id, 4 pad bytes

    append(c, {0x30, 0x81, static_cast<std::uint8_t>(metaLen - 3), 0x02, 0x04});
    append(c, {0, 0, 0, 1});                 // object version
    append(c, {0x04, 0x04, 0, 0x03, 0, 0});  // root-authority flag, trust bits, segments
    append(c, {0x04, 0x08});
    append(c, padded("SIMADAPT", 8));
    append(c, {0x04, 0x0c});
    append(c, padded("SIM-ADAPTER1", 12));
    append(c, {0x04, 0x20});
    append(c, sdk::Bytes(32, 0));
    append(c, {0x02, 0x04, 0, 0, 0, 1});  // creation boot count
    append(c, {0x02, 0x04, 0, 0, 0, 2});  // key type
    append(c, {0x04, 0x20});
    append(c, f.subjectSki);
    append(c, {0x04, 0x20});
    append(c, f.signerSki);
    append(c, {0x18, 0x10});
    // The text has 15 characters, so `padded` adds one zero byte to fill the 16 that the length
    // byte before it promises.
    append(c, padded("20261215000000Z", 16));
    append(c, {0x04, static_cast<std::uint8_t>(f.oaInfoLen)});
    append(c, sdk::Bytes(f.oaInfoLen, 0x5a));
    append(c, {0, 0, 0});

    if (f.auxData) {
        append(c, {0x30, 0x51, 0x02, 0x01, 0x01, 0x04, 0x40});
        append(c, sdk::Bytes(64, 0x3c));
        append(c, {0x04, 0x04, 0, 0, 0, 2, 0x04, 0x04, 0, 0, 0, 3});
        append(c, {0, 0, 0, 0, 0});
    }

    // A DER SubjectPublicKeyInfo of a P-521 key is exactly these 158 bytes.
    append(c, {0x30, 0x81, 0x9b, 0x30, 0x10, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02,
               0x01, 0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x23, 0x03, 0x81, 0x86, 0x00, 0x04});
    append(c, f.x);
    append(c, f.y);
    append(c, {0, 0});

    OA2Layout out;
    // The signed body ends where the signer info begins, so both values are taken before anything
    // of that section is appended.
    out.bodyLen = c.size();
    out.signerOffset = c.size();
    append(c, {0x30, 0x81, 0xca, 0x02, 0x01, 0x01, 0x04, 0x20});
    append(c, f.signerSki);
    append(c, {0x30, 0x0b, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03});
    append(c, {0x30, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x04});
    append(c, {0x04, 0x81, 0x88, 0x30, 0x81, 0x85, 0x02, 0x42});
    // Room for r, 73 bytes into the section; s follows at 141. kOA2SignerROffset and
    // kOA2SignerSOffset must move with any change to the bytes before them.
    append(c, sdk::Bytes(kCoordinateLen, 0));
    append(c, {0x02, 0x42});
    append(c, sdk::Bytes(kCoordinateLen, 0));
    append(c, {0});
    // The total size is known only now. It lies inside the signed body, so it must be in place
    // before SignOA2 runs. Without OA info and with the auxiliary section it is 464 + 208 = 672.
    put32(c, 4, static_cast<std::uint32_t>(c.size()));
    out.cert = std::move(c);
    return out;
}

sdk::Status SignOA2(OA2Layout& layout, const EVP_PKEY* signer) {
    // Unlike the first layout, the signature here starts at byte 0 and so covers the header with
    // its lengths.
    auto rs = signRS(sdk::ByteView(layout.cert).first(layout.bodyLen), signer);
    if (!rs) return rs.error();
    putBytes(layout.cert, layout.signerOffset + kOA2SignerROffset, rs->first);
    putBytes(layout.cert, layout.signerOffset + kOA2SignerSOffset, rs->second);
    return {};
}

// ---- chains ----

static sdk::Bytes uncompressed(const P521Point& p) {
    sdk::Bytes q{0x04};
    append(q, p.x);
    append(q, p.y);
    return q;
}

// The first-layout name of the key of certificate i; the last one, signed by the
// root, carries the name type that marks a root-signed certificate.
static sdk::Bytes oa1Name(unsigned i, unsigned length) {
    // In a chain of three the names carry 0x8000/1, 0x8000/2 and 0x9000/3. Index 0 is left for the
    // root, which buildOA1 names as the parent of the last certificate.
    return OA1KeyName(i + 1 == length ? 0x9000 : 0x8000, static_cast<std::uint16_t>(i + 1));
}

static sdk::Result<sdk::Bytes> buildOA1(const ChainSpec& spec, unsigned i, const EVP_PKEY* key,
                                        const EVP_PKEY* signer) {
    const bool faulty = spec.fault != ChainFault::None && spec.faultIndex == i;
    OA1Fields f;
    f.ckoName = oa1Name(i, spec.length);
    f.parentName = i + 1 < spec.length ? oa1Name(i + 1, spec.length) : OA1KeyName(0x9000, 0);
    // Only the name changes: the certificate is still signed with the next key up, so its
    // signature does not come from the key it names.
    if (faulty && spec.fault == ChainFault::SelfSigned) f.parentName = f.ckoName;
    // The point stays a full P-521 one; only the stated size is false.
    if (faulty && spec.fault == ChainFault::CurveSize) f.curveSize = 384;
    if (faulty && spec.fault == ChainFault::RsaKey) {
        f.tPublic = 0;
        f.rsaN.assign(256, 0);
        if (RAND_bytes(f.rsaN.data(), static_cast<int>(f.rsaN.size())) != 1) {
            return sdk::OpensslError("Could not draw random bytes.");
        }
        // Sets the top bit so that the random modulus really has 2048 bits. No private key belongs
        // to it: the certificate below is still signed with this index's P-521 key, which this one
        // no longer shows.
        f.rsaN[0] |= 0x80;
        f.rsaE = {0x01, 0x00, 0x01};
    } else {
        auto point = PublicPoint(key);
        if (!point) return point.error();
        f.q = uncompressed(*point);
    }
    OA1Layout layout = LayOutOA1(f);
    if (sdk::Status st = SignOA1(layout, signer); !st) return st.error();
    if (faulty && spec.fault == ChainFault::BadSignature) {
        // Done after signing, since SignOA1 would overwrite an earlier change. One flipped bit in
        // r's eleventh byte leaves the layout intact.
        layout.cert[layout.sigOffset + 8 + 10] ^= 0x01;
    }
    return layout.cert;
}

static sdk::Result<sdk::Bytes> buildOA2(const ChainSpec& spec, unsigned i, const EVP_PKEY* key,
                                        const EVP_PKEY* signer) {
    const bool faulty = spec.fault != ChainFault::None && spec.faultIndex == i;
    OA2Fields f;
    auto point = PublicPoint(key);
    if (!point) return point.error();
    auto subject = KeyIdentifier(key);
    if (!subject) return subject.error();
    auto signerId = KeyIdentifier(signer);
    if (!signerId) return signerId.error();
    f.x = point->x;
    f.y = point->y;
    f.subjectSki = *subject;
    // Names the subject as signer while `signer` still makes the signature, the same mismatch as
    // in the first layout.
    f.signerSki = faulty && spec.fault == ChainFault::SelfSigned ? *subject : *signerId;
    f.oaInfoLen = spec.oaInfoLen;
    f.auxData = spec.auxData;
    OA2Layout layout = LayOutOA2(f);
    if (sdk::Status st = SignOA2(layout, signer); !st) return st.error();
    if (faulty && spec.fault == ChainFault::BadSignature) {
        layout.cert[layout.signerOffset + kOA2SignerROffset + 10] ^= 0x01;
    }
    return layout.cert;
}

sdk::Result<std::vector<sdk::Bytes>> BuildOAChain(const ChainSpec& spec, const EVP_PKEY* moduleKey,
                                                  const RootKeys& roots) {
    if (spec.length == 0) {
        return sdk::Error("An OA certificate chain needs at least one certificate.");
    }
    // Names hold i + 1 in 16 bits. At this limit the last index is 0xfffe, so none wraps round to
    // the root's 0.
    if (spec.length > 0xfffe) {
        return sdk::Error("An OA certificate chain of that length cannot be named.");
    }
    if (spec.oa2Root > 1) return sdk::Error("The second layout has only roots 0 and 1.");
    if (spec.oaInfoLen > 255) return sdk::Error("The OA info is at most 255 bytes.");
    const bool perCertificate =
        spec.fault == ChainFault::BadSignature || spec.fault == ChainFault::SelfSigned ||
        spec.fault == ChainFault::RsaKey || spec.fault == ChainFault::CurveSize;
    // Without this test no index would match and the chain would come out faultless, though a
    // fault was asked for. UnknownRoot is not in the list because it ignores `faultIndex`.
    if (perCertificate && spec.faultIndex >= spec.length) {
        return sdk::Error("The faulty certificate's index lies beyond the chain.");
    }
    // buildOA2 does not look at these two faults, so they would otherwise be dropped silently.
    if (spec.format == OaFormat::Second &&
        (spec.fault == ChainFault::RsaKey || spec.fault == ChainFault::CurveSize)) {
        return sdk::Error("The second layout has no key type or curve size to corrupt.");
    }

    std::vector<SharedPkey> keys;
    // The empty deleter leaves the key with the caller, who must keep it alive until this function
    // returns.
    keys.push_back(SharedPkey(const_cast<EVP_PKEY*>(moduleKey), [](EVP_PKEY*) {}));  // borrowed
    // Every key must exist before the first certificate is built, as each is signed by the key of
    // the next. The intermediate private keys are dropped on return; the chain holds only their
    // public points.
    for (unsigned i = 1; i < spec.length; ++i) {
        auto key = GenerateP521Key();
        if (!key) return key.error();
        keys.push_back(*key);
    }
    SharedPkey root = spec.format == OaFormat::First ? roots.oa1 : roots.oa2[spec.oa2Root];
    if (spec.fault == ChainFault::UnknownRoot) {
        auto stranger = GenerateP521Key();
        if (!stranger) return stranger.error();
        // Replaces the local pointer only, so the caller's roots are untouched. In the second
        // layout the last certificate then names the stranger's identifier; in the first it still
        // carries the usual root name.
        root = *stranger;
    }

    std::vector<sdk::Bytes> chain;
    for (unsigned i = 0; i < spec.length; ++i) {
        // In a chain of three, key 1 signs certificate 0, key 2 signs certificate 1 and the root
        // signs certificate 2. In a chain of one the root signs the module's certificate directly.
        const EVP_PKEY* signer = i + 1 < spec.length ? keys[i + 1].get() : root.get();
        auto cert = spec.format == OaFormat::First ? buildOA1(spec, i, keys[i].get(), signer)
                                                   : buildOA2(spec, i, keys[i].get(), signer);
        if (!cert) return cert.error();
        chain.push_back(std::move(*cert));
    }
    return chain;
}

}  // namespace sim
