// cryptounit-admins, cryptounit-admin-add and cryptounit-admin-rm as whole
// processes against a running cux-sim.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/envelope.h"
#include "common/fingerprints.h"
#include "common/keyfiles.h"
#include "sdk/bytes.h"
#include "sdk/ossl.h"
#include "support/simunits.h"

namespace {

using testing_support::Occurrences;
using testing_support::RunStaged;
using testing_support::SimUnits;
using testing_support::StagedRun;
using Strings = std::vector<std::string>;

// The whole error output of a failed command: heading, text and an empty line, as
// TerminalUI::Failed writes it when no colour is added.
std::string failure(const std::string& text) {
    return "FAILED\n" + text + "\n\n";
}

const std::string kSigningPrompt = "Enter the password for the signature key identified by:";
const std::string kAddPassword = "Enter the password for the administrator signature key file:";
const std::string kAdded = "The crypto unit administrator was added to the selected crypto units.";
const std::string kRemoved =
    "The crypto unit administrator(s) have been removed from the selected crypto unit(s).";
// Table lines are compared in the form ShownLines gives them, with the cells joined by " | ".
const std::string kListHeader = "CRYPTO UNIT NUM | ADMIN NAME | SUBJECT KEY IDENTIFIER";
const std::string kNumberedHeader =
    "ADMIN NUM | CRYPTO UNIT NUM | ADMIN NAME | SUBJECT KEY IDENTIFIER";

// Two service instances listed "inst-b" first, then "inst-a": CRYPTO UNIT NUM 1
// and 2 are in inst-b (one module), 3 in inst-a (another module).
class Admins : public SimUnits {
  protected:
    void SetUp() override {
        // The "module" values are positions in the "modules" list, so 0 is SIMB0001 and 1 is
        // SIMA0001. Unit numbers follow the order of the instances here, while the listing sorts
        // the instances; with inst-b first the two orders differ, and a test can tell them apart.
        const json topology = {
            {"modules", {{{"serial", "SIMB0001"}}, {{"serial", "SIMA0001"}}}},
            {"resource_groups",
             {{{"name", "default"},
               {"instances",
                {{{"id", "inst-b"}, {"units", {{{"module", 0}}, {{"module", 0}}}}},
                 {{"id", "inst-a"}, {"units", {{{"module", 1}}}}}}}}}}};
        testing_support::WriteFile(tmp.file("topology.json"), topology.dump());
        StartWorld({"--topology", tmp.file("topology.json")});
    }

