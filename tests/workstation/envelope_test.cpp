// Fixtures computed once with an independent implementation (Python's
// `cryptography` package) and kept here as constants.
#include "common/envelope.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include "common/byteslices.h"
#include "common/digests.h"
#include "common/fingerprints.h"
#include "common/p521.h"
#include "sdk/ossl.h"

namespace {

using common::ByteSlicesAreEqual;
using sdk::Bytes;
using sdk::HexDecode;
using sdk::HexLower;

// Password, salt, derived key and sealed text belong together: changing one of them means
// computing the others again.
constexpr const char* kPassword = "correct horse battery";
constexpr const char* kSaltHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kDerivedKey =
    "38cb6b0ac0b5a3d810b793e21b56a141c2828f046789d581f9ec32ea1c5aab43";
// Nonce a0..ab, secret "a sealed secret".
constexpr const char* kEnckey =
    "a0a1a2a3a4a5a6a7a8a9aaab6c89afe8a9fb59b6c243cbfb0822db86ebd85d1809b6a161d198b48be1f2cf";

// A P-521 point whose X has two leading zero bytes in its 66-byte form.
constexpr const char* kPointX =
    "0000842b47d16bd3b99cedb9c9ba7d4ce434f37ac55628ee1ff6ffc8cf9527a3010c76e007b05fcd8ec2fe494bfe13"
    "f948b845e798dd7848a21998103360da9affcf";
// Y also starts with a zero byte. 521 bits are 65 bytes and one bit, so the first byte of a
// 66-byte coordinate is 00 or 01.
constexpr const char* kPointY =
    "005519c17624307d71439409489794b563391c59a486ecd76fb389c2a9d89746eb14bd99606c98d9873e957105de"
    "ddf2f0b4c868d65022ae7bb59c31ae14136110d9";
constexpr const char* kPointHash =
    "1e65b7458e82f72fded7cc755042d7043251aed8cfe1ac24c1964bd9727f4519";

// The PEM holds the general public key wrapper, which names the algorithm around the RSA key, not
// the bare PKCS#1 form.
constexpr const char* kRsaPublicPem = R"(-----BEGIN PUBLIC KEY-----
MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAzW5ZhttftTv2EJb/PPpx
0X6UJvVAp6TWsMutQMP9OpZMIywDzhlrWkvppwuhhyrob1DdrcA3Qw0Mgt875qaG
YLOXrDujOQduegu3za97IsABXhlm8r4qu6OZpGNFFFCjhpBb4lNZEe9KzRL46RZO
GJxj3HJaxiAqqVQHV6NLPKJkts8vxQPg7Ko5FUHMsYcR0U8RLRPJZ+7hlgnSejHN
zmeWyrtU924yDSh6HI75omSIQxa90ssnZdhzAjIVslhlFBSccUeQTE7Q+2K+a6wA
UCXS/Mcq+s0f2smZaIOtk3Xlu5MXh7hgDOJ2E8RpALbLcTY2pw39jCKyDebR6biY
gwIDAQAB
-----END PUBLIC KEY-----
)";
constexpr const char* kRsaHash = "5a5027c50c5802c10fb99e7049ae9d339d68aa9c71396521ece994c39bb33566";

// Uses EXPECT because the ASSERT macros return without a value and so do not compile in a function
// that returns one. Bad hex records a failure and yields empty bytes, and the calling test goes
// on.
Bytes hex(const char* h) {
    auto b = HexDecode(h);
    EXPECT_TRUE(b.ok());
    return b.ok() ? *b : Bytes{};
}

