// The byte forms of signed requests and of the master-key load's building
// blocks, checked without a service: what goes into the block, what into the
// AdminReq around it, and how the importer key's answer is read.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "common/asn1.h"
#include "qx40cmds/adminRecords.h"
#include "qx40cmds/domainAttrCmds.h"
#include "qx40cmds/importWK.h"
#include "qx40cmds/signedCommand.h"
#include "qx40cmds/signerInfo.h"
#include "signing/fixtures.h"
#include "support/testing.h"

namespace {

using sdk::Bytes;
using signing_test::ScriptedTerminal;
using testing_support::TempDir;

Bytes hex(std::string_view h) {
    // Dereferences the result unchecked, so pass valid hex only.
    return *sdk::HexDecode(h);
}

// The answer block of an attribute query as a module with a 16-byte domain
// identifier would send it.
qx40cmds::AdminRspBlk latestBlock(const std::string& counterHex = "0000000000000009") {
    qx40cmds::AdminRspBlk b;
    b.CmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADMQ_DOM_ATTRS);
    // The AdminReq around a block takes just the first four bytes, 00000005. The distinct bytes
    // after them show whether the block itself keeps the identifier whole.
    b.DomainID = hex("00000005a1a2a3a4a5a6a7a8a9aaabac");
    b.ModuleID = hex("3131313131313131deadbeefdeadbeef");
    b.TransactionCounter = hex(counterHex);
    b.ReturnCode = Bytes(4, 0);
    return b;
}

// The SignerInfos of an AdminReq, cut apart at their SEQUENCE boundaries by
// their own length fields (one, 81 or 82 form), not by cux's reader.
std::vector<Bytes> splitSignerInfos(sdk::ByteView all) {
    // Reads tag and length at each offset and copies out header plus content. For 30 82 01 04 the
    // header is 4 bytes and n is 0x104 = 260, so the piece is 264 bytes long.
    std::vector<Bytes> out;
    std::size_t at = 0;
    while (at + 2 <= all.size()) {
        std::size_t header = 2, n = all[at + 1];
        if (n == 0x81 && at + 3 <= all.size()) {
            header = 3, n = all[at + 2];
        } else if (n == 0x82 && at + 4 <= all.size()) {
            header = 4, n = std::size_t{all[at + 2]} << 8 | all[at + 3];
        }
        // A first length byte of 0x80 or more with the header still 2 is a form not handled above,
        // or one cut short. Comparing with all.size() - at cannot underflow, as `at` never passes
        // the end.
        if (all[at] != 0x30 || (n >= 0x80 && header == 2) || header + n > all.size() - at) break;
        out.emplace_back(all.begin() + static_cast<long>(at),
                         all.begin() + static_cast<long>(at + header + n));
        at += header + n;
    }
    // Breaking out early or a single byte left over leaves `at` short of the end. The failure is
    // recorded without stopping the test, so the pieces found so far are still returned and
    // callers check their count.
    if (at != all.size()) ADD_FAILURE() << "the SignerInfos do not split at offset " << at;
    return out;
}

// Counted in the terminal's output to tell how many passwords were asked for.
constexpr const char* kPrompt = "Enter the password for the signature key identified by:";

}  // namespace

