/*
 * Builds administrator certificates for P-521 and RSA-2048 keys and checks the DER from three
 * sides: OpenSSL's parser through ExpectX509Frame, fixed byte offsets through Slice, and the
 * project's own DecodeCertificate. The EC certificate comes from one call, while the RSA one is a
 * record filled in order: Initialize, name, public key, signature. Offsets into a body start after
 * the 4-byte outer header, so body offset 66 is DER offset 70. The tests share no state but the
 * RSA key, which is generated on first use.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "fixtures.h"
#include "qx40cmds/adminCertECP521.h"
#include "qx40cmds/adminCertRSA2048.h"
#include "qx40cmds/adminCertificate.h"

namespace {

using namespace signing_test;

const std::string kBlank30(30, ' ');

// What an independent X.509 parser sees in an administrator certificate.
void ExpectX509Frame(const sdk::Bytes& der, const std::string& paddedName, const sdk::Bytes& ski,
                     EVP_PKEY* key) {
    const unsigned char* p = der.data();
    const sdk::X509Ptr cert{d2i_X509(nullptr, &p, static_cast<long>(der.size()))};
    ASSERT_TRUE(cert) << "d2i_X509 refused the certificate";
    EXPECT_EQ(p, der.data() + der.size());
    EXPECT_EQ(X509_get_version(cert.get()), 2);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(cert.get())), 0);

    for (const X509_NAME* name :
         {X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())}) {
        ASSERT_EQ(X509_NAME_entry_count(name), 2);
        const auto text = [&](int nid) {
            const int at = X509_NAME_get_index_by_NID(name, nid, -1);
            const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
            EXPECT_EQ(ASN1_STRING_type(s), V_ASN1_PRINTABLESTRING);
            return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                               static_cast<std::size_t>(ASN1_STRING_length(s)));
        };
        EXPECT_EQ(text(NID_organizationalUnitName), "CUX Administration");
        EXPECT_EQ(text(NID_commonName), paddedName);
    }
    const ASN1_TIME* notBefore = X509_get0_notBefore(cert.get());
    const ASN1_TIME* notAfter = X509_get0_notAfter(cert.get());
    // The type matters as well as the text: a UTCTime would hold only two year digits and could
    // not tell 2100 from 2000.
    EXPECT_EQ(ASN1_STRING_type(notBefore), V_ASN1_GENERALIZEDTIME);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(notBefore))),
              "20000101000000Z");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(notAfter))),
              "21001231235959Z");

    EXPECT_EQ(X509_get_ext_count(cert.get()), 1);
    const ASN1_OCTET_STRING* id = X509_get0_subject_key_id(cert.get());
    ASSERT_TRUE(id);
    EXPECT_EQ(
        sdk::Bytes(ASN1_STRING_get0_data(id), ASN1_STRING_get0_data(id) + ASN1_STRING_length(id)),
        ski);
    // EVP_PKEY_eq has negative results for keys it cannot compare, so only an exact 1 counts as
    // equal.
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(cert.get()), key), 1);
}

// Takes the half-open range [from, to): Slice(der, 4, 413) gives 409 bytes. There is no range
// check, so `to` must not exceed b.size().
sdk::Bytes Slice(const sdk::Bytes& b, std::size_t from, std::size_t to) {
    return sdk::Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                      b.begin() + static_cast<std::ptrdiff_t>(to));
}

TEST(CreateAdminCertP521EC, ParsesAsX509AndVerifiesOverTheBody) {
    const sdk::EvpPkeyPtr key = NewP521Key();
    auto der = qx40cmds::CreateAdminCertP521EC(key.get(), "ab");
    ASSERT_TRUE(der) << der.error().text();
    const sdk::Bytes ski = *common::CalculateECKeyHash(key.get());
    ExpectX509Frame(*der, "ab" + std::string(28, ' '), ski, key.get());

    // 30 82 LL LL, the 409-byte body, the algorithm, the BIT STRING.
    ASSERT_GT(der->size(), 4u + 409 + 12 + 3);
    const sdk::Bytes body = Slice(*der, 4, 413);
    EXPECT_EQ(sdk::HexLower(Slice(body, 0, 4)), "30820195");
    EXPECT_EQ(sdk::HexLower(Slice(*der, 413, 425)), "300a06082a8648ce3d040304");
    // A P-521 signature needs more than 127 bytes: the long length form, 03 81 LL.
    ASSERT_EQ(sdk::HexLower(Slice(*der, 425, 427)), "0381");
    // This length counts the unused-bits byte as well as the signature: offset 428 holds that
    // byte, 0, and the DER signature starts at 429.
    const std::size_t bitLen = (*der)[427];
    ASSERT_EQ(der->size(), 428 + bitLen);
    EXPECT_EQ((*der)[428], 0x00);
    const sdk::Bytes signature = Slice(*der, 429, der->size());
    EXPECT_TRUE(VerifyECDSASHA512(key.get(), body, signature));
    sdk::Bytes tampered = body;
    // Body offset 70 is the fifth character of the first name, so the flip turns a blank into '!'
    // and leaves the DER structure intact; the signature alone has to catch it.
    tampered[70] ^= 1;
    EXPECT_FALSE(VerifyECDSASHA512(key.get(), tampered, signature));

    auto cert = qx40cmds::DecodeCertificate(*der);
    ASSERT_TRUE(cert) << cert.error().text();
    EXPECT_EQ(cert->GetAdminName(), "ab" + std::string(28, ' '));
    EXPECT_EQ(cert->GetSKI(), ski);
    EXPECT_TRUE(cert->IsCUXCertificate());
    const sdk::Bytes point = cert->GetPublicKey();
    ASSERT_EQ(point.size(), 133u);
    EXPECT_EQ(point, Slice(body, 229, 362));
    EXPECT_EQ(cert->TheBody.ThePublicKey.Algorithm.ObjID2, *sdk::HexDecode("2b81040023"));
}

TEST(CreateAdminCertP521EC, OnlyNameAndKeyOffsetsDifferBetweenAdministrators) {
    std::vector<sdk::Bytes> bodies;
    for (const std::string& name : {std::string(), std::string(30, 'Z'), std::string("x")}) {
        const sdk::EvpPkeyPtr key = NewP521Key();
        auto der = qx40cmds::CreateAdminCertP521EC(key.get(), name);
        ASSERT_TRUE(der) << der.error().text();
        const sdk::Bytes body = Slice(*der, 4, 413);
        std::string padded = name;
        padded.resize(30, ' ');
        EXPECT_EQ(sdk::AsString(Slice(body, 66, 96)), padded);
        EXPECT_EQ(sdk::AsString(Slice(body, 174, 204)), padded);
        bodies.push_back(body);
    }
    // Bounds here are inclusive, unlike those of Slice: 66 to 95 is Slice(body, 66, 96). The
    // ranges are the issuer name, the subject name, the public point and the 32-byte key
    // identifier that ends the body.
    const auto variable = [](std::size_t i) {
        return (i >= 66 && i <= 95) || (i >= 174 && i <= 203) || (i >= 229 && i <= 361) ||
               (i >= 377 && i <= 408);
    };
    for (std::size_t i = 0; i < 409; ++i) {
        if (variable(i)) continue;
        EXPECT_EQ(bodies[0][i], bodies[1][i]) << "offset " << i;
        EXPECT_EQ(bodies[0][i], bodies[2][i]) << "offset " << i;
    }

    const sdk::EvpPkeyPtr key = NewP521Key();
    auto tooLong = qx40cmds::CreateAdminCertP521EC(key.get(), std::string(31, 'n'));
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error().text(), "Administrator name is too long.");
}

// Names read back from a crypto module are shown; a control sequence in one
// cannot reach the terminal.
TEST(Certificate, AdminNameCannotDriveTheTerminal) {
    const sdk::EvpPkeyPtr key = NewP521Key();
    auto der = qx40cmds::CreateAdminCertP521EC(key.get(), "\x1b[2Jeve");
    ASSERT_TRUE(der) << der.error().text();
    auto cert = qx40cmds::DecodeCertificate(*der);
    ASSERT_TRUE(cert) << cert.error().text();
    // ESC becomes U+FFFD, three bytes in UTF-8. The input is 7 bytes and 23 blanks follow, so the
    // padding counts the original byte and the text returned is 32 bytes long.
    EXPECT_EQ(cert->GetAdminName(), "\xef\xbf\xbd[2Jeve" + std::string(23, ' '));

    // A line feed would add a made-up row to the administrators' table.
    der = qx40cmds::CreateAdminCertP521EC(key.get(), "eve\n2   mallory");
    ASSERT_TRUE(der) << der.error().text();
    cert = qx40cmds::DecodeCertificate(*der);
    ASSERT_TRUE(cert) << cert.error().text();
    // The literal is split after the last escape because a hex escape takes in every hex digit
    // that follows, and the next character is '2'. The input of 15 bytes leaves 15 blanks.
    EXPECT_EQ(cert->GetAdminName(),
              "eve\xef\xbf\xbd"
              "2   mallory" +
                  std::string(15, ' '));
}

TEST(CreateAdminCertP521EC, ShortCoordinateKeepsItsLeadingZero) {
    // Half of all P-521 X values fit in 65 bytes; draw until one does.
    for (int i = 0; i < 64; ++i) {
        const sdk::EvpPkeyPtr key = NewP521Key();
        BIGNUM* raw = nullptr;
        ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, &raw), 1);
        const sdk::BignumPtr x{raw};
        // 521 bits need 66 bytes with a single bit in the top one. A 66-byte X has no leading zero
        // to lose, so such a key proves nothing here.
        if (BN_num_bytes(x.get()) == 66) continue;
        sdk::Bytes minimal(static_cast<std::size_t>(BN_num_bytes(x.get())));
        BN_bn2bin(x.get(), minimal.data());
        auto der = qx40cmds::CreateAdminCertP521EC(key.get(), "short x");
        ASSERT_TRUE(der) << der.error().text();
        const sdk::Bytes body = Slice(*der, 4, 413);
        EXPECT_EQ(body[230], 0x00);
        // X occupies body offsets 230 to 295 and is right-aligned: a 65-byte value sits in 231 to
        // 295 behind one zero. Without that zero Y would move and the point would be malformed.
        EXPECT_EQ(Slice(body, 296 - minimal.size(), 296), minimal);
        return;
    }
    FAIL() << "no short X coordinate drawn";
}

// Gives the modulus as the contents of a DER INTEGER: 257 bytes, the first left at zero. A
// 2048-bit modulus has its top bit set and would read as negative without that byte.
sdk::Bytes ModulusField(EVP_PKEY* key) {
    BIGNUM* raw = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &raw);
    const sdk::BignumPtr n{raw};
    sdk::Bytes field(257);
    BN_bn2binpad(n.get(), field.data() + 1, 256);
    return field;
}

TEST(CertificateRSA2048, ParsesAsX509AndRecoversTheX931Block) {
    EVP_PKEY* key = SharedRSAKey();
    qx40cmds::CertificateRSA2048 record;
    record.Initialize();
    ASSERT_TRUE(record.SetAdminName("rsa admin"));
    ASSERT_TRUE(record.SetPublicKey(ModulusField(key)));
    // The signature comes last: the block recovered below holds the digest of the body, so the
    // name and the key have to be in place by then.
    ASSERT_TRUE(record.SetSignature(key));
    const sdk::Bytes der = record.Encode();

    const sdk::Bytes ski = *common::CalculateRSAKeyHash(key);
    EXPECT_EQ(*qx40cmds::calculateRSAKeyHash(ModulusField(key), 65537), ski);
    ExpectX509Frame(der, "rsa admin" + std::string(21, ' '), ski, key);

    // 4 header bytes, a 546-byte body, 13 bytes of algorithm, 4 of BIT STRING header, 1 for the
    // unused bits and 256 of signature make 824.
    ASSERT_EQ(der.size(), 824u);
    EXPECT_EQ(sdk::HexLower(Slice(der, 0, 8)),
              "30820334"
              "3082021e");
    const sdk::Bytes body = Slice(der, 4, 550);
    EXPECT_EQ(sdk::HexLower(Slice(der, 550, 567)),
              "300b06092a864886f70d01010b"
              "03820101");
    EXPECT_EQ(der[567], 0x00);
    EXPECT_EQ(RecoverRSABlock(key, Slice(der, 568, 824)), ExpectedX931Block(body));

    auto cert = qx40cmds::DecodeCertificate(der);
    ASSERT_TRUE(cert) << cert.error().text();
    EXPECT_EQ(cert->GetAdminName(), "rsa admin" + std::string(21, ' '));
    EXPECT_EQ(cert->GetSKI(), ski);
    EXPECT_TRUE(cert->IsCUXCertificate());
    EXPECT_TRUE(cert->TheBody.ThePublicKey.Algorithm.Null);
    // For RSA the key is itself a DER sequence: 4 bytes of sequence header and 4 of INTEGER header
    // come before the 257 modulus bytes.
    EXPECT_EQ(Slice(cert->GetPublicKey(), 8, 265), ModulusField(key));
}

TEST(CertificateRSA2048, PlaceholdersAndBrokenPreconditions) {
    qx40cmds::CertificateRSA2048 record;
    record.Initialize();
    const sdk::Bytes initial = record.Encode();
    ASSERT_EQ(initial.size(), 824u);
    // Name blanks, modulus and identifier FF, exponent 65537, signature FF.
    EXPECT_EQ(sdk::AsString(Slice(initial, 71, 101)), kBlank30);
    EXPECT_EQ(Slice(initial, 568, 824), sdk::Bytes(256, 0xFF));

    // Both setters run while this array is built, before the loop looks at their results.
    const struct {
        const char* why;
        sdk::Status st;
        const char* error;
    } cases[] = {
        {"31-byte name", record.SetAdminName(std::string(31, 'n')),
         "Administrator name is too long"},
        {"256-byte key", record.SetPublicKey(sdk::Bytes(256, 1)),
         "An RSA public key must be 257 bytes in length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_FALSE(c.st);
        EXPECT_EQ(c.st.error().text(), c.error);
    }
    const sdk::EvpPkeyPtr small{EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024})};
    EXPECT_FALSE(record.SetSignature(small.get()));
    EXPECT_EQ(record.Encode(), initial) << "a refused step changes nothing";

    ASSERT_TRUE(record.SetAdminName(std::string(30, 'q')));
    // The signature is still all FF here and decoding succeeds all the same, so a certificate that
    // decodes has not thereby been verified.
    auto cert = qx40cmds::DecodeCertificate(record.Encode());
    ASSERT_TRUE(cert);
    EXPECT_EQ(cert->GetAdminName(), std::string(30, 'q'));
}

TEST(DecodeCertificate, RefusesDamagedCertificates) {
    const sdk::EvpPkeyPtr key = NewP521Key();
    const sdk::Bytes good = *qx40cmds::CreateAdminCertP521EC(key.get(), "admin");
    for (std::size_t n = 0; n < good.size(); ++n) {
        const sdk::Bytes cut = Slice(good, 0, n);
        ASSERT_FALSE(qx40cmds::DecodeCertificate(cut)) << "cut at " << n;
    }
    sdk::Bytes appended = good;
    appended.push_back(0);
    const sdk::Bytes otherOU = [&] {
        sdk::Bytes b = good;
        // Body offset 37 is the 'C' that opens the issuer's organizational unit. The lengths stay
        // right, so decoding succeeds though the signature no longer fits, and IsCUXCertificate
        // has to notice the changed name.
        b[4 + 37] = 'X';
        return b;
    }();
    EXPECT_FALSE(qx40cmds::DecodeCertificate(appended));
    auto other = qx40cmds::DecodeCertificate(otherOU);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->IsCUXCertificate());
}

}  // namespace