    // The "ski" of a key file.
    std::string skiOf(const std::string& keyFile) {
        return json::parse(testing_support::ReadFile(files() + "/" + keyFile))["ski"];
    }
    // The SKIs installed in a unit, in the module's order.
    std::vector<std::string> installed(int unitNum) {
        // Unit numbers start at 1 and Domains() at 0, so unit 3 is found at index 2.
        sim::World w = World();
        std::vector<std::string> out;
        for (const auto& a : UnitState(w, Domains().at(unitNum - 1)).administrators) {
            out.push_back(sdk::HexLower(a.ski));
        }
        return out;
    }
    // "cryptounit-admin-add" with the KEYNUM; the key's password and then one per
    // signing key (all keys share kPassword).
    testing_support::ProcessResult add(int keynum, int signers) {
        // The answers go in the order of the prompts: add(3, 2) feeds "3", the password of the key
        // being added, and the password twice more for two signing keys.
        std::string input = std::to_string(keynum) + "\n" + kPassword + "\n";
        for (int i = 0; i < signers; ++i) input += std::string(kPassword) + "\n";
        return cux({"cryptounit-admin-add"}, input);
    }
    // Kinds of the requests since the last look that change something.
    std::vector<json> commands() {
        std::vector<json> out;
        // Taking the requests also uses them up, the queries that are filtered out included. Tests
        // therefore call this or NewRequests just to drop what their preparation sent.
        for (const json& r : NewRequests()) {
            // Searching backwards from position 0 can match only at the very start, so this tests
            // for a prefix. A request without a kind counts as "" and is left out.
            if (r.value("kind", "").rfind("command:", 0) == 0) out.push_back(r);
        }
        return out;
    }
    // Requests carry the same hsm_id, which is how a test tells the unit that a command went to.
    std::string hsmOf(int unitNum) { return Domains().at(unitNum - 1)["hsm_id"]; }
};

// The cases share one world and build on each other: alice, added at threshold 0, signs for bob at
// 1, and both sign for carol at 2. In another order a signer would not yet be an administrator of
// the units.
TEST_F(Admins, InstallsInImprintModeUnsignedAndAsksOnePasswordPerKeyAndRun) {
    ListAndSelect("1 2 3");
    const std::string alice = NewSigKey("alice");
    const std::string bob = NewSigKey("bob");
    const std::string carol = NewSigKey("carol");
    // Drops what selecting units and making keys has sent, so that the first case counts its own
    // commands alone.
    NewRequests();

    const struct {
        const char* why;
        int keynum;
        std::uint32_t threshold;
        std::vector<std::string> selected;
        std::size_t signatures;
    } cases[] = {
        {"imprint mode: no signature and no signing key needed", 1, 0, {}, 0},
        {"threshold 1: alice signs", 2, 1, {alice}, 1},
        {"threshold 2: alice and bob sign", 3, 2, {alice, bob}, 2},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // At 0 the units are left in imprint mode. Otherwise the signature threshold and the
        // revocation threshold of all three units are set to the case's value.
        if (c.threshold > 0) SetThresholds({1, 2, 3}, c.threshold, c.threshold);
        SelectKeys(c.selected);
        auto r = add(c.keynum, static_cast<int>(c.signatures));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(Occurrences(r.out, kAddPassword), 1u) << r.out;
        // Three units signed, but each signing key's password is asked once.
        EXPECT_EQ(Occurrences(r.out, kSigningPrompt), c.signatures) << r.out;
        for (const std::string& key : c.selected) {
            const std::string name =
                json::parse(testing_support::ReadFile(files() + "/" + key))["name"];
            // The prompt shows the name from the key file and the first 30 digits of its SKI.
            // Looking for each key's own text, once, rules out that one key was asked for twice in
            // place of the other.
            EXPECT_EQ(Occurrences(r.out, kSigningPrompt + "\n" + name + " (" +
                                             skiOf(key).substr(0, 30) + "...)\n"),
                      1u)
                << r.out;
        }
        EXPECT_EQ(ShownLines(r.out).at(ShownLines(r.out).size() - 2), "OK");
        EXPECT_EQ(ShownLines(r.out).back(), kAdded);

        const auto sent = commands();
        // One command per selected unit, sent in the order of the unit numbers, so that index i
        // belongs to unit i + 1.
        ASSERT_EQ(sent.size(), 3u);
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i]["kind"], "command:admin-add");
            EXPECT_EQ(sent[i]["hsm_id"], hsmOf(static_cast<int>(i) + 1));
            EXPECT_EQ(sent[i]["return_code"], 0);
            EXPECT_EQ(sent[i]["signatures"], c.signatures);
        }
        // KEYNUM counts from 1, so case 2 adds bob, at index 1. The list grows from case to case:
        // after the third, each unit must hold alice, bob and carol in that order.
        expected.push_back(skiOf(std::vector<std::string>{alice, bob, carol}[c.keynum - 1]));
        for (int unit : {1, 2, 3}) EXPECT_EQ(installed(unit), expected) << unit;
    }
}

