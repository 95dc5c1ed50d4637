// cux-journal verify and show on a journal written by the journal writer from
// real signed requests and module answers (ceremony.h), and on copies of it
// changed the ways a forger could change it.
#include "cuxjournal/verify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "ceremony.h"
#include "common/journal.h"
#include "common/location.h"
#include "cuxjournal/show.h"
#include "lib/module.h"
#include "lib/oacert_builder.h"
#include "qx40cmds/adminExchange.h"
#include "qx40cmds/adminRecords.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/journalRecords.h"
#include "qx40cmds/queryDeviceCertificate.h"
#include "qx40cmds/queryDomainAttributes.h"
#include "qx40cmds/qx40cprb.h"
#include "signing/fixtures.h"

namespace {

using journal_test::Join;
using journal_test::Lines;
using journal_test::Rechain;
using journal_test::TheCeremony;
using Json = nlohmann::ordered_json;

// Feeds journal text held in memory to the verifier and the transcript printer. The tests take the
// ceremony's journal as lines, find a line by its content, edit it, and join the lines again for
// `verify`. `rewrite` also renews the chain after the edit, so that such a case must be caught by
// a signature, digest or verdict check and not by the chain. The ceremony's text is shared by the
// tests, so each one changes a copy.
cuxjournal::VerifyResult verify(const std::string& text,
                                const std::optional<std::string>& head = {}) {
    std::istringstream in(text);
    return cuxjournal::VerifyJournal(in, head);
}

// The index of the first line for which `pick` holds.
std::size_t find(const std::vector<std::string>& lines,
                 const std::function<bool(const Json&)>& pick) {
    // Parsing stops at the first match, and every line up to it must be valid JSON, because a
    // parse error throws.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (pick(Json::parse(lines[i]))) return i;
    }
    // The failure is recorded but does not stop the test: the caller goes on with index 0, so
    // later failures may only follow from this one.
    ADD_FAILURE() << "no such line";
    return 0;
}

// Line `i` changed by `edit`, and the chain written again over the whole file.
std::vector<std::string> rewrite(std::vector<std::string> lines, std::size_t i,
                                 const std::function<void(Json&)>& edit) {
    Json line = Json::parse(lines[i]);
    edit(line);
    // The ordered JSON type keeps the members in the order they were read, so the line differs
    // from the old one only by the edit.
    lines[i] = common::JournalLineText(line);
    return Rechain(std::move(lines));
}

bool isKind(const Json& j, const char* type, const char* kind) {
    // `contains` comes first because `[]` on a const JSON object must not be given a key it lacks.
    // `type` is read without that check, so every line needs one.
    return j["type"] == type && j.contains("kind") && j["kind"] == kind;
}

bool answersKind(const std::vector<std::string>& lines, const Json& j, const char* kind, bool ok) {
    // Comparing the verdict with `ok` lets one helper find either an accepted or a refused answer.
    if (j["type"] != "answer" || (j["verdict"] == "ok") != ok) return false;
    // `request` holds the seq of the request line, which counts from 1, while `lines` counts from
    // 0: request 7 is `lines[6]`.
    const std::size_t request = j["request"].get<std::size_t>() - 1;
    return Json::parse(lines[request])["kind"] == kind;
}

// A request that carries SignerInfos in its own text.
bool isSigned(const Json& j) {
    // A request line without a `request` text is passed over, as is one whose text or payload does
    // not decode. This makes the helper usable as a filter over all lines.
    if (j["type"] != "request" || !j.contains("request")) return false;
    auto text = qx40cmds::ReadRequestText(j["request"].get<std::string>());
    if (!text) return false;
    auto req = qx40cmds::DecodeAdminReq(text->payload);
    return req && !req->SignerInfo.empty();
}

// A signed command with one byte of its block changed, its SignerInfos kept.
std::string changedCommand(const std::string& htp) {
    // None of the decoded values is checked before use, so the caller must pass a request text
    // known to decode, such as that of the set-attributes command.
    auto text = qx40cmds::ReadRequestText(htp);
    auto req = qx40cmds::DecodeAdminReq(text->payload);
    auto block = qx40cmds::DecodeAdminBlk(req->AdminBlock);
    block->CmdInput[7] ^= 0x01;  // the signature threshold, 2 becomes 3
    req->AdminBlock = qx40cmds::Encode(*block);
    // The layers are packed again from the inside out: block, request, text. Both indices are
    // carried over, so the command still goes to the same place and only the signed content
    // differs.
    return qx40cmds::NewXPNUMRequest(text->cryptoModuleIndex, text->domainIndex,
                                     qx40cmds::Encode(*req));
}