TEST(CompleteAdminBlk, CopiesTheIdentifiersWholeAndAdvancesTheCounter) {
    const struct {
        const char* why;
        const char* counter;
        const char* expected;
    } cases[] = {
        {"nine becomes ten", "0000000000000009", "000000000000000a"},
        {"a carry crosses bytes", "00000000000000ff", "0000000000000100"},
        {"all FF wraps in the same width", "ffff", "0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto latest = latestBlock(c.counter);
        const auto block = qx40cmds::CompleteAdminBlk(
            latest, qx40cmds::CommandBlock(qx40cmds::XCP_ADM_DOM_SET_ATTR, hex("0102")));
        EXPECT_EQ(block.CmdID, hex("00000008"));
        EXPECT_EQ(block.DomainID, latest.DomainID);
        EXPECT_EQ(block.ModuleID, latest.ModuleID);
        // The counter is a big-endian number of whatever width the answer had: 00ff becomes 0100,
        // and ffff becomes 0000 rather than growing to three bytes.
        EXPECT_EQ(block.TransactionCounter, hex(c.expected));
        EXPECT_EQ(block.CmdInput, hex("0102"));
    }
}

TEST(SignedAdminReq, WithoutKeysCarriesAnEmptySignerInfoAndTheFirstFourDomainBytes) {
    const auto latest = latestBlock();
    const Bytes encoded = qx40cmds::Encode(qx40cmds::CompleteAdminBlk(
        latest, qx40cmds::CommandBlock(qx40cmds::XCP_ADM_DOM_ZEROIZE, {})));
    // An empty input is still present, as 04 00, at the end of the block.
    ASSERT_GE(encoded.size(), 2u);
    EXPECT_EQ(Bytes(encoded.end() - 2, encoded.end()), hex("0400"));

    // The terminal has no input to offer, since a request without keys must not ask for a
    // password.
    ScriptedTerminal term("");
    auto req = qx40cmds::SignedAdminReq(term.secrets, nullptr, latest, encoded, {});
    ASSERT_TRUE(req) << req.error().text();
    auto decoded = qx40cmds::DecodeAdminReq(*req);
    ASSERT_TRUE(decoded) << decoded.error().text();
    // The request has a command identifier of its own, apart from the one inside the block.
    EXPECT_EQ(decoded->CmdID, hex("00010029"));
    EXPECT_EQ(decoded->DomainID, hex("00000005"));
    EXPECT_EQ(decoded->AdminBlock, encoded);
    EXPECT_TRUE(decoded->SignerInfo.empty());
    // SignerInfo is the last element, so without keys the request still ends in an empty OCTET
    // STRING instead of dropping the field.
    EXPECT_EQ(Bytes(req->end() - 2, req->end()), hex("0400"));
    EXPECT_EQ(term.Count(kPrompt), 0u);
}

TEST(SignedAdminReq, TwoKeysGiveTwoSignerInfosOverTheSameBlock) {
    TempDir dir;
    // Two different keys, so a signature placed under the wrong identifier or in the wrong order
    // fails to verify below.
    const sdk::EvpPkeyPtr first = signing_test::NewP521Key();
    const sdk::EvpPkeyPtr second = signing_test::NewP521Key();
    const std::string a = dir.file("1.sigkey"), b = dir.file("2.sigkey");
    signing_test::WriteKeyFile(a, first.get(), "alice", "password-a", "p521ec");
    signing_test::WriteKeyFile(b, second.get(), "bob", "password-b", "p521ec");
    const auto latest = latestBlock();
    const Bytes encoded = qx40cmds::Encode(qx40cmds::CompleteAdminBlk(
        latest, qx40cmds::CommandBlock(qx40cmds::XCP_ADM_DOM_SET_ATTR, hex("00000001"))));

    // One line per key file, in the order in which the files are passed.
    ScriptedTerminal term("password-a\npassword-b\n");
    auto req = qx40cmds::SignedAdminReq(term.secrets, nullptr, latest, encoded, {a, b});
    ASSERT_TRUE(req) << req.error().text();
    auto decoded = qx40cmds::DecodeAdminReq(*req);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->AdminBlock, encoded);
    const auto infos = splitSignerInfos(decoded->SignerInfo);
    ASSERT_EQ(infos.size(), 2u);
    EVP_PKEY* keys[] = {first.get(), second.get()};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto info = qx40cmds::DecodeSignerInfo(infos[i]);
        ASSERT_TRUE(info) << info.error().text();
        EXPECT_EQ(sdk::HexLower(info->SubjectKeyID), signing_test::SKIHex(keys[i]));
        // The signature covers the encoded block alone, not the AdminReq that carries it. Both
        // signers therefore sign the same bytes, and adding one does not change what the other
        // signed.
        EXPECT_TRUE(signing_test::VerifyECDSASHA512(keys[i], encoded, info->Signature));
    }
    EXPECT_EQ(term.Count(kPrompt), 2u);
}