// The module answers an add for a key that it already holds with return code 256. The command
// turns that into a warning instead of a failure, and its closing text depends on whether some
// unit still took the key.
TEST_F(Admins, AlreadyInstalledOnTheOnlyUnitOrOnTwoOfThree) {
    ListAndSelect("3");
    const std::string alice = NewSigKey("alice");
    ASSERT_EQ(ShownLines(add(1, 0).out).back(), kAdded);
    // Uses up the command of the first add, so that the count below sees only the repeated one.
    commands();

    // The only selected unit has it: nothing changes.
    auto r = add(1, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ShownLines(r.out).back(), "No action taken.");
    EXPECT_EQ(
        ShownLines(r.out).at(ShownLines(r.out).size() - 2),
        "WARNING: A crypto unit administrator already exists with the selected signature key.");
    // No unit took the key, so OK must be missing even though the error output is empty too.
    EXPECT_EQ(Occurrences(r.out, "OK\n"), 0u) << r.out;
    auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["return_code"], 256);
    EXPECT_EQ(installed(3), Strings{skiOf(alice)});

    // Units 1 and 3 have it, unit 2 gets it.
    InstallAdmins({1}, {{alice, "alice"}});
    // Only unit 3 was selected so far. With 1 and 2 added the next run covers all three units, of
    // which unit 2 alone lacks alice.
    auto add2 = cux({"cryptounit-add"}, "1 2\n");
    ASSERT_NE(add2.out.find("OK"), std::string::npos) << add2.out << add2.err;
    commands();
    r = add(1, 0);
    EXPECT_EQ(r.err, "");
    const Strings lines = ShownLines(r.out);
    // Stops a shorter output here, since end() - 2 would then point before the first line.
    ASSERT_GE(lines.size(), 2u) << r.out;
    EXPECT_EQ(Strings(lines.end() - 2, lines.end()),
              (Strings{"WARNING: A crypto unit administrator with the selected signature key "
                       "already existed on one or more selected crypto units.",
                       "The crypto unit administrator was added to any crypto units where it did "
                       "not exist."}));
    sent = commands();
    ASSERT_EQ(sent.size(), 3u);
    // The 256 from unit 1 must not end the run: unit 2 still gets its command and answers 0, then
    // unit 3 answers 256.
    EXPECT_EQ(sent[0]["return_code"], 256);
    EXPECT_EQ(sent[1]["return_code"], 0);
    EXPECT_EQ(sent[1]["hsm_id"], hsmOf(2));
    EXPECT_EQ(sent[2]["return_code"], 256);
    for (int unit : {1, 2, 3}) EXPECT_EQ(installed(unit), Strings{skiOf(alice)}) << unit;
}

// A 2048-bit RSA key file as the workstation keeps it: a PKCS #1 structure in a
// "PRIVATE KEY" PEM block, sealed under the password, without "keyType".
std::string rsaKeyFile(const std::string& name, const std::string& password, EVP_PKEY* key) {
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_PrivateKey allocates the buffer itself, and this function has to
    // free it.
    const int len = i2d_PrivateKey(key, &der);
    EXPECT_GT(len, 0);
    std::unique_ptr<BIO, sdk::FreeWith<&BIO_free>> bio{BIO_new(BIO_s_mem())};
    // PEM_write_bio wraps the bytes as they are, which puts the PKCS #1 structure under this
    // label. PEM_write_bio_PrivateKey would write a PKCS #8 structure instead.
    EXPECT_GT(PEM_write_bio(bio.get(), "PRIVATE KEY", "", der, len), 0);
    // The buffer holds the private key in the clear, so it is wiped as it is freed.
    OPENSSL_clear_free(der, static_cast<std::size_t>(len));
    char* pemData = nullptr;
    // pemData points into the memory of the BIO, so the text is copied while `bio` still exists.
    const long pemLen = BIO_get_mem_data(bio.get(), &pemData);
    const sdk::SecureBytes pem(pemData, pemData + pemLen);

    // The salt is passed as hex digits. The file keeps the salt that comes back with the derived
    // key, because a reader needs it along with the password to derive that key again.
    auto derived = common::Derive_aes_key(sdk::Secret::FromView(password),
                                          sdk::HexLower(common::NewSalt().value()));
    EXPECT_TRUE(derived);
    auto sealed = common::Encrypt(pem, derived->key);
    EXPECT_TRUE(sealed);
    // Calculated from the key itself, so the file passes the comparison of saved and calculated
    // identifiers when it is added.
    auto ski = common::CalculateRSAKeyHash(key);
    EXPECT_TRUE(ski);
    return nlohmann::json{{"name", name},
                          {"ski", sdk::HexLower(*ski)},
                          {"seaSalt", sdk::HexLower(derived->salt)},
                          {"enckey", sdk::HexLower(*sealed)}}
        .dump();
}