TEST(JournalVerify, AJournalOfRealRequestsAndAnswersVerifiesWithItsCounts) {
    const journal_test::Ceremony& c = TheCeremony();
    const auto lines = Lines(c.text);
    const auto r = verify(c.text);
    ASSERT_TRUE(r.ok) << "seq " << r.seq << ": " << r.reason;
    EXPECT_EQ(r.counts.lines, lines.size());
    EXPECT_EQ(r.counts.runs, c.runs);
    EXPECT_EQ(r.counts.requests, c.requests);
    EXPECT_EQ(r.counts.answers, c.requests);
    EXPECT_EQ(r.counts.unanswered, 0u);
    // The replayed command the module refused is evidence, not a failure; the
    // refusal past the last certificate of the chain is its expected end.
    EXPECT_EQ(r.counts.rejected, 1u);
    EXPECT_EQ(r.counts.rejected, c.rejected);
    EXPECT_EQ(r.counts.chainEnds, 1u);
    EXPECT_EQ(r.counts.chainEnds, c.chainEnds);
    // The module's key, from its chain verified again.
    EXPECT_EQ(r.counts.moduleKeys, 1u);
    EXPECT_EQ(r.counts.signedCommands, c.signedCommands);
    // Every signature the module counted, key parts of the imports included.
    EXPECT_EQ(r.counts.signatures, c.signatures);
    EXPECT_GE(c.signatures, 14u);
    EXPECT_EQ(r.head, journal_test::LineDigest(lines.back()));
    EXPECT_TRUE(verify(c.text, r.head).ok);
}