TEST(SignedAdminReq, ADomainIdentifierShorterThanFourBytesFailsBeforeAnyPrompt) {
    TempDir dir;
    const sdk::EvpPkeyPtr key = signing_test::NewP521Key();
    const std::string file = dir.file("1.sigkey");
    signing_test::WriteKeyFile(file, key.get(), "alice", "password-a", "p521ec");
    // Lengths 0, 1 and 3; the last is one byte below the four that the request takes from the
    // identifier.
    for (const char* domain : {"", "00", "000005"}) {
        SCOPED_TRACE(domain);
        auto latest = latestBlock();
        latest.DomainID = hex(domain);
        ScriptedTerminal term("password-a\n");
        auto req = qx40cmds::SignedAdminReq(term.secrets, nullptr, latest, hex("3000"), {file});
        ASSERT_FALSE(req);
        EXPECT_NE(req.error().text().find("shorter than 4 bytes"), std::string::npos);
        // The right password was waiting in the input, so a count of zero shows that the length is
        // checked before any key file is unlocked.
        EXPECT_EQ(term.Count(kPrompt), 0u);
    }
}

TEST(SetDomainAttributesInput, WritesFourIndexValuePairsWithoutCompliance) {
    qx40cmds::DomainAttributes a;
    a.SignatureThreshold = 2;
    a.RevocationSignatureThreshold = 1;
    a.Permissions = 0;
    a.OperationalMode = 0;
    // Set to a value other than zero so that it would show if it were written; the output below
    // ends after index 4.
    a.StandardsCompliance = 7;
    // Each pair is a four-byte index and a four-byte value, both big-endian, so four pairs make 32
    // bytes. The first, 00000001 00000002, is the signature threshold of 2.
    EXPECT_EQ(sdk::HexLower(qx40cmds::SetDomainAttributesInput(a)),
              "00000001000000020000000200000001000000030000000000000004"
              "00000000");
    // The top bit is set, so the value must be written as unsigned. The lone bit in the other
    // field shows that the two are not swapped.
    a.Permissions = 0x80000001;
    a.OperationalMode = 0x00010000;
    EXPECT_EQ(sdk::HexLower(qx40cmds::SetDomainAttributesInput(a)),
              "00000001000000020000000200000001000000038000000100000004"
              "00010000");
}

TEST(RecipientInfo2048, A256BytePartGivesThe316ByteCarrier) {
    const Bytes ski(32, 0x5a);
    Bytes part(256);
    // Every byte equals its own index, so a shifted or reversed part would not match.
    for (std::size_t i = 0; i < part.size(); ++i) part[i] = static_cast<std::uint8_t>(i);
    qx40cmds::RecipientInfo2048 info;
    info.Initialize(ski, part);
    const Bytes der = info.Encode();
    // A 4-byte header and 312 (0x0138) bytes of content: 3 for the version, 34 for the key
    // identifier, 15 for the algorithm and 260 for the encrypted part.
    ASSERT_EQ(der.size(), 316u);
    // The SEQUENCE header, version 2 as 02 01 02, then 80 20: context tag 0 with the 32 bytes of
    // the identifier.
    Bytes expected = hex("308201380201028020");
    expected.insert(expected.end(), ski.begin(), ski.end());
    // The rsaEncryption algorithm identifier with its NULL parameter.
    const Bytes alg = hex("300d06092a864886f70d0101010500");
    expected.insert(expected.end(), alg.begin(), alg.end());
    // 256 bytes need the two-byte long form, 82 01 00.
    const Bytes octets = hex("04820100");
    expected.insert(expected.end(), octets.begin(), octets.end());
    expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(der, expected);
}

TEST(ImportWKRequest, PutsTheCarrierIntoABlockOfTheGivenIdentifiers) {
    qx40cmds::RecipientInfo2048 info;
    info.Initialize(Bytes(32, 1), Bytes(256, 2));
    auto block = qx40cmds::ImportWKRequest(hex("00000005aa"), hex("3131"), hex("0a"), info);
    ASSERT_TRUE(block) << block.error().text();
    EXPECT_EQ(block->CmdID, hex("0000000c"));
    EXPECT_EQ(block->DomainID, hex("00000005aa"));
    EXPECT_EQ(block->ModuleID, hex("3131"));
    // The counter goes in as given, unlike in CompleteAdminBlk, which adds one. A caller has to
    // pass the value it wants sent.
    EXPECT_EQ(block->TransactionCounter, hex("0a"));
    EXPECT_EQ(block->CmdInput, info.Encode());

    qx40cmds::RecipientInfo2048 shortSKI;
    // One byte less than the 32 used above: the call returns an error instead of a block with a
    // carrier of another size.
    shortSKI.Initialize(Bytes(31, 1), Bytes(256, 2));
    EXPECT_FALSE(qx40cmds::ImportWKRequest(hex("00000005"), {}, {}, shortSKI));

    // This form takes input that is already encoded and places it in the block unchanged, under
    // the same command identifier.
    const auto big =
        qx40cmds::BigImportWKRequest(hex("00000005"), hex("31"), hex("0b"), hex("3000"));
    EXPECT_EQ(big.CmdID, hex("0000000c"));
    EXPECT_EQ(big.TransactionCounter, hex("0b"));
    EXPECT_EQ(big.CmdInput, hex("3000"));
}

