/*
 * Runs a key ceremony against an emulated crypto module and gives tests the journal it leaves,
 * along with counts kept apart from the journal. build() prepares the keys, one module and two
 * units, then works through a Session, whose exchange() and domainInfo() write a request line, run
 * the module and write the answer line. Signed commands start from freshly read attributes,
 * because the module's transaction counter goes into what is signed. TheCeremony() runs build()
 * once and shares the result; the text helpers after it split, rejoin and rechain journal lines.
 */
#include "ceremony.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/fingerprints.h"
#include "common/journal.h"
#include "common/keyfiles.h"
#include "common/location.h"
#include "cuxfuncs/steps/adminkeys.h"
#include "lib/module.h"
#include "lib/oacert_builder.h"
#include "qx40cmds/adminExchange.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/domainAttrCmds.h"
#include "qx40cmds/importWK.h"
#include "qx40cmds/journalRecords.h"
#include "qx40cmds/queryDeviceCertificate.h"
#include "qx40cmds/queryDomainAttributes.h"
#include "qx40cmds/queryDomainInfo.h"
#include "qx40cmds/qx40cprb.h"
#include "qx40cmds/signedCommand.h"
#include "signing/fixtures.h"

namespace journal_test {

namespace {

constexpr int kModuleIndex = kCeremonyModuleIndex;

// Unwraps a result or throws with the step's name in front of the error text. Throwing lets
// build() read as a straight sequence; TheCeremony() turns the exception into a test failure.
template <class T>
T must(sdk::Result<T> r, const std::string& what) {
    if (!r) throw std::runtime_error(what + ": " + r.error().text());
    return std::move(*r);
}

void mustBe(const sdk::Status& st, const std::string& what) {
    if (!st) throw std::runtime_error(what + ": " + st.error().text());
}

// Keeps the verdict of the answer check and drops the block, since JournalAnswer takes a status.
// An empty Status stands for success.
sdk::Status statusOf(const sdk::Result<qx40cmds::AdminRspBlk>& r) {
    if (r) return {};
    return r.error();
}

// The parts of one ceremony run that every step needs.
struct Session {
    // All four are references, so whatever build() passes in must outlive the Session. Both runs
    // share one Ceremony and one module, so the counts and the module's state carry over from the
    // listing to the load.
    Ceremony& c;
    sim::ModuleState& module;
    common::Journal& journal;
    sdk::PasswordSource& secrets;

    // The index is dereferenced unchecked, so Location must contain one.
    std::uint32_t domainOf(const common::DomainEntry& de) const {
        return static_cast<std::uint32_t>(*common::GetDomainIndexFromLocation(de.Location));
    }

    // One exchange as ExchangeAdmin makes it, journaled through the calls the
    // exchange makes: the request line before the request goes out, then the
    // module's answer with the verdict of the answer check.
    sdk::Result<qx40cmds::AdminRspBlk> exchange(
        const common::DomainEntry& de, const std::string& request,
        qx40cmds::ModuleSignature signature = qx40cmds::ModuleSignature::Verify,
        const std::vector<qx40cmds::KeyPartLabel>* parts = nullptr) {
        // The mark is taken before the module runs and handed to JournalAnswer, which pairs the
        // answer line with this request. With parts given, the request is journaled as an import
        // with its key part labels.
        const auto mark = must(parts ? qx40cmds::JournalImportRequest(&journal, de, request, *parts)
                                     : qx40cmds::JournalRequest(&journal, de, request),
                               "request line");
        const sim::HTPOutcome out = sim::HandleHTPRequest(module, domainOf(de), request);
        ++c.requests;
        // The two counts differ: an outcome with two signatures adds 2 here but 1 to
        // signedCommands, and an unsigned query adds to neither.
        c.signatures += out.signatures;
        if (out.signatures > 0) ++c.signedCommands;
        // What the answer must match is derived from this unit and this very request, so it has to
        // be the same text that was sent.
        const qx40cmds::Expect expect = must(qx40cmds::ExpectAnswerFrom(de, request), "expect");
        auto block = qx40cmds::buildAdminRspBlk(out.responseText, de.Public_key, expect, signature);
        // A refused answer is counted, journaled and returned, not thrown: the chain walk and the
        // replay both expect a refusal. Callers that need success wrap the call in must().
        if (!block) ++c.rejected;
        mustBe(qx40cmds::JournalAnswer(&journal, mark, de, out.responseText, statusOf(block),
                                       signature),
               "answer line");
        return block;
    }