// The certificate's body (bytes 4 to 549) is signed by `key`: its last 256
// bytes open with the public key to the X9.31 block of the body's SHA-256.
bool signedByX931(const sdk::Bytes& cert, EVP_PKEY* key) {
    // The body ends at byte 550 and the signature takes 256 more. A shorter certificate is turned
    // away before the reads at fixed offsets below.
    if (cert.size() < 550 + 256) return false;
    // The expected block is as long as the 2048-bit modulus: 1 byte 0x6B, 220 bytes 0xBB, 1 byte
    // 0xBA, the 32-byte digest and 2 closing bytes make 256.
    sdk::Bytes block{0x6B};
    block.insert(block.end(), 220, 0xBB);
    block.push_back(0xBA);
    unsigned char digest[32];
    unsigned int len = 0;
    // The body starts after the four header bytes of the outer SEQUENCE, and its 546 bytes, from 4
    // to 549, are what the signature covers.
    if (EVP_Digest(cert.data() + 4, 546, digest, &len, EVP_sha256(), nullptr) != 1) return false;
    block.insert(block.end(), digest, digest + len);
    block.push_back(0x34);
    block.push_back(0xCC);

    const sdk::EvpPkeyCtxPtr ctx{EVP_PKEY_CTX_new(key, nullptr)};
    sdk::Bytes opened(512);
    std::size_t openedLen = opened.size();
    // Without padding handling the opened block comes back whole, so the fill and the closing
    // bytes are compared as well. A padding mode would strip them.
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
        EVP_PKEY_verify_recover(ctx.get(), opened.data(), &openedLen,
                                cert.data() + cert.size() - 256, 256) != 1) {
        return false;
    }
    // openedLen went in as the size of the buffer and came back as the number of bytes written.
    // Cutting to it makes the comparison cover the length too.
    opened.resize(openedLen);
    return opened == block;
}

TEST_F(Admins, InstallsAnRsaKeyFileAndListsIt) {
    ListAndSelect("1 3");
    const sdk::EvpPkeyPtr key{EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})};
    ASSERT_TRUE(key);
    testing_support::WriteFile(files() + "/7.sigkey",
                               rsaKeyFile("rsa admin", kPassword, key.get()));

    // The file is called 7.sigkey but its KEYNUM is 1, since KEYNUM is a place in the list of key
    // files and not the number in a file name.
    auto r = add(1, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ShownLines(r.out).back(), kAdded);
    EXPECT_EQ(commands().size(), 2u);

    // The module holds an RSA certificate for this very key, named by the file's SKI.
    sim::World w = World();
    const auto& admins = UnitState(w, Domains().at(0)).administrators;
    ASSERT_EQ(admins.size(), 1u);
    EXPECT_EQ(sdk::HexLower(admins[0].ski), skiOf("7.sigkey"));
    const unsigned char* p = admins[0].certificate.data();
    const sdk::X509Ptr cert{d2i_X509(nullptr, &p, static_cast<long>(admins[0].certificate.size()))};
    ASSERT_TRUE(cert);
    // Compared with 1 because EVP_PKEY_eq returns a negative number for keys of different types,
    // which would pass as true.
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(cert.get()), key.get()), 1);
    EXPECT_TRUE(signedByX931(admins[0].certificate, key.get()));
    EXPECT_EQ(installed(3), Strings{skiOf("7.sigkey")});

    r = cux({"cryptounit-admins"});
    EXPECT_EQ(r.err, "");
    const std::string cell = skiOf("7.sigkey").substr(0, 30) + "...";
    // inst-a comes first although its unit has the higher number. Unit 2 was not selected, so it
    // has no row.
    EXPECT_EQ(ShownLines(r.out),
              (Strings{"", "SERVICE INSTANCE: inst-a", kListHeader, "3 | rsa admin | " + cell, "",
                       "SERVICE INSTANCE: inst-b", kListHeader, "1 | rsa admin | " + cell}))
        << r.out;
}