TEST(ReadImporterKey2048, ReadsTheKeyAndItsIdentifierAndEncryptsForIt) {
    // The key is shared with other tests and is not freed here.
    EVP_PKEY* rsa = signing_test::SharedRSAKey();
    unsigned char* spki = nullptr;
    // With a null pointer passed in, OpenSSL allocates the buffer. It is copied into `answer` and
    // then released with OPENSSL_free.
    const int n = i2d_PUBKEY(rsa, &spki);
    ASSERT_GT(n, 0);
    const Bytes answer(spki, spki + n);
    OPENSSL_free(spki);

    auto key = qx40cmds::ReadImporterKey2048(answer);
    ASSERT_TRUE(key) << key.error().text();
    EXPECT_EQ(sdk::HexLower(key->SKI), signing_test::SKIHex(rsa));
    // The top bit of a 2048-bit modulus is set, so its DER INTEGER has 257 bytes with a leading
    // 00. That sign byte must not be part of Modulus.
    EXPECT_EQ(key->Modulus.size(), 256u);
    EXPECT_EQ(key->Exponent, hex("010001"));
    // Compared with 1 because EVP_PKEY_eq reports some mismatches and errors as negative numbers,
    // which would pass as true.
    EXPECT_EQ(EVP_PKEY_eq(key->Key.get(), rsa), 1);

    const sdk::SecureBytes part(32, 0x42);
    auto sealed = qx40cmds::EncryptForImporter(*key, part);
    ASSERT_TRUE(sealed) << sealed.error().text();
    ASSERT_EQ(sealed->size(), 256u);
    const sdk::EvpPkeyCtxPtr ctx{EVP_PKEY_CTX_new(rsa, nullptr)};
    Bytes plain(256);
    // In and out: the buffer's room before the call, the plaintext's length after it. Here it
    // shrinks from 256 to 32, hence the resize before comparing.
    std::size_t len = plain.size();
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
    // The padding can be set only after the decrypt init, and it must be the one the part was
    // encrypted with.
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
    ASSERT_EQ(EVP_PKEY_decrypt(ctx.get(), plain.data(), &len, sealed->data(), sealed->size()), 1);
    plain.resize(len);
    EXPECT_EQ(plain, Bytes(part.begin(), part.end()));

    // Every cut of the answer fails cleanly: nothing past the data is read.
    for (std::size_t cut = 0; cut < answer.size(); ++cut) {
        SCOPED_TRACE(cut);
        // The loop stops one byte short of the full answer, which is valid. The cut at 0 also
        // covers empty input.
        EXPECT_FALSE(qx40cmds::ReadImporterKey2048(sdk::ByteView(answer).first(cut)));
    }
}