    // The module information query, whose answer is not an administrative one.
    void domainInfo(const common::DomainEntry& de) {
        const std::string request = qx40cmds::QueryDomainInfoRequest(kModuleIndex, domainOf(de));
        const auto mark = must(qx40cmds::JournalRequest(&journal, de, request), "request line");
        const sim::HTPOutcome out = sim::HandleHTPRequest(module, domainOf(de), request);
        ++c.requests;
        auto info = qx40cmds::QueryDomainInfoRsp(out.responseText);
        // A parse error becomes the journaled verdict and goes no further; it neither throws nor
        // raises the rejected count.
        const sdk::Status verdict = info ? sdk::Status{} : sdk::Status{info.error()};
        mustBe(qx40cmds::JournalAnswer(&journal, mark, de, out.responseText, verdict),
               "answer line");
    }

    // This is a full journaled exchange, so each call adds to the request count as well.
    qx40cmds::AdminRspBlk attributes(const common::DomainEntry& de) {
        return must(exchange(de, qx40cmds::QueryDomainAttributesReq(kModuleIndex, domainOf(de))),
                    "attribute query");
    }

    // CreateSignedHTPRequest without the service in between.
    std::string signedRequest(const common::DomainEntry& de, qx40cmds::AdminBlk block,
                              const std::vector<std::string>& skfiles) {
        // CompleteAdminBlk fills the identifiers and the counter from this answer, so the text is
        // good for one command. Send it before building another for the same unit. An empty
        // skfiles gives a request without signatures, and nothing but the attribute query is sent
        // here.
        const qx40cmds::AdminRspBlk latest = attributes(de);
        const sdk::Bytes encoded = qx40cmds::Encode(qx40cmds::CompleteAdminBlk(latest, block));
        const sdk::Bytes req = must(
            qx40cmds::SignedAdminReq(secrets, nullptr, latest, encoded, skfiles), "sign a command");
        return qx40cmds::NewXPNUMRequest(kModuleIndex, domainOf(de), req);
    }