// Builds a public key through OpenSSL alone, so the code under test is not needed to make its own
// input. The point is the uncompressed form: tag 04, then X and Y at 66 bytes each, 133 in all.
// Gives null when OpenSSL refuses it.
sdk::EvpPkeyPtr p521Point(const Bytes& x, const Bytes& y) {
    Bytes point{0x04};
    point.insert(point.end(), x.begin(), x.end());
    point.insert(point.end(), y.begin(), y.end());
    // The array only points at the group name and at point's bytes, so point must stay alive and
    // unchanged until EVP_PKEY_fromdata has run. The length 0 for the name makes OpenSSL measure
    // the string itself.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("P-521"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
        OSSL_PARAM_construct_end()};
    sdk::EvpPkeyCtxPtr ctx{EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr)};
    EVP_PKEY* raw = nullptr;
    // The order matters: a null context is caught before it is used, and raw is handed to its
    // owner only once the import has succeeded.
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        return nullptr;
    }
    return sdk::EvpPkeyPtr{raw};
}

TEST(Envelope, MatchesTheIndependentFixture) {
    const auto derived = common::Derive_aes_key(sdk::Secret::FromView(kPassword), kSaltHex);
    ASSERT_TRUE(derived.ok()) << derived.error().text();
    EXPECT_EQ(HexLower(derived->key), kDerivedKey);
    EXPECT_EQ(HexLower(derived->salt), kSaltHex);

    // The 43 bytes are a 12-byte nonce, 15 bytes of ciphertext for the 15 characters, and a
    // 16-byte tag.
    const auto plain = common::Decrypt(hex(kEnckey), derived->key);
    ASSERT_TRUE(plain.ok()) << plain.error().text();
    EXPECT_EQ(std::string(plain->begin(), plain->end()), "a sealed secret");

    // Upper-case salt text derives the same key.
    std::string upper = kSaltHex;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF. Digits pass through unchanged; only a to f differ.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto again = common::Derive_aes_key(sdk::Secret::FromView(kPassword), upper);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->key, derived->key);

    // One letter's case differs. Derivation has nothing to check a password against, so it
    // succeeds; the mistake shows only when Decrypt fails with the resulting key.
    const auto wrong =
        common::Derive_aes_key(sdk::Secret::FromView("correct horse batterY"), kSaltHex);
    ASSERT_TRUE(wrong.ok());
    EXPECT_FALSE(common::Decrypt(hex(kEnckey), wrong->key).ok());
}

TEST(Envelope, FreshSaltAndNonceEveryTime) {
    const auto saltA = common::NewSalt();
    const auto saltB = common::NewSalt();
    ASSERT_TRUE(saltA.ok() && saltB.ok());
    // Derive_aes_key takes the salt as hex text but hands it back as raw bytes, hence HexLower
    // here and a size of 32 below.
    const auto a = common::Derive_aes_key(sdk::Secret::FromView(kPassword), HexLower(*saltA));
    const auto b = common::Derive_aes_key(sdk::Secret::FromView(kPassword), HexLower(*saltB));
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->salt.size(), 32u);
    EXPECT_NE(a->salt, b->salt);

    const Bytes secret{1, 2, 3};
    const auto s1 = common::Encrypt(secret, a->key);
    const auto s2 = common::Encrypt(secret, a->key);
    ASSERT_TRUE(s1.ok() && s2.ok());
    EXPECT_EQ(s1->size(), 12u + 3u + 16u);
    // Key and plaintext are the same in both calls, so the difference has to come from a new
    // nonce.
    EXPECT_NE(*s1, *s2);
    // The nonce travels at the front of the sealed bytes, so the key is all Decrypt needs besides
    // them.
    const auto back = common::Decrypt(*s2, a->key);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(Bytes(back->begin(), back->end()), secret);
}