// The cases fail at successive steps: the KEYNUM is looked up, the password opens the key file,
// then the identifier is calculated from the opened key. Each step must refuse before a command
// goes out.
TEST_F(Admins, RefusalsBeforeAnythingIsSent) {
    ListAndSelect("1 2");
    NewSigKey("alice");
    // A key file whose "ski" names another key.
    const std::string odd = NewSigKey("mallory");
    json tampered = json::parse(testing_support::ReadFile(files() + "/" + odd));
    // Only the identifier is replaced. The sealed key stays as it was, so the password still opens
    // the file and the failure comes from the comparison.
    tampered["ski"] = std::string(64, 'a');
    testing_support::WriteFile(files() + "/" + odd, tampered.dump());
    NewRequests();

    // There are two key files, so KEYNUM 1 and 2 exist and 3 is the first number past the end.
    const struct {
        const char* why;
        std::string input;
        std::string error;
    } cases[] = {
        {"KEYNUM 0", "0\n", "The specified KEYNUM was not found."},
        {"one past the last", "3\n", "The specified KEYNUM was not found."},
        {"a letter", "a\n", "Invalid KEYNUM.  You must enter a number."},
        {"wrong password", "1\nnot-the-password\n", "Invalid password."},
        {"identifier of another key", std::string("2\n") + kPassword + "\n",
         "Miscompare on saved and calculated Subject Key Identifier."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto r = cux({"cryptounit-admin-add"}, c.input);
        EXPECT_EQ(r.err, failure(c.error));
        // This counts commands only; a query to a unit would not show up here.
        EXPECT_EQ(commands().size(), 0u);
    }
    for (int unit : {1, 2}) EXPECT_TRUE(installed(unit).empty());
}

TEST_F(Admins, ListingSortsInstancesAndNumbersAcrossThem) {
    ListAndSelect("1 2 3");
    const std::string alice = NewSigKey("alice");
    const std::string bob = NewSigKey("bob");
    const std::string a = skiOf(alice).substr(0, 30) + "...";
    const std::string b = skiOf(bob).substr(0, 30) + "...";
    // Unit 2 gets two administrators and unit 1 gets one, both in inst-b. Unit 3 has none yet, so
    // inst-a is shown as a sentence instead of a table.
    InstallAdmins({2}, {{alice, "alice"}, {bob, "bob"}});
    InstallAdmins({1}, {{bob, "bob"}});

    auto r = cux({"cryptounit-admins"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ShownLines(r.out),
              (Strings{"", "No crypto unit administrators for service instance inst-a", "",
                       "SERVICE INSTANCE: inst-b", kListHeader, "1 | bob | " + b,
                       "2 | alice | " + a, "2 | bob | " + b}))
        << r.out;

    InstallAdmins({3}, {{alice, "alice"}});
    NewRequests();
    r = cux({"cryptounit-admins"});
    EXPECT_EQ(ShownLines(r.out),
              (Strings{"", "SERVICE INSTANCE: inst-a", kListHeader, "3 | alice | " + a, "",
                       "SERVICE INSTANCE: inst-b", kListHeader, "1 | bob | " + b,
                       "2 | alice | " + a, "2 | bob | " + b}))
        << r.out;
    // Per unit: the administrator list, then one certificate per administrator.
    const auto requests = NewRequests();
    // Three selected units give three list queries. Unit 3 has one administrator, unit 1 one and
    // unit 2 two, which gives the four certificate queries.
    EXPECT_EQ(OfKind(requests, "query:admins").size(), 3u);
    EXPECT_EQ(OfKind(requests, "query:admin").size(), 4u);

    // The removal's layout: ADMIN NUM goes on from inst-a into inst-b.
    r = cux({"cryptounit-admin-rm"}, "5\n");
    EXPECT_EQ(r.err, failure("ADMIN NUM value 5 is not valid."));
    const Strings lines = ShownLines(r.out);
    ASSERT_GE(lines.size(), 10u) << r.out;
    // The ten lines are two empty ones, two instance names, two headers and four rows. What
    // follows them is not compared.
    EXPECT_EQ(Strings(lines.begin(), lines.begin() + 10),
              (Strings{"", "SERVICE INSTANCE: inst-a", kNumberedHeader, "1 | 3 | alice | " + a, "",
                       "SERVICE INSTANCE: inst-b", kNumberedHeader, "2 | 1 | bob | " + b,
                       "3 | 2 | alice | " + a, "4 | 2 | bob | " + b}))
        << r.out;

    // A unit that fails while the last instance is gathered: its failure alone,
    // no table of the instances gathered before it.
    auto f = testing_support::RunProcess({testing_support::BinaryPath("cux-sim"), "fault",
                                          "--state", state, "--kind", "module-codes", "--hsm",
                                          hsmOf(2), "--return", "163", "--once"});
    ASSERT_EQ(f.exitStatus, 0) << f.err;
    r = cux({"cryptounit-admins"});
    // The fault sits on unit 2 in inst-b, which is gathered after inst-a. If each table were
    // printed as soon as its instance was read, inst-a's would be here.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              failure("Error reported by QX40 crypto module.\nReturn code: 163\nReason code: "
                      "0\nError message: Invalid transaction counter."));
}