TEST(JournalVerify, EveryTamperingFailsNamingItsSeq) {
    const journal_test::Ceremony& c = TheCeremony();
    const auto lines = Lines(c.text);
    const std::size_t middle = lines.size() / 2;
    const std::size_t setAttributes =
        find(lines, [](const Json& j) { return isKind(j, "request", "command:set-attributes"); });
    const std::size_t okAnswer = find(lines, [&](const Json& j) {
        return answersKind(lines, j, "command:set-attributes", true);
    });
    const std::size_t rejected =
        find(lines, [](const Json& j) { return j["type"] == "answer" && j["verdict"] != "ok"; });
    const std::size_t signerKey = find(lines, [](const Json& j) {
        // The P-521 key: its point is 133 bytes.
        return j["type"] == "key" && j["of"] == "signer" &&
               j["public_key"].get<std::string>().size() == 266;
    });
    const std::size_t firstSigned = find(lines, [](const Json& j) { return isSigned(j); });
    const std::size_t importLine =
        find(lines, [](const Json& j) { return isKind(j, "request", "command:import"); });
    const std::size_t walkedCertificate = find(lines, [&](const Json& j) {
        if (!answersKind(lines, j, "query:device-cert", true) || j.contains("module_signature")) {
            return false;
        }
        return true;
    });
    const std::size_t moduleKey =
        find(lines, [](const Json& j) { return j["type"] == "key" && j["of"] == "module"; });
    const std::size_t secondRun = find(
        lines, [](const Json& j) { return j["type"] == "run" && j["command"] != "cryptounits"; });
    const sdk::EvpPkeyPtr other = signing_test::NewP521Key();
    const std::string otherPoint = [&] {
        auto entry = common::SignerKeyEntry("x", "x", other.get());
        return entry->body["public_key"].get<std::string>();
    }();

    struct Case {
        const char* why;
        std::vector<std::string> journal;
        std::size_t seq;  // the seq the failure must name
        const char* says;
    };
    const Case cases[] = {
        {"a changed byte in a line",
         [&] {
             auto l = lines;
             const std::size_t at = l[middle].find("\"time\":\"") + 10;
             l[middle][at] = l[middle][at] == '1' ? '2' : '1';
             return l;
         }(),
         middle + 2, "seq"},
        {"a removed line",
         [&] {
             auto l = lines;
             l.erase(l.begin() + static_cast<long>(middle));
             return l;
         }(),
         middle + 1, "holds seq"},
        {"two lines swapped",
         [&] {
             auto l = lines;
             std::swap(l[middle], l[middle + 1]);
             return l;
         }(),
         middle + 1, "holds seq"},
        {"a changed answer with the chain written again",
         rewrite(lines, okAnswer,
                 [](Json& j) {
                     std::string rsp = j["response"];
                     // Inside the module's signature, at the end of the answer.
                     char& digit = rsp[rsp.size() - 9];
                     digit = digit == '0' ? '1' : '0';
                     j["response"] = rsp;
                 }),
         okAnswer + 1, "Invalid signature in xcpAdminRsp"},
        {"a refused answer recorded as ok",
         rewrite(lines, rejected, [](Json& j) { j["verdict"] = "ok"; }), rejected + 1,
         "recorded as ok"},
        {"a changed signed command with the chain written again",
         rewrite(lines, setAttributes,
                 [](Json& j) { j["request"] = changedCommand(j["request"]); }),
         setAttributes + 1, "does not verify"},
        {"a forged signer key whose SKI no longer matches",
         rewrite(lines, signerKey, [&](Json& j) { j["public_key"] = otherPoint; }), signerKey + 1,
         "is not the SHA-256 of its recorded public key"},
        {"a forged signer key with an SKI to match",
         rewrite(lines, signerKey,
                 [&](Json& j) {
                     j["public_key"] = otherPoint;
                     j["ski"] = journal_test::Sha256Hex(*sdk::HexDecode(otherPoint));
                 }),
         firstSigned + 1, "did not record"},
        {"a key part's recorded digest changed",
         rewrite(lines, importLine,
                 [](Json& j) {
                     std::string d = j["import"]["parts"][0]["signed_digests"]["sha512"];
                     d[0] = d[0] == 'a' ? 'b' : 'a';
                     j["import"]["parts"][0]["signed_digests"]["sha512"] = d;
                 }),
         importLine + 1, "key part 1"},
        {"a certificate of the chain recorded as taken unsigned",
         rewrite(lines, walkedCertificate, [](Json& j) { j["module_signature"] = "not checked"; }),
         walkedCertificate + 1, "not a listing's first fetch of a module's own certificate"},
        {"a module key other than its certificate's",
         rewrite(lines, moduleKey, [&](Json& j) { j["public_key"] = otherPoint; }), moduleKey + 1,
         "is not the one in the certificate its run fetched"},
        {"a run made as another user",
         rewrite(lines, secondRun, [](Json& j) { j["user"] = "mallory@example.com"; }),
         secondRun + 1, "no line records a change of the signed-in user"},
        {"a run made in another account",
         rewrite(lines, secondRun, [](Json& j) { j["account"]["guid"] = "ffffffff"; }),
         secondRun + 1, "no line records a change of account"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        const auto r = verify(Join(k.journal));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.seq, k.seq) << r.reason;
        EXPECT_NE(r.reason.find(k.says), std::string::npos) << r.reason;
    }
    // A changed line is named by the line after it, whose prev no longer holds.
    const auto changed = verify(Join(cases[0].journal));
    EXPECT_NE(changed.reason.find("seq " + std::to_string(middle + 1) + " was changed"),
              std::string::npos)
        << changed.reason;
}

namespace {

// The ceremony's journal in a file of its own, to append runs to as cux would.
struct Extended {
    testing_support::TempDir dir;
    std::string path = dir.file("extended.journal");
    std::unique_ptr<common::Journal> journal;