TEST(Envelope, BoundariesAndTampering) {
    const auto k = common::Derive_aes_key(sdk::Secret::FromView(kPassword), kSaltHex);
    ASSERT_TRUE(k.ok());

    const auto empty = common::Encrypt({}, k->key);
    ASSERT_TRUE(empty.ok());
    // Nothing but the nonce and the tag: 12 + 16.
    EXPECT_EQ(empty->size(), 28u);
    const auto emptyBack = common::Decrypt(*empty, k->key);
    ASSERT_TRUE(emptyBack.ok());
    EXPECT_TRUE(emptyBack->empty());

    // One byte short of a nonce, and exactly a nonce with no tag behind it.
    const Bytes eleven(11), twelve(12);
    const auto shortData = common::Decrypt(eleven, k->key);
    ASSERT_FALSE(shortData.ok());
    EXPECT_EQ(shortData.error().text(), "decrypt: input data shorter than nonce size");
    // Twelve bytes pass the nonce check and fail on authentication.
    const auto twelveData = common::Decrypt(twelve, k->key);
    ASSERT_FALSE(twelveData.ok());
    EXPECT_NE(twelveData.error().text(), shortData.error().text());

    Bytes flipped = hex(kEnckey);
    // Index 20 lies in the ciphertext, which runs from 12 to 26 after the nonce. A single changed
    // bit there must make the whole decryption fail instead of giving altered text.
    flipped[20] ^= 0x01;
    EXPECT_FALSE(common::Decrypt(flipped, k->key).ok());

    // One byte short of the 32-byte key that derivation gives; it must be refused, not padded.
    EXPECT_FALSE(common::Encrypt(Bytes{1}, sdk::SecureBytes(31)).ok());
    EXPECT_FALSE(common::Derive_aes_key(sdk::Secret::FromView(kPassword), "zz").ok());
    // No salt is no reason to draw one: the file that lost it is damaged.
    EXPECT_FALSE(common::Derive_aes_key(sdk::Secret::FromView(kPassword), "").ok());
}

TEST(Fingerprint, EcPointIsPaddedToP521Width) {
    // X has two leading zero bytes, so an encoder that trims them would hash 64 bytes of X instead
    // of 66 and miss the expected value.
    const auto key = p521Point(hex(kPointX), hex(kPointY));
    ASSERT_TRUE(key);
    const auto h = common::CalculateECKeyHash(key.get());
    ASSERT_TRUE(h.ok()) << h.error().text();
    EXPECT_EQ(HexLower(*h), kPointHash);
}

TEST(Fingerprint, RsaUsesPkcs1PublicKey) {
    // The BIO reads the constant in place, and -1 tells OpenSSL to take the length up to the
    // terminating zero.
    const std::unique_ptr<BIO, sdk::FreeWith<&BIO_free>> bio{BIO_new_mem_buf(kRsaPublicPem, -1)};
    const sdk::EvpPkeyPtr key{PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)};
    ASSERT_TRUE(key);
    const auto h = common::CalculateRSAKeyHash(key.get());
    ASSERT_TRUE(h.ok()) << h.error().text();
    EXPECT_EQ(HexLower(*h), kRsaHash);
    // An EC key is not an RSA key.
    EXPECT_FALSE(common::CalculateRSAKeyHash(p521Point(hex(kPointX), hex(kPointY)).get()).ok());
}