// Some answers break two rules, and the error shows which check comes first. With three
// administrators "1 2 3 4" has both a wrong count and an unknown value 4, and the count is
// reported; "1 1 x" is reported for x and not for the repeated 1.
TEST_F(Admins, RemovalChecksCountThenValuesThenDuplicatesAndRemovesInTheOrderEntered) {
    ListAndSelect("1 2 3");
    const std::string alice = NewSigKey("alice");
    InstallAdmins({1, 2, 3}, {{alice, "alice"}});
    // ADMIN NUM 1 is unit 3 (inst-a), 2 and 3 are units 1 and 2 (inst-b).
    const struct {
        const char* why;
        const char* answer;
        std::string error;
    } cases[] = {
        {"nothing", "   \n", "An incorrect number of ADMIN NUM values was specified."},
        {"more numbers than administrators, counted before the values", "1 2 3 4\n",
         "An incorrect number of ADMIN NUM values was specified."},
        {"joined by a comma", "2,1\n", "ADMIN NUM value 2,1 is not valid."},
        {"zero", "0\n", "ADMIN NUM value 0 is not valid."},
        {"one past the last", "4\n", "ADMIN NUM value 4 is not valid."},
        {"values before duplicates", "1 1 x\n", "ADMIN NUM value x is not valid."},
        {"the same number twice", "3 1 3\n", "Duplicate ADMIN NUM values found."},
    };
    NewRequests();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Spaces alone part the values, so "2,1" is taken as one value and refused as a whole,
        // while an answer of spaces holds no value and fails the count.
        auto r = cux({"cryptounit-admin-rm"}, c.answer);
        EXPECT_EQ(r.err, failure(c.error));
        EXPECT_EQ(commands().size(), 0u);
    }
    for (int unit : {1, 2, 3}) EXPECT_EQ(installed(unit), Strings{skiOf(alice)});

    // Revocation threshold 0: unsigned, and no SELECTED is needed.
    auto r = cux({"cryptounit-admin-rm"}, "  2   1  \n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ShownLines(r.out).back(), kRemoved);
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["kind"], "command:admin-remove");
    // ADMIN NUM 2 is unit 1 and ADMIN NUM 1 is unit 3. Unit 1 comes first because it was entered
    // first, although the listing shows unit 3 above it.
    EXPECT_EQ(sent[0]["hsm_id"], hsmOf(1));
    EXPECT_EQ(sent[1]["hsm_id"], hsmOf(3));
    for (const json& s : sent) {
        EXPECT_EQ(s["return_code"], 0);
        EXPECT_EQ(s["signatures"], 0);
    }
    EXPECT_TRUE(installed(1).empty());
    // Unit 2 is ADMIN NUM 3, which was not entered, so it keeps its administrator.
    EXPECT_EQ(installed(2), Strings{skiOf(alice)});
    EXPECT_TRUE(installed(3).empty());
}