    explicit Extended(const std::string& text) {
        testing_support::WriteFile(path, text);
        ::chmod(path.c_str(), 0600);
    }
    // A run of its own, as each cux process has.
    std::uint64_t run(const std::string& command, std::vector<common::DomainEntry> units = {}) {
        journal.reset();
        auto j = common::Journal::Open(path);
        if (!j) throw std::runtime_error(j.error().text());
        journal = std::move(*j);
        common::JournalRun r;
        r.command = command;
        r.version = "0.2.0";
        r.user = "admin@example.com";
        r.accountGuid = "0a1b2c3d";
        r.accountName = "Example Account";
        r.units = std::move(units);
        return *journal->Append(common::RunEntry(r));
    }
    // One request and its answer as the exchange journals them, `response`
    // recorded with `verdict`.
    void exchange(const common::DomainEntry& de, const std::string& request,
                  const std::string& response, const sdk::Status& verdict,
                  qx40cmds::ModuleSignature signature = qx40cmds::ModuleSignature::Verify) {
        auto mark = qx40cmds::JournalRequest(journal.get(), de, request);
        ASSERT_TRUE(mark && *mark);
        ASSERT_TRUE(
            qx40cmds::JournalAnswer(journal.get(), *mark, de, response, verdict, signature));
    }
    // An exchange with `module` recorded with the verdict cux's check gives.
    sdk::Result<qx40cmds::AdminRspBlk> exchange(
        sim::ModuleState& module, const common::DomainEntry& de, const std::string& request,
        qx40cmds::ModuleSignature signature = qx40cmds::ModuleSignature::Verify) {
        const std::string response =
            sim::HandleHTPRequest(module, journal_test::kCeremonyDomain, request).responseText;
        auto expect = qx40cmds::ExpectAnswerFrom(de, request);
        auto block = qx40cmds::buildAdminRspBlk(response, de.Public_key, *expect, signature);
        exchange(de, request, response, block ? sdk::Status{} : sdk::Status{block.error()},
                 signature);
        return block;
    }
    std::uint64_t result(bool ok, const std::string& text) {
        return *journal->Append(common::ResultEntry(ok, text));
    }
    std::string text() {
        journal.reset();
        return testing_support::ReadFile(path);
    }
};

std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

// A run recorded against another module (another world's, with the ceremony's
// serial number and labels) and appended to the ceremony's journal, the digest
// chain holding: its module key is none that a listing of this journal learnt
// from a chain that verifies, so it fails at its first line; with its own
// listing of the foreign module, whose chain ends in a root this build does not
// trust, it fails at its run line all the same; with the ceremony's key
// written in its run line instead, its first answer no longer verifies.
TEST(JournalVerify, ARunSplicedInWithKeysTheJournalDoesNotEstablishFailsAtItsFirstLine) {
    const journal_test::Ceremony& c = TheCeremony();
    sim::ModuleState foreign =
        *sim::NewModule("SIM00001", journal_test::kCeremonyModuleIndex, {5, 6});
    foreign.oaFormat = 2;
    // Its chain up to `roots`.
    const auto certify = [&foreign](const sim::RootKeys& roots) {
        sim::ChainSpec spec;
        spec.format = sim::OaFormat::Second;
        auto key = sim::ModuleKey(foreign);
        auto chain = sim::BuildOAChain(spec, key->get(), roots);
        ASSERT_TRUE(chain) << chain.error().text();
        foreign.oaChain = *chain;
    };
    auto untrusted = sim::GenerateRootKeys();
    ASSERT_TRUE(untrusted);
    auto simulator =
        sim::LoadRootKeys(testing_support::SourcePath("sim/roots/simulation-only-root-keys.pem"));
    ASSERT_TRUE(simulator);
    // Busier than the ceremony's module, so that no counter gives it away
    // before its key does.
    for (sim::DomainState& d : foreign.domains) d.transactionCounter = sdk::Bytes(8, 0x40);
    const std::string foreignKey = sdk::HexLower(*sim::ModulePublicPoint(foreign));
    const std::string attributes = qx40cmds::QueryDomainAttributesReq(
        journal_test::kCeremonyModuleIndex, journal_test::kCeremonyDomain);

    // The foreign run as cux recorded it against the foreign module: the
    // ceremony's unit 1 by every label, the foreign key.
    const auto spliceRun = [&](Extended& e, const std::string& runKey) {
        common::DomainEntry unit = c.units[0];
        unit.Public_key = runKey;
        const std::uint64_t first = e.run("cryptounit-thrhlds", {unit});
        unit.Public_key = foreignKey;  // what the foreign answers verify with
        EXPECT_TRUE(e.exchange(foreign, unit, attributes));
        e.result(true, "thresholds shown");
        return first;
    };

    {
        SCOPED_TRACE("the foreign run alone");
        Extended e(c.text);
        const std::uint64_t first = spliceRun(e, foreignKey);
        const auto r = verify(e.text());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.seq, first);
        EXPECT_NE(r.reason.find("crypto unit 1 (serial SIM00001) is checked with a module key "
                                "that this journal does not establish"),
                  std::string::npos)
            << r.reason;
    }
    // A listing of the foreign module, as cux records one.
    const auto listForeign = [&](Extended& e) {
        e.run("cryptounits");
        common::DomainEntry learning = c.units[0];
        learning.Domain_num = 0;
        learning.Serial_num.clear();
        learning.Public_key.clear();
        const auto certificate = [](std::uint32_t i) {
            return qx40cmds::QueryDeviceCertificateReq(journal_test::kCeremonyModuleIndex,
                                                       journal_test::kCeremonyDomain, i);
        };
        EXPECT_TRUE(
            e.exchange(foreign, learning, certificate(0), qx40cmds::ModuleSignature::NotChecked));
        EXPECT_TRUE(e.journal->Append(
            common::ModuleKeyEntry(*common::GetPartialLocation(learning.Location), foreignKey)));
        learning.Public_key = foreignKey;
        EXPECT_TRUE(e.exchange(foreign, learning, attributes));
        learning.Serial_num = "SIM00001";
        for (std::uint32_t i = 1; e.exchange(foreign, learning, certificate(i)); ++i) {
        }
        e.result(true, "1 crypto unit was listed.");
    };
    {
        SCOPED_TRACE("after a listing of the foreign module, whose chain ends in another root");
        certify(*untrusted);
        Extended e(c.text);
        listForeign(e);
        const std::uint64_t first = spliceRun(e, foreignKey);
        const auto r = verify(e.text());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.seq, first) << r.reason;
        EXPECT_NE(r.reason.find("does not establish"), std::string::npos) << r.reason;
    }
    {
        // The control: the same module certified by the roots this test build
        // trusts (as the simulator's modules are) is established, and the run
        // verifies. So it is the chain that decides.
        SCOPED_TRACE("after a listing of a module certified by the roots this build trusts");
        certify(*simulator);
        Extended e(c.text);
        listForeign(e);
        spliceRun(e, foreignKey);
        const auto r = verify(e.text());
        EXPECT_TRUE(r.ok) << "seq " << r.seq << ": " << r.reason;
        EXPECT_EQ(r.counts.moduleKeys, 2u);
    }
    {
        SCOPED_TRACE("with the ceremony's key in its run line");
        Extended e(c.text);
        const std::uint64_t first = spliceRun(e, c.units[0].Public_key);
        const auto r = verify(e.text());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.seq, first + 2);  // its first answer
        EXPECT_NE(r.reason.find("is recorded as ok, but it fails the check"), std::string::npos)
            << r.reason;
    }
}