TEST(P521, PointKeyAndSignatureForms) {
    // The point comes out with X padded back to 66 bytes, and goes back into a key.
    const Bytes point = [] {
        // Put together by hand so that the expected 133 bytes do not depend on the functions being
        // tested.
        Bytes p{0x04};
        const Bytes x = hex(kPointX), y = hex(kPointY);
        p.insert(p.end(), x.begin(), x.end());
        p.insert(p.end(), y.begin(), y.end());
        return p;
    }();
    const auto got = common::P521PublicPoint(p521Point(hex(kPointX), hex(kPointY)).get());
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, point);
    const sdk::EvpPkeyPtr key = common::P521PublicKey(point);
    ASSERT_TRUE(key);
    const auto again = common::P521PublicPoint(key.get());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, point);
    Bytes offCurve = point;
    // Changes the lowest bit of Y, so the length and tag stay right and only the curve equation
    // can reject the point.
    offCurve.back() ^= 0x01;
    EXPECT_FALSE(common::P521PublicKey(offCurve));
    Bytes compressedTag = point;
    // Tag 02 announces a compressed point, which carries X alone, yet all 133 bytes remain.
    compressedTag[0] = 0x02;
    EXPECT_FALSE(common::P521PublicKey(compressedTag));
    EXPECT_FALSE(common::P521PublicKey(Bytes(point.begin(), point.end() - 1)));
    // A null key has to come back as an error, since p521Point itself can give null.
    EXPECT_FALSE(common::P521PublicPoint(nullptr));

    // Computed with Python's cryptography (encode_dss_signature) from the
    // numbers, so that leading zero bytes, a sign byte and the long length form
    // are each checked against another encoder.
    const struct {
        const char* why;
        const char* r;
        const char* s;
        // In the first row 000001 becomes 02 01 01 and 80 becomes 02 02 00 80, as a set top bit
        // would read as negative; together 7 bytes, hence 30 07. In the last, r takes 67 bytes
        // with its sign byte and s 66; with two header bytes each that is 137, or 0x89, written 81
        // 89 because one length byte reaches only 127.
        const char* der;
    } signatures[] = {
        {"a leading zero dropped, a sign byte added", "000001", "80", "300702010102020080"},
        {"zero, empty or not", "", "00", "3006020100020100"},
        {"a sequence longer than 127 bytes",
         "8080808080808080808080808080808080808080808080808080808080808080808080808080808080808080"
         "80808080808080808080808080808080808080808080",
         "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
         "ffffffffffffffffffffffffffffffffffffffffffff",
         "3081890243008080808080808080808080808080808080808080808080808080808080808080808080808080"
         "8080808080808080808080808080808080808080808080808080808002427fffffffffffffffffffffffffff"
         "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
         "ffffffffffffffff"},
    };
    for (const auto& c : signatures) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(HexLower(common::EcdsaSignatureDer(hex(c.r), hex(c.s))), c.der);
    }
}

TEST(Digests, MatchTheKnownAnswers) {
    // SHA-256 and SHA-512 of "abc", as Python's hashlib gives them.
    EXPECT_EQ(HexLower(common::Sha256(sdk::AsBytes("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(HexLower(common::Sha512(sdk::AsBytes("abc"))),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a8"
              "36ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    // Empty input is valid and has a digest of its own.
    EXPECT_EQ(HexLower(common::Sha256({})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SmallHelpers, VpBigEndianAndPresence) {
    EXPECT_EQ(HexLower(common::Calc_vp(Bytes(32))),
              "1a7dfdeaffeedac489287e85be5e9c049a2ff6470f55cf30260f55395ac1b159");
    EXPECT_EQ(common::Uint32To4ByteSlice(1), (Bytes{0, 0, 0, 1}));
    // Four different bytes reveal any swap in the order, which the value 1 alone would show only
    // in part.
    EXPECT_EQ(common::Uint32To4ByteSlice(0xa1b2c3d4), (Bytes{0xa1, 0xb2, 0xc3, 0xd4}));

    // Absent and empty are different states here: two absent values are equal, but an absent one
    // never equals an empty one, in either order.
    const std::optional<Bytes> absent;
    const std::optional<Bytes> empty = Bytes{};
    const struct {
        const char* why;
        std::optional<Bytes> a, b;
        bool equal;
    } cases[] = {
        {"both absent", absent, absent, true},
        {"both empty", empty, empty, true},
        {"absent vs empty", absent, empty, false},
        {"empty vs absent", empty, absent, false},
        {"length differs", Bytes{1}, Bytes{1, 2}, false},
        {"byte differs", Bytes{1, 2}, Bytes{1, 3}, false},
        {"same bytes", Bytes{1, 2}, Bytes{1, 2}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(ByteSlicesAreEqual(c.a, c.b), c.equal);
    }
}

}  // namespace