TEST_F(Admins, SignedRemovalUsesTheRevocationThreshold) {
    ListAndSelect("1 2");
    const std::string alice = NewSigKey("alice");
    const std::string bob = NewSigKey("bob");
    const std::string carol = NewSigKey("carol");
    InstallAdmins({1, 2}, {{alice, "alice"}, {bob, "bob"}, {carol, "carol"}});
    // Signature threshold 2, revocation threshold 1: one selected key is enough.
    SetThresholds({1, 2}, 2, 1);
    SelectKeys({alice});
    NewRequests();
    // ADMIN NUM 3 is carol on unit 1.
    auto r = cux({"cryptounit-admin-rm"}, std::string("3\n") + kPassword + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ShownLines(r.out).back(), kRemoved);
    EXPECT_EQ(Occurrences(r.out, kSigningPrompt), 1u);
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    // One signature where an add would need two: the revocation threshold is what counts for a
    // removal.
    EXPECT_EQ(sent[0]["signatures"], 1);
    EXPECT_EQ(sent[0]["return_code"], 0);
    EXPECT_EQ(installed(1), (Strings{skiOf(alice), skiOf(bob)}));
    // Carol on unit 2 is a row of her own, ADMIN NUM 6, so removing number 3 leaves her there.
    EXPECT_EQ(installed(2), (Strings{skiOf(alice), skiOf(bob), skiOf(carol)}));
}

TEST_F(Admins, ModuleRefusalIsReportedWithItsTextAndNothingMoreIsSent) {
    ListAndSelect("1 2");
    const std::string alice = NewSigKey("alice");
    NewSigKey("bob");
    InstallAdmins({1, 2}, {{alice, "alice"}});
    // A threshold of 1 makes the add need a signature, and so brings up the signing prompt at
    // which the run below is held.
    SetThresholds({1, 2}, 1, 1);
    SelectKeys({alice});
    NewRequests();

    // The refusal is set once the command for unit 1 is signed, so that it meets
    // the command and not the query before it.
    std::map<std::string, std::string> env = {{"HOME", tmp.path()},
                                              {"CUXTOOLFILES", files()},
                                              {"NUBIRA_CONFIG_HOME", tmp.file("host")},
                                              {"NUBIRA_COLOR", "false"}};
    // Copied in last, so the simulator's variables replace those set above when a name occurs in
    // both.
    for (const auto& [k, v] : server->env()) env[k] = v;
    // KEYNUM 2 and the password of bob's key are fed first. When the signing prompt appears the
    // callback sets the fault, and alice's password follows after that. The program waits at the
    // prompt meanwhile, so the fault is in place before the command goes out.
    const StagedRun r = RunStaged(
        {testing_support::BinaryPath("cux"), "cryptounit-admin-add"}, env,
        std::string("2\n") + kPassword + "\n", kSigningPrompt,
        [&] {
            auto f = testing_support::RunProcess({testing_support::BinaryPath("cux-sim"), "fault",
                                                  "--state", state, "--kind", "module-codes",
                                                  "--hsm", hsmOf(1), "--return", "163", "--once"});
            EXPECT_EQ(f.exitStatus, 0) << f.err;
        },
        std::string(kPassword) + "\n");
    ASSERT_TRUE(r.sawPrompt) << r.out << r.err;
    EXPECT_EQ(r.err,
              failure("Error reported by QX40 crypto module.\nReturn code: 163\nReason code: "
                      "0\nError message: Invalid transaction counter."));
    EXPECT_EQ(Occurrences(r.out, "OK"), 0u) << r.out;

    // Unit 1's attribute query, then the refused command; unit 2 is not touched.
    const auto requests = NewRequests();
    std::vector<json> htp;
    for (const json& q : requests) {
        if (q.value("route", "") == "htp") htp.push_back(q);
    }
    ASSERT_GE(htp.size(), 1u);
    // A query or command for unit 2 would come after the refused one on this route, so its being
    // the last shows that the run stopped there.
    EXPECT_EQ(htp.back()["kind"], "command:admin-add");
    EXPECT_EQ(htp.back()["hsm_id"], hsmOf(1));
    EXPECT_EQ(htp.back()["return_code"], 163);
    // Two units are selected but one command is sent, as the first refusal ends the run.
    EXPECT_EQ(OfKind(requests, "command:admin-add").size(), 1u);
    // Unit 1 refused bob and unit 2 was not asked, so both still hold alice alone.
    for (int unit : {1, 2}) EXPECT_EQ(installed(unit), Strings{skiOf(alice)});
}

}  // namespace