    // One unit's master key load, as the load command builds it.
    void load(const common::DomainEntry& de, const std::vector<std::string>& skfiles) {
        // The first key file alone signs this command, even with the signature threshold already
        // at two, so skfiles must not be empty.
        const qx40cmds::AdminRspBlk importerBlock = must(
            exchange(de,
                     signedRequest(de, qx40cmds::GenerateImporterKey2048Request(), {skfiles[0]})),
            "importer key");
        const qx40cmds::ImporterKey importer =
            must(qx40cmds::GenerateImporterKey2048Response(importerBlock), "importer key answer");
        // Read again because the importer key command has spent the counter it was signed with.
        const qx40cmds::AdminRspBlk latest = attributes(de);
        // An empty block is completed just to obtain the identifiers and counter that the parts
        // and the carrier share.
        const qx40cmds::AdminBlk ids = qx40cmds::CompleteAdminBlk(latest, {});
        sdk::Bytes partRequests;
        std::vector<qx40cmds::KeyPartLabel> labels;
        // The parts are not sent one by one. They carry the same counter because they travel
        // inside a single carrier command.
        for (std::size_t i = 0; i < c.clearParts.size(); ++i) {
            const sdk::SecureBytes clear(c.clearParts[i].begin(), c.clearParts[i].end());
            const sdk::Bytes encrypted =
                must(qx40cmds::EncryptForImporter(importer, clear), "encrypt a part");
            // Appended for each unit in turn, so two parts on two units leave four entries, the
            // first unit's two in front.
            c.encryptedParts.push_back(encrypted);
            qx40cmds::RecipientInfo2048 keyInfo;
            keyInfo.Initialize(importer.SKI, encrypted);
            const qx40cmds::AdminBlk block =
                must(qx40cmds::ImportWKRequest(ids.DomainID, ids.ModuleID, ids.TransactionCounter,
                                               keyInfo),
                     "part block");
            const sdk::Bytes req = must(qx40cmds::SignedAdminReq(secrets, nullptr, latest,
                                                                 qx40cmds::Encode(block), skfiles),
                                        "sign a part");
            // Signed part requests are laid end to end in the order of clearParts, and the labels
            // follow the same order.
            partRequests.insert(partRequests.end(), req.begin(), req.end());
            // Labels count from one: index 0 becomes number 1, "part 1", with the check value
            // computed from the clear part.
            labels.push_back({i + 1, "part " + std::to_string(i + 1),
                              sdk::HexLower(common::Calc_vp(c.clearParts[i]))});
        }
        const qx40cmds::AdminBlk carrierBlock = qx40cmds::BigImportWKRequest(
            ids.DomainID, ids.ModuleID, ids.TransactionCounter, partRequests);
        // The carrier gets no key files because the signatures sit in the parts: two parts signed
        // by two files make four.
        const sdk::Bytes carrier = must(
            qx40cmds::SignedAdminReq(secrets, nullptr, latest, qx40cmds::Encode(carrierBlock), {}),
            "carrier");
        const std::string text = qx40cmds::NewXPNUMRequest(kModuleIndex, domainOf(de), carrier);
        must(exchange(de, text, qx40cmds::ModuleSignature::Verify, &labels), "import");
    }
};

std::unique_ptr<Ceremony> build() {
    auto c = std::make_unique<Ceremony>();
    c->journalPath = c->dir.file("ceremony.journal");
    c->passwords = {"password-one", "password-two"};
    c->signerDescriptionEC = "admin one";
    c->signerDescriptionRSA = "admin two";
    // The parts are random on every run, so tests must take the values from clearParts and cannot
    // hard-code them.
    for (int i = 0; i < 2; ++i) {
        sdk::Bytes part(32);
        RAND_bytes(part.data(), static_cast<int>(part.size()));
        c->clearParts.push_back(part);
    }

    // Domains 5 and 6 are the last fields of the two units' locations below.
    sim::ModuleState module = must(sim::NewModule("SIM00001", kModuleIndex, {5, 6}), "module");
    // A chain of three up to the simulator's roots, which this build trusts:
    // cux-journal verifies it again from the journal's answers.
    module.oaFormat = 2;
    {
        const sim::RootKeys roots = must(sim::LoadRootKeys(testing_support::SourcePath(
                                             "sim/roots/simulation-only-root-keys.pem")),
                                         "simulator roots");
        sim::ChainSpec spec;
        spec.format = sim::OaFormat::Second;
        spec.length = 3;
        const sdk::EvpPkeyPtr key = must(sim::ModuleKey(module), "module key");
        module.oaChain = must(sim::BuildOAChain(spec, key.get(), roots), "chain");
        c->chainLength = spec.length;
    }
    const std::string moduleKey = sdk::HexLower(must(sim::ModulePublicPoint(module), "module key"));

    const sdk::EvpPkeyPtr ecKey = signing_test::NewP521Key();
    // These file names appear again in the run's signer list and in the signer key lines, so a
    // change here has to be made there too.
    const std::string ecFile = c->dir.file("1.sigkey");
    const std::string rsaFile = c->dir.file("2.sigkey");
    signing_test::WriteKeyFile(ecFile, ecKey.get(), c->signerDescriptionEC, c->passwords[0],
                               "p521ec");
    signing_test::WriteKeyFile(rsaFile, signing_test::SharedRSAKey(), c->signerDescriptionRSA,
                               c->passwords[1], "rsa");
    // Each key file's password is asked once, when it first signs.
    signing_test::ScriptedTerminal term(c->passwords[0] + "\n" + c->passwords[1] + "\n");

    // Opened before the listing writes through a handle of its own to the same path, so the first
    // line from this handle must continue a chain that another handle has extended.
    auto journal = must(common::Journal::Open(c->journalPath), "open the journal");

    common::DomainEntry unit1;
    unit1.Domain_num = 1;
    unit1.Hsm_id = "4d1e0c5a-unit-1";
    unit1.Crypto_instance_id = "9f2b7e11-instance";
    unit1.Location = "[zone-1].[host-7].[3].[5]";
    unit1.Serial_num = "SIM00001";
    unit1.Public_key = moduleKey;
    // Copied so that both units share the serial number, instance and module key: they are two
    // domains of one module.
    common::DomainEntry unit2 = unit1;
    unit2.Domain_num = 2;
    unit2.Hsm_id = "4d1e0c5a-unit-2";
    unit2.Location = "[zone-1].[host-7].[3].[6]";
    c->units = {unit1, unit2};

    Session s{*c, module, *journal, term.secrets};

    // Run 1: a listing learns the module's key from its own certificate.
    {
        auto listing = must(common::Journal::Open(c->journalPath), "open the journal");
        Session l{*c, module, *listing, term.secrets};
        common::JournalRun run;
        run.command = "cryptounits";
        run.version = "0.2.0";
        run.user = "admin@example.com";
        run.accountGuid = "0a1b2c3d";
        run.accountName = "Example Account";
        must(listing->Append(common::RunEntry(run)), "run line");
        ++c->runs;
        // Number, serial and key are blanked to stand for a unit about which the listing knows
        // nothing yet.
        common::DomainEntry learning = unit1;
        learning.Domain_num = 0;
        learning.Serial_num.clear();
        learning.Public_key.clear();
        // Index 0 asks for the module's own certificate. Its signature cannot be checked at this
        // point, as the entry has no public key.
        must(l.exchange(learning, qx40cmds::QueryDeviceCertificateReq(kModuleIndex, 5, 0),
                        qx40cmds::ModuleSignature::NotChecked),
             "own certificate");
        // Written after the certificate's answer and before the first answer checked with this
        // key. The value is the point read from the emulated module above.
        must(listing->Append(
                 common::ModuleKeyEntry(*common::GetPartialLocation(learning.Location), moduleKey)),
             "module key line");
        learning.Public_key = moduleKey;
        l.attributes(learning);
        // The chain walked through the unit, with the serial number and key
        // learnt, up to the refusal past its last certificate.
        common::DomainEntry walking = learning;
        walking.Serial_num = unit1.Serial_num;
        // No upper bound is set: the walk relies on the module refusing an index past the end.
        for (std::uint32_t i = 1;; ++i) {
            if (!l.exchange(walking, qx40cmds::QueryDeviceCertificateReq(kModuleIndex, 5, i))) {
                // Past the last certificate: the refusal every chain ends with.
                --c->rejected;
                // exchange() has already counted this answer as rejected, so it is moved from that
                // count to this one.
                ++c->chainEnds;
                break;
            }
        }
        must(listing->Append(common::ResultEntry(true, "2 crypto units were listed.")), "result");
    }

    // Run 2: administrators, thresholds and a master key load on two units.
    common::JournalRun run;
    run.command = "cryptounit-mk-load";
    run.args = {"--ceremony"};
    run.version = "0.2.0";
    run.user = "admin@example.com";
    run.accountGuid = "0a1b2c3d";
    run.accountName = "Example Account";
    run.units = {unit1, unit2};
    run.signers = {
        {"1.sigkey", c->signerDescriptionEC, signing_test::SKIHex(ecKey.get())},
        {"2.sigkey", c->signerDescriptionRSA, signing_test::SKIHex(signing_test::SharedRSAKey())}};
    must(journal->Append(common::RunEntry(run)), "run line");
    ++c->runs;
    // The signers' keys are journaled ahead of the first command they sign.
    must(journal->Append(
             must(common::SignerKeyEntry("1.sigkey", c->signerDescriptionEC, ecKey.get()),
                  "signer key line")),
         "append a key line");
    must(journal->Append(must(common::SignerKeyEntry("2.sigkey", c->signerDescriptionRSA,
                                                     signing_test::SharedRSAKey()),
                              "signer key line")),
         "append a key line");

    const auto certOf = [&](const std::string& file, const std::string& password) {
        auto fields = must(common::ReadKeyFileFields(file), "key file");
        return must(
            cuxfuncs::AdminCertificateFromKeyFile(file, fields, sdk::Secret::FromView(password)),
            "certificate");
    };
    const sdk::Bytes ecCert = certOf(ecFile, c->passwords[0]);
    const sdk::Bytes rsaCert = certOf(rsaFile, c->passwords[1]);

    std::vector<common::JournalUnitFate> fates;
    // The loop goes over pointers so that the second unit can be recognised by address below. Both
    // administrators must be installed before a threshold of two can be met.
    for (const common::DomainEntry* unit : {&unit1, &unit2}) {
        // In imprint mode the first administrator's install needs no signature.
        must(s.exchange(
                 *unit,
                 s.signedRequest(
                     *unit, qx40cmds::CommandBlock(qx40cmds::XCP_ADM_DOM_ADMIN_LOGIN, ecCert), {})),
             "first administrator");
        must(s.exchange(*unit, s.signedRequest(*unit,
                                               qx40cmds::CommandBlock(
                                                   qx40cmds::XCP_ADM_DOM_ADMIN_LOGIN, rsaCert),
                                               {ecFile})),
             "second administrator");
        // The current attributes are read and two fields changed, so the others are written back
        // as they were.
        qx40cmds::DomainAttributes attrs =
            qx40cmds::ReadDomainAttributes(s.attributes(*unit).CmdOutput);
        attrs.SignatureThreshold = 2;
        attrs.RevocationSignatureThreshold = 1;
        const std::string setAttributes =
            s.signedRequest(*unit,
                            qx40cmds::CommandBlock(qx40cmds::XCP_ADM_DOM_SET_ATTR,
                                                   qx40cmds::SetDomainAttributesInput(attrs)),
                            {ecFile, rsaFile});
        must(s.exchange(*unit, setAttributes), "thresholds");
        // The result is tested instead of passed to must(), because acceptance is the error here.
        // Any other refusal counted by exchange() throws or is taken back, so the ceremony ends
        // with rejected at 1.
        if (unit == &unit2) {
            // The same signed command again: its counter is spent.
            if (s.exchange(*unit, setAttributes)) throw std::runtime_error("a replay was taken");
        }
        s.load(*unit, {ecFile, rsaFile});
        s.domainInfo(*unit);
        // Reached only when all the steps for the unit have gone through, since must() throws
        // otherwise.
        fates.push_back({*unit, common::UnitFate::Changed});
    }
    common::JournalEntry result = common::ResultEntry(
        true, "The new master key register has been loaded in the selected crypto units.", fates);
    // As the command path names the administrators it installs.
    result.body["administrators"] = nlohmann::ordered_json::array(
        {{{"name", c->signerDescriptionEC}, {"ski", signing_test::SKIHex(ecKey.get())}},
         {{"name", c->signerDescriptionRSA},
          {"ski", signing_test::SKIHex(signing_test::SharedRSAKey())}}});
    must(journal->Append(result), "result line");
    // The journal is closed before the file is read back. Session s still refers to it and must
    // not be used from here on.
    journal.reset();
    c->text = testing_support::ReadFile(c->journalPath);
    return c;
}

}  // namespace

const Ceremony& TheCeremony() {
    // The exception is caught inside the initialiser on purpose: if it escaped, the static would
    // stay uninitialised and each later call would repeat the slow build. A null pointer records
    // the failure once.
    static const std::unique_ptr<Ceremony> built = [] {
        try {
            return build();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the ceremony could not be built: " << e.what();
            return std::unique_ptr<Ceremony>();
        }
    }();
    // Later callers get no ADD_FAILURE of their own; this throw is what fails them.
    if (!built) throw std::runtime_error("the ceremony could not be built");
    return *built;
}

// A last piece without a line feed is kept as it is: "a\nb" gives "a\n" and "b", and empty text
// gives no lines. Join() therefore restores the exact input.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t nl = text.find('\n', from);
        const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        out.push_back(text.substr(from, end - from));
        from = end;
    }
    return out;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l;
    return out;
}

// Hashes exactly the bytes passed, so a line stripped of its line feed gives a different digest.
std::string LineDigest(const std::string& line) {
    return Sha256Hex(sdk::AsBytes(line));
}

std::string Sha256Hex(sdk::ByteView data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(data.data(), data.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // High half first: byte 0xa7 becomes "a7", and the 32 bytes give 64 characters.
    for (const unsigned char b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0f];
    }
    return out;
}

// Each element must be one valid JSON object, or the parse throws. The caller's vector is
// untouched, as the lines are taken by value.
std::vector<std::string> Rechain(std::vector<std::string> lines) {
    // The first line has no predecessor, so its prev is 64 zeros, the length of a hexadecimal
    // SHA-256.
    std::string prev(64, '0');
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto line = nlohmann::ordered_json::parse(lines[i]);
        // Numbering starts at 1. The ordered JSON type keeps the fields in place, so replacing seq
        // and prev does not reorder the line.
        line["seq"] = i + 1;
        line["prev"] = prev;
        lines[i] =
            line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
        // Taken after the line is rewritten and its line feed added, so an edit to one line
        // changes the prev of the next and, through it, every digest that follows.
        prev = LineDigest(lines[i]);
    }
    return lines;
}

}  // namespace journal_test