TEST(ReadImporterKey2048, RefusesMalformedAnswers) {
    // Except in the last row the lengths agree with each other, so the refusal comes from the
    // wrong or absent part itself. In the second row 0x12 is 18: 15 bytes of algorithm and the 3
    // bytes 03 01 00. The last row states its length in five bytes.
    const struct {
        const char* why;
        const char* der;
    } cases[] = {
        {"empty BIT STRING", "3011300d06092a864886f70d01010105000300"},
        {"BIT STRING of the unused-bits byte only", "3012300d06092a864886f70d0101010500030100"},
        {"no BIT STRING", "300f300d06092a864886f70d0101010500"},
        {"algorithm without an identifier", "3008300205000302000000"},
        {"key that is no SEQUENCE", "3015300d06092a864886f70d01010105000304000201ff"},
        {"one INTEGER only", "3017300d06092a864886f70d01010105000306003003020101"},
        {"length beyond four bytes", "3085000000000030"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(qx40cmds::ReadImporterKey2048(hex(c.der)));
    }
}

// Inside the answer every element holds exactly its parts; after it, as after
// every record, the bytes are not looked at.
TEST(ReadImporterKey2048, RefusesTrailingDataInsideButNotAfterTheAnswer) {
    EVP_PKEY* rsa = signing_test::SharedRSAKey();
    unsigned char* der = nullptr;
    // Writes just the SEQUENCE of modulus and exponent, without an algorithm. That is what the BIT
    // STRING of an answer holds.
    const int n = i2d_PublicKey(rsa, &der);
    ASSERT_GT(n, 0);
    const Bytes rsaKey(der, der + n);
    OPENSSL_free(der);
    const std::string algorithm = "300d06092a864886f70d0101010500";
    // `after` lands inside the outer SEQUENCE and counts in its length, whereas concat() adds
    // bytes behind a finished element whose length does not cover them.
    const auto answer = [](const std::string& alg, const Bytes& key, const std::string& after) {
        return common::Asn1FormSequence({hex(alg), common::Asn1FormBitString(key), hex(after)});
    };
    const auto concat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    auto plain = qx40cmds::ReadImporterKey2048(answer(algorithm, rsaKey, ""));
    ASSERT_TRUE(plain) << plain.error().text();
    auto followed =
        qx40cmds::ReadImporterKey2048(concat(answer(algorithm, rsaKey, ""), hex("00ff")));
    ASSERT_TRUE(followed) << followed.error().text();
    // The bytes behind the answer must not find their way into the key identifier either.
    EXPECT_EQ(followed->SKI, plain->SKI);

    // The RSA key with a third INTEGER after the exponent.
    sdk::DerReader keyReader{rsaKey, common::Asn1Error};
    auto modAndExp = keyReader.element(sdk::ASN1_SEQUENCE_TAG, "SEQUENCE");
    ASSERT_TRUE(modAndExp);
    // Rebuilds the SEQUENCE around the two old INTEGERs and a new 02 01 01, so its length is
    // correct and the extra element is the one defect.
    const Bytes threeIntegers = common::Asn1FormSequence(
        {Bytes(modAndExp->content.begin(), modAndExp->content.end()), hex("020101")});

    const std::string malformed = "The importer key in the crypto module's answer is malformed: ";
    // The full texts are compared because they name the level that refused: the outer SEQUENCE,
    // the algorithm, the key or the BIT STRING. A refusal at another level would fail the test.
    const struct {
        const char* why;
        Bytes in;
        std::string error;
    } cases[] = {
        {"an element after the BIT STRING", answer(algorithm, rsaKey, "0500"),
         malformed + "the SEQUENCE holds data after its last element."},
        {"a second algorithm parameter", answer("300f06092a864886f70d01010105000500", rsaKey, ""),
         malformed + "the algorithm SEQUENCE holds data after its last element."},
        {"a third INTEGER in the key", answer(algorithm, threeIntegers, ""),
         malformed + "ASN.1 SEQUENCE holds data after its last element"},
        {"bytes after the key in the BIT STRING", answer(algorithm, concat(rsaKey, hex("00")), ""),
         malformed + "ASN.1 BIT STRING holds data after its last element"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto key = qx40cmds::ReadImporterKey2048(c.in);
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error().text(), c.error);
    }
}

TEST(EncryptForImporter, AKeyTooSmallForAKeyPartFailsCleanly) {
    // PKCS#1 v1.5 padding takes at least 11 bytes, so a 32-byte part needs a modulus of 43 bytes
    // or more, and these have one. The value 0xff is encoded as 02 02 00 ff because a leading 00
    // keeps it positive.
    const struct {
        const char* why;
        const char* der;
    } cases[] = {
        {"modulus 0",
         "301a300d06092a864886f70d010101050003090030060201000201"
         "03"},
        {"modulus 0xff",
         "301b300d06092a864886f70d0101010500030a003007020200ff0201"
         "03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Refused when read or when used, but never a key part sealed under it.
        auto key = qx40cmds::ReadImporterKey2048(hex(c.der));
        // The && keeps the key from being dereferenced when reading it has already failed.
        const bool sealed =
            key && qx40cmds::EncryptForImporter(*key, sdk::SecureBytes(32, 0x42)).ok();
        EXPECT_FALSE(sealed);
    }
}