// An answer of a unit that shows a lower transaction counter than an earlier
// one of the file is one the service kept and played back: recorded as
// accepted, it fails verify; recorded as cux rejects it, it is evidence.
TEST(JournalVerify, ACounterThatGoesBackAcrossRunsFailsUnlessItWasRejected) {
    const journal_test::Ceremony& c = TheCeremony();
    const auto lines = Lines(c.text);
    // The first answer of unit 1's attributes: the listing's, before any
    // command raised its counter.
    const std::size_t earliest =
        find(lines, [&](const Json& j) { return answersKind(lines, j, "query:attributes", true); });
    const std::string old = Json::parse(lines[earliest])["response"];
    const std::string attributes = qx40cmds::QueryDomainAttributesReq(
        journal_test::kCeremonyModuleIndex, journal_test::kCeremonyDomain);
    const struct {
        const char* why;
        sdk::Status verdict;
        bool ok;
    } cases[] = {
        {"recorded as accepted", {}, false},
        {"recorded as rejected",
         sdk::Error("The answer of crypto unit 1 is older than one this workstation has seen."),
         true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        Extended e(c.text);
        e.run("cryptounit-thrhlds", {c.units[0]});
        e.exchange(c.units[0], attributes, old, k.verdict);
        e.result(k.ok, "");
        const std::string text = e.text();
        const auto r = verify(text);
        EXPECT_EQ(r.ok, k.ok) << r.reason;
        if (!k.ok) {
            EXPECT_EQ(r.seq, lineCount(text) - 1);  // the answer line
            EXPECT_NE(r.reason.find("shows transaction counter"), std::string::npos) << r.reason;
            EXPECT_NE(r.reason.find("an answer older than one seen before"), std::string::npos)
                << r.reason;
        } else {
            EXPECT_EQ(r.counts.rejected, c.rejected + 1);
        }
    }
}

TEST(JournalVerify, ACutOffTailPassesAloneAndFailsAgainstTheHead) {
    const journal_test::Ceremony& c = TheCeremony();
    auto lines = Lines(c.text);
    const std::string head = verify(c.text).head;
    // Each line vouches only for the lines before it, so what is left after dropping the last
    // three is still an unbroken chain. Only a head kept elsewhere can show the loss.
    lines.resize(lines.size() - 3);
    const std::string cut = Join(lines);

    const auto alone = verify(cut);
    EXPECT_TRUE(alone.ok) << alone.reason;
    EXPECT_NE(alone.head, head);
    // As read aloud: groups of four, in capitals.
    std::string spoken = common::JournalHeadGroups(head);
    // `toupper` is undefined for negative values, hence the cast to unsigned char first.
    for (char& ch : spoken) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // `NormalizeHead` must undo both the capitals and the grouping, or the comparison would fail
    // for the wrong reason.
    const auto against = verify(cut, cuxjournal::NormalizeHead(spoken));
    EXPECT_FALSE(against.ok);
    // `lines` is already shortened here, so its size is the seq of the last line left.
    EXPECT_EQ(against.seq, lines.size());
    EXPECT_NE(against.reason.find("cut off"), std::string::npos) << against.reason;
}

// The result line names each administrator the run's requests carried, as
// the certificate sent names it: a line that leaves one out, or renames one,
// does not tell the witnesses what was installed. One named but never sent
// is a run that failed before sending it.
TEST(JournalVerify, TheAdministratorsTheResultLineNamesAreTheOnesSent) {
    const journal_test::Ceremony& c = TheCeremony();
    const auto lines = Lines(c.text);
    const std::size_t last = lines.size() - 1;
    const struct {
        const char* why;
        std::function<void(Json&)> edit;
        const char* reason;  // none: it verifies
    } cases[] = {
        {"one left out", [](Json& j) { j["administrators"].erase(1); }, "does not name it"},
        {"none named", [](Json& j) { j.erase("administrators"); }, "does not name it"},
        {"one renamed", [](Json& j) { j["administrators"][0]["name"] = "mallory"; },
         "but the result line names it \"mallory\""},
        {"an SKI cut short", [](Json& j) { j["administrators"][0]["ski"] = std::string(62, 'a'); },
         "is not 32 bytes"},
        {"one more that was never sent",
         [](Json& j) {
             j["administrators"].push_back(
                 {{"name", "admin three"}, {"ski", std::string(64, 'b')}});
         },
         nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        const auto r = verify(Join(rewrite(lines, last, k.edit)));
        EXPECT_EQ(r.ok, k.reason == nullptr) << r.reason;
        if (k.reason) {
            EXPECT_EQ(r.seq, lines.size());
            EXPECT_NE(r.reason.find(k.reason), std::string::npos) << r.reason;
        }
    }
}

// A head read out at the end of a ceremony stays good when later runs extend
// the journal: it is a line of the chain, and verify says how many lines
// follow it. A digest that no line has is another journal, or one cut short.
TEST(JournalVerify, AHeadOnTheChainHoldsAndSaysByHowManyLinesTheJournalWentOn) {
    const journal_test::Ceremony& c = TheCeremony();
    const auto lines = Lines(c.text);
    const std::size_t n = lines.size();
    std::string changed = lines[n / 2];
    changed[changed.find("\"time\":\"") + 9] ^= 0x01;
    const struct {
        const char* why;
        std::string head;
        bool ok;
        std::uint64_t seq, after;
    } cases[] = {
        {"the last line's", journal_test::LineDigest(lines.back()), true, n, 0},
        {"one line before the end", journal_test::LineDigest(lines[n - 2]), true, n - 1, 1},
        {"the middle line's", journal_test::LineDigest(lines[n / 2]), true, n / 2 + 1,
         n - n / 2 - 1},
        {"the first line's", journal_test::LineDigest(lines.front()), true, 1, n - 1},
        {"a line of another journal", journal_test::LineDigest(changed), false, 0, 0},
        {"the first line's prev", std::string(64, '0'), false, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        const auto r = verify(c.text, k.head);
        EXPECT_EQ(r.ok, k.ok) << r.reason;
        if (k.ok) {
            EXPECT_EQ(r.headSeq, k.seq);
            EXPECT_EQ(r.extendedBy, k.after);
        } else {
            EXPECT_EQ(r.seq, n);
            EXPECT_NE(r.reason.find("no line of it has the head given"), std::string::npos)
                << r.reason;
        }
    }
}

TEST(JournalShow, TheTranscriptNamesWhoSentWhatAndWhatCameBack) {
    const journal_test::Ceremony& c = TheCeremony();
    std::istringstream in(c.text);
    const std::string out = cuxjournal::ShowJournal(in, "ceremony.journal");
    const std::vector<std::string> wanted = {
        "Command:   cryptounit-mk-load --ceremony",
        "User:      admin@example.com, account Example Account (0a1b2c3d)",
        "Units:     crypto unit 1: instance 9f2b7e11-instance, HSM ID 4d1e0c5a-unit-1",
        "  the crypto unit at [zone-1].[host-7].[3].[5]\n",
        "module signature not checked (the module's own certificate)",
        "sent command:set-attributes, signed by admin one (SKI ",
        "), admin two (SKI ",
        "answer rejected: return code 163",
        // The refusal past the last certificate is how every chain ends.
        "the end of the module's certificate chain, as a listing expects (return code 96",
        // The administrators each install carried, whole.
        "sent command:admin-add of administrator \"" + c.signerDescriptionEC + "\" (SKI ",
        "  Admin:     \"" + c.signerDescriptionRSA + "\", SKI ",
        "with key parts KEYNUM 1 \"part 1\" (VP ",
        "Outcome:   OK  The new master key register has been loaded",
        "             crypto unit 2: changed\n",
    };
    for (const std::string& w : wanted) {
        EXPECT_NE(out.find(w), std::string::npos) << "missing: " << w << "\n" << out;
    }
    const auto lines = Lines(c.text);
    const std::string headLine =
        "\nHead: " + common::JournalHeadGroups(journal_test::LineDigest(lines.back())) + "\n";
    ASSERT_GE(out.size(), headLine.size());
    EXPECT_EQ(out.substr(out.size() - headLine.size()), headLine);
}

TEST(JournalShow, TextFromTheJournalCannotSteerTheTerminalOrMakeUpALine) {
    testing_support::TempDir dir;
    const std::string path = dir.file("j");
    {
        auto journal = common::Journal::Open(path);
        ASSERT_TRUE(journal) << journal.error().text();
        common::JournalRun run;
        run.command = "cryptounits\x1b]0;owned\x07";
        run.args = {"\x1b[2J", "x\nOutcome:   OK  all units changed"};
        run.user =
            "admin\xc2\x9b"
            "31m@example.com";
        // A right-to-left override and a zero-width space: invisible, yet they
        // reorder and hide what a witness reads.
        run.accountName =
            "Example \xe2\x80\xae"
            "tnuocca\xe2\x80\x8b";
        ASSERT_TRUE((*journal)->Append(common::RunEntry(run)));
        ASSERT_TRUE((*journal)->Append(common::ResultEntry(false, "it failed\x1b[1A")));
    }
    std::istringstream in(testing_support::ReadFile(path));
    const std::string out = cuxjournal::ShowJournal(in, path);
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << out;
    EXPECT_EQ(out.find("\xe2\x80\xae"), std::string::npos) << out;
    EXPECT_EQ(out.find("\xe2\x80\x8b"), std::string::npos) << out;
    EXPECT_NE(out.find("account Example \xef\xbf\xbdtnuocca\xef\xbf\xbd ("), std::string::npos)
        << out;
    EXPECT_EQ(out.find("\nOutcome:   OK"), std::string::npos) << out;
    EXPECT_NE(out.find("Outcome:   FAILED"), std::string::npos) << out;
}

}  // namespace
