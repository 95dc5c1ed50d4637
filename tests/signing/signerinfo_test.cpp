/*
 * Builds SignerInfos and reads them back, comparing them with bytes put together here by hand. The
 * creating tests sign through key files and a scripted terminal, then cut the result apart by its
 * own length fields. The reading tests start from one well-formed sample and change a single
 * element at a time, and they compare the exact error text, which shows that the intended check
 * refused it. The strict reader expects an (r, s) signature, while the reader of a whole list also
 * takes RSA signatures as plain bytes; similar samples go to both.
 */
#include "qx40cmds/signerInfo.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace {

using namespace signing_test;
using testing_support::TempDir;

// A SEQUENCE with two one-byte OCTET STRINGs, six bytes of content. The tests below sign it as it
// stands.
const sdk::Bytes kData = {0x30, 0x06, 0x04, 0x01, 0x01, 0x04, 0x01, 0x02};

sdk::Bytes Concat(std::initializer_list<sdk::Bytes> parts) {
    sdk::Bytes out;
    for (const sdk::Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

sdk::Bytes Hex(const std::string& hex) {
    // The text must be valid hexadecimal with an even number of digits: the decoded value is taken
    // without looking for an error.
    return *sdk::HexDecode(hex);
}

// One DER element, written here rather than by cux's encoders: a length under
// 128 in one byte, else 81 or 82 and the length.
sdk::Bytes Der(std::uint8_t tag, const sdk::Bytes& content) {
    sdk::Bytes out{tag};
    const std::size_t n = content.size();
    // Examples: 78 bytes get the length 4E, 200 get 81 C8, 327 get 82 01 47. Two length bytes are
    // the most written here, so the content must stay below 65536 bytes.
    if (n >= 256) {
        out.insert(out.end(),
                   {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    } else if (n >= 128) {
        out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
    } else {
        out.push_back(static_cast<std::uint8_t>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// The first element of `in`, whole, by its own length field (one of Der's forms).
sdk::Bytes FirstElement(const sdk::Bytes& in) {
    // Starts from the short form, where the tag and the length take two bytes and the second byte
    // is the length itself. The longer forms replace both values.
    std::size_t header = 2, n = in.at(1);
    if (n == 0x81) {
        header = 3, n = in.at(2);
    } else if (n == 0x82) {
        // The high byte comes first: 82 01 47 gives 1 * 256 + 71 = 327, so the whole element takes
        // 4 + 327 = 331 bytes.
        header = 4, n = std::size_t{in.at(2)} << 8 | in.at(3);
    }
    return sdk::Bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(header + n));
}

// The content of a SEQUENCE whose length field has one of Der's forms.
sdk::Bytes ContentOf(const sdk::Bytes& element) {
    const std::size_t header = element.at(1) == 0x82 ? 4 : element.at(1) == 0x81 ? 3 : 2;
    return sdk::Bytes(element.begin() + static_cast<std::ptrdiff_t>(header), element.end());
}

TEST(CreateSignerInfo, ECThenRSAAreConcatenatedWithoutAWrapper) {
    TempDir dir;
    const sdk::EvpPkeyPtr ec = NewP521Key();
    WriteKeyFile(dir.file("1.sigkey"), ec.get(), "ec admin", "ec-password", "p521ec");
    WriteKeyFile(dir.file("2.sigkey"), SharedRSAKey(), "rsa admin", "rsa-password", "");
    ScriptedTerminal term("ec-password\nrsa-password\n");

    // The order of this list sets the order of the SignerInfos in the result and of the password
    // prompts, so the scripted answers above follow it.
    auto both = qx40cmds::CreateSignerInfo(term.secrets, nullptr, kData,
                                           {dir.file("1.sigkey"), dir.file("2.sigkey")});
    ASSERT_TRUE(both) << both.error().text();
    const sdk::Bytes ecInfo = FirstElement(*both);
    // An ECDSA signature in DER varies in length, so the place where the second SignerInfo starts
    // can only be found from the first one's length field.
    const sdk::Bytes rsaInfo(both->begin() + static_cast<std::ptrdiff_t>(ecInfo.size()),
                             both->end());
    // The rest is one element exactly: nothing encloses the two, nothing stands between them and
    // nothing follows.
    EXPECT_EQ(FirstElement(rsaInfo), rsaInfo);

    // The EC one as a module would read it.
    auto si = qx40cmds::DecodeSignerInfo(ecInfo);
    ASSERT_TRUE(si) << si.error().text();
    EXPECT_EQ(si->Version, 3);
    EXPECT_EQ(sdk::HexLower(si->SubjectKeyID), SKIHex(ec.get()));
    // The algorithm identifiers come back with their own tag and length but without the parameters
    // 05 00 that follow them in the encoding, as the prefix below shows.
    EXPECT_EQ(si->DigestAlgorithmID, Hex("06096086480165030402"
                                         "03"));
    EXPECT_EQ(si->SignatureAlgorithmID, Hex("06082a8648ce3d040304"));
    EXPECT_TRUE(VerifyECDSASHA512(ec.get(), kData, si->Signature));
    // Version 02 01 03, then the key identifier under tag 80 with its 32 bytes (20), then the two
    // algorithm SEQUENCEs. Everything after this depends on the random signature and is checked by
    // verifying it.
    const std::string ecPrefix = "0201038020" + SKIHex(ec.get()) +
                                 "300d06096086480165030402030500"
                                 "300c06082a8648ce3d0403040500";
    EXPECT_EQ(sdk::HexLower(ContentOf(ecInfo)).substr(0, ecPrefix.size()), ecPrefix);

    // The RSA one: fixed elements, then the 256-byte signature.
    const sdk::Bytes rsaContent = ContentOf(rsaInfo);
    // Ends with the header of the signature, 04 82 01 00: an OCTET STRING of 0100, which is 256,
    // bytes. Since an RSA signature has a fixed length, the whole content has a known size.
    const sdk::Bytes expectedHead = Hex("0201038020" + SKIHex(SharedRSAKey()) +
                                        "300d06096086480165030402010500"
                                        "300d06092a864886f70d0101010500"
                                        "04820100");
    ASSERT_EQ(rsaContent.size(), expectedHead.size() + 256);
    EXPECT_EQ(sdk::Bytes(rsaContent.begin(), rsaContent.begin() + expectedHead.size()),
              expectedHead);
    const sdk::Bytes sig(rsaContent.end() - 256, rsaContent.end());
    EXPECT_EQ(RecoverRSABlock(SharedRSAKey(), sig), ExpectedX931Block(kData));

    // Read back as the journal's checks read a signed request: both kinds, whole.
    auto read = qx40cmds::ReadAdminSignerInfos(*both);
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].Encoded, ecInfo);
    EXPECT_EQ((*read)[0].Signature, si->Signature);
    EXPECT_EQ((*read)[1].Encoded, rsaInfo);
    EXPECT_EQ(sdk::HexLower((*read)[1].SubjectKeyID), SKIHex(SharedRSAKey()));
    EXPECT_EQ((*read)[1].SignatureAlgorithmID, Hex("06092a864886f70d010101"));
    EXPECT_EQ((*read)[1].Signature, sig);
    // The RSA signature is not an (r, s) pair, so it stays in Signature alone and r is left empty.
    EXPECT_TRUE((*read)[1].SignatureR.empty());

    // No files is not an error: the result is empty, and the terminal, whose answers are used up
    // by now, is not needed.
    auto none = qx40cmds::CreateSignerInfo(term.secrets, nullptr, kData, {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(CreateSignerInfo, UpperCaseKeyTypeIsSignedAsRSAAndFails) {
    TempDir dir;
    const sdk::EvpPkeyPtr ec = NewP521Key();
    // The same EC key goes into both files; only the case of the key type differs. The comparison
    // is exact, so "P521EC" falls through to RSA, which then refuses the key.
    WriteKeyFile(dir.file("1.sigkey"), ec.get(), "admin", "password-1", "P521EC");
    WriteKeyFile(dir.file("2.sigkey"), ec.get(), "admin", "password-2", "p521ec");
    ScriptedTerminal term("password-2\npassword-1\n");

    // A failing key anywhere in the list leaves no partial result.
    auto out = qx40cmds::CreateSignerInfo(term.secrets, nullptr, kData,
                                          {dir.file("2.sigkey"), dir.file("1.sigkey")});
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().text().find("not a valid RSA private key"), std::string::npos)
        << out.error().text();
}

// A well-formed module SignerInfo, built by hand.
sdk::Bytes Sample(const std::string& version = "020103",
                  const std::string& ski = "8020" + std::string(64, 'a'),
                  const std::string& digest = "300d06096086480165030402030500") {
    // r is 00 FF 01, with a leading zero that keeps it positive, and s is 02: 5 + 3 = 8 bytes of
    // content. The zero lets a test see whether the reader keeps the integer's bytes as they are.
    const sdk::Bytes rs =
        Hex("3008"
            "020300ff01"
            "020102");
    // The default sample has 3 + 34 + 15 + 14 + 12 = 78 bytes of content and 80 in all, so its
    // outer length is a single byte, which the truncation test relies on.
    return Der(0x30, Concat({Hex(version), Hex(ski), Hex(digest),
                             Hex("300c06082a8648ce3d0403040500"), Der(0x04, rs)}));
}

TEST(DecodeSignerInfo, ReadsAWellFormedSignerInfo) {
    auto si = qx40cmds::DecodeSignerInfo(Sample("020101"));
    ASSERT_TRUE(si) << si.error().text();
    EXPECT_EQ(si->Version, 1);
    EXPECT_EQ(si->SubjectKeyID, sdk::Bytes(32, 0xAA));
    EXPECT_EQ(si->DigestAlgorithmID, Hex("0609608648016503040203"));
    EXPECT_EQ(si->SignatureAlgorithmID, Hex("06082a8648ce3d040304"));
    EXPECT_EQ(si->Signature, Hex("3008020300ff01020102"));
    // The leading zero of r is kept: callers get the content of the INTEGER, not a trimmed number.
    EXPECT_EQ(si->SignatureR, Hex("00ff01"));
    EXPECT_EQ(si->SignatureS, Hex("02"));
}

TEST(DecodeSignerInfo, RefusesMalformedInput) {
    // The outer length still says 78 while 79 bytes follow it, so this is refused at the outer
    // SEQUENCE, before anything inside is read.
    sdk::Bytes appended = Sample();
    appended.push_back(0x00);
    sdk::Bytes notSequence = Sample();
    notSequence[0] = 0x31;
    // Well formed up to the signature, whose 256 bytes begin with 5A and not with the SEQUENCE tag
    // of an (r, s) pair.
    const sdk::Bytes rsaStyle =
        Der(0x30,
            Concat({Hex("0201038020" + std::string(64, 'a')), Hex("300d06096086480165030402010500"),
                    Hex("300d06092a864886f70d0101010500"), Der(0x04, sdk::Bytes(256, 0x5A))}));
    const struct {
        const char* why;
        sdk::Bytes in;
        std::string error;
    } cases[] = {
        {"empty", {}, "Invalid SignerInfo, missing SEQUENCE tag"},
        {"other outer tag", notSequence, "Invalid SignerInfo, missing SEQUENCE tag"},
        {"one byte appended", appended, "Invalid SignerInfo, invalid SEQUENCE length"},
        {"indefinite length", Hex("3080020103"), "Invalid length of ASN.1 length field"},
        {"nothing inside", Hex("3000"), "Invalid SignerInfo, missing INTEGER tag"},
        {"version not an INTEGER", Sample("040103"), "Invalid SignerInfo, missing INTEGER tag"},
        {"two-byte version", Sample("02020003"), "Invalid SignerInfo, unexpected Version length"},
        {"SKI under another tag", Sample("020103", "0420" + std::string(64, 'a')),
         "Invalid SignerInfo, missing CONTEXT_SPECIFIC tag"},
        {"20-byte SKI", Sample("020103", "8014" + std::string(40, 'a')),
         "Invalid SignerInfo, unexpected SubjectKeyID length"},
        {"digest starting with NULL", Sample("020103", "8020" + std::string(64, 'a'), "30020500"),
         "Expected OID tag not found"},
        {"empty digest SEQUENCE", Sample("020103", "8020" + std::string(64, 'a'), "3000"),
         "Expected OID tag not found"},
        {"digest not a SEQUENCE", Sample("020103", "8020" + std::string(64, 'a'), "0500"),
         "Expected SEQUENCE tag not found"},
        {"signature not (r, s)", rsaStyle, "Expected SEQUENCE tag not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto si = qx40cmds::DecodeSignerInfo(c.in);
        ASSERT_FALSE(si);
        EXPECT_EQ(si.error().text(), c.error);
    }
}

// What a SEQUENCE, or the OCTET STRING around the signature, holds is exactly
// what the format says: bytes left inside any of them are refused.
TEST(DecodeSignerInfo, RefusesTrailingDataInsideItsElements) {
    const sdk::Bytes rs = Hex("3008020300ff01020102");
    const std::string digest = "300d06096086480165030402030500";
    // Der counts `after` into the outer length, so the extra bytes are properly inside the
    // SEQUENCE. The check of the outer length passes, and the refusal must come from noticing what
    // is left over after the last expected element.
    const auto build = [](const std::string& digestAlgorithm, const sdk::Bytes& signature,
                          const std::string& after) {
        return Der(0x30,
                   Concat({Hex("0201038020" + std::string(64, 'a')), Hex(digestAlgorithm),
                           Hex("300c06082a8648ce3d0403040500"), Der(0x04, signature), Hex(after)}));
    };
    // The builder with nothing added must be accepted; otherwise the refusals below could be due
    // to the builder itself.
    auto plain = qx40cmds::DecodeSignerInfo(build(digest, rs, ""));
    ASSERT_TRUE(plain) << plain.error().text();
    // The parameters are optional; they are not judged, only read.
    auto noParameters = qx40cmds::DecodeSignerInfo(build("300b0609608648016503040203", rs, ""));
    ASSERT_TRUE(noParameters) << noParameters.error().text();
    EXPECT_EQ(noParameters->DigestAlgorithmID, plain->DigestAlgorithmID);

    const std::string inSequence = "Invalid SignerInfo, trailing data inside its SEQUENCE";
    // Inner lengths are adjusted to match, for example 0F for 11 bytes of identifier and two
    // parameters of 2. In the overrunning case the parameter 05 01 claims one byte, but its
    // SEQUENCE has already ended.
    const struct {
        const char* why;
        sdk::Bytes in;
        std::string error;
    } cases[] = {
        {"an element after the signature", build(digest, rs, "0500"), inSequence},
        {"one byte after the signature", build(digest, rs, "00"), inSequence},
        {"a second parameter", build("300f060960864801650304020305000500", rs, ""), inSequence},
        {"a parameter that runs past its SEQUENCE", build("300d06096086480165030402030501", rs, ""),
         "ASN.1 element reaches beyond the end of the data"},
        {"a third INTEGER beside r and s", build(digest, Hex("300b020300ff01020102020103"), ""),
         inSequence},
        {"bytes after the (r, s) SEQUENCE", build(digest, Concat({rs, Hex("0000")}), ""),
         "Invalid SignerInfo, trailing data inside its OCTET STRING"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto si = qx40cmds::DecodeSignerInfo(c.in);
        ASSERT_FALSE(si);
        EXPECT_EQ(si.error().text(), c.error);
    }
}

// The administrators' SignerInfos are read with the module's rules, the
// signature kept as it is; a failure names the SignerInfo.
TEST(ReadAdminSignerInfos, ReadsEachInTurnWithTheModulesRules) {
    // The strict reader refuses a SignerInfo of this shape; here it has to pass. Its 327 bytes of
    // content also need the long length form, so finding the end of an element is tested with both
    // forms.
    const sdk::Bytes rsaStyle =
        Der(0x30,
            Concat({Hex("0201038020" + std::string(64, 'b')), Hex("300d06096086480165030402010500"),
                    Hex("300d06092a864886f70d0101010500"), Der(0x04, sdk::Bytes(256, 0x5A))}));
    const sdk::Bytes ec = Sample();
    auto two = qx40cmds::ReadAdminSignerInfos(Concat({ec, rsaStyle}));
    ASSERT_TRUE(two) << two.error().text();
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].Encoded, ec);
    EXPECT_EQ((*two)[0].Signature, Hex("3008020300ff01020102"));
    EXPECT_EQ((*two)[1].Encoded, rsaStyle);
    EXPECT_EQ((*two)[1].SubjectKeyID, sdk::Bytes(32, 0xBB));
    EXPECT_EQ((*two)[1].Signature, sdk::Bytes(256, 0x5A));
    auto none = qx40cmds::ReadAdminSignerInfos({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    const std::string prefix = "A SignerInfo cannot be read: ";
    // The second SignerInfo keeps its length of 327 but only 326 bytes are there. One unreadable
    // entry fails the whole call, although the first was complete.
    sdk::Bytes cutShort = Concat({ec, rsaStyle});
    cutShort.pop_back();
    const struct {
        const char* why;
        sdk::Bytes in;
        std::string error;
    } cases[] = {
        {"a stray byte after the last", Concat({ec, Hex("00")}),
         prefix + "Invalid SignerInfo, missing SEQUENCE tag"},
        {"the second cut short", cutShort, prefix + "Invalid SignerInfo, invalid SEQUENCE length"},
        {"a two-byte version", Sample("02020003"),
         prefix + "Invalid SignerInfo, unexpected Version length"},
        {"a 20-byte SKI", Sample("020103", "8014" + std::string(40, 'a')),
         prefix + "Invalid SignerInfo, unexpected SubjectKeyID length"},
        {"an element after the signature", Der(0x30, Concat({ContentOf(Sample()), Hex("0500")})),
         prefix + "Invalid SignerInfo, trailing data inside its SEQUENCE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto got = qx40cmds::ReadAdminSignerInfos(c.in);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), c.error);
    }
}

TEST(DecodeSignerInfo, EveryTruncationFailsWithoutReadingPastTheEnd) {
    const sdk::Bytes whole = Sample();
    // Runs from the empty input to the sample without its last byte, 0 to 79 bytes.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        const sdk::Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(qx40cmds::DecodeSignerInfo(cut));
        // The outer length kept, the content cut: the inner elements must not overrun.
        sdk::Bytes relabelled = cut;
        if (n > 2) {
            // Makes the outer length fit the cut, for example 8 for n = 10, so that the first
            // check passes and the elements inside have to notice the end. It starts above 2
            // because shorter cuts hold no content, and it fits one byte because n stays below 80.
            relabelled[1] = static_cast<std::uint8_t>(n - 2);
            EXPECT_FALSE(qx40cmds::DecodeSignerInfo(relabelled));
        }
    }
}

}  // namespace
