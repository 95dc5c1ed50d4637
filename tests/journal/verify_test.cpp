// cux-journal verify and show on a journal written by the journal writer from
// real signed requests and module answers (ceremony.h), and on copies of it
// changed the ways a forger could change it.
#include "cuxjournal/verify.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ceremony.h"
#include "common/journal.h"
#include "cuxjournal/show.h"
#include "qx40cmds/adminRecords.h"
#include "qx40cmds/journalRecords.h"
#include "qx40cmds/qx40cprb.h"
#include "signing/fixtures.h"

namespace {

using journal_test::Join;
using journal_test::Lines;
using journal_test::Rechain;
using journal_test::TheCeremony;
using Json = nlohmann::ordered_json;

cuxjournal::VerifyResult verify(const std::string& text,
                                const std::optional<std::string>& head = {}) {
    std::istringstream in(text);
    return cuxjournal::VerifyJournal(in, head);
}

// The index of the first line for which `pick` holds.
std::size_t find(const std::vector<std::string>& lines,
                 const std::function<bool(const Json&)>& pick) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (pick(Json::parse(lines[i]))) return i;
    }
    ADD_FAILURE() << "no such line";
    return 0;
}

// Line `i` changed by `edit`, and the chain written again over the whole file.
std::vector<std::string> rewrite(std::vector<std::string> lines, std::size_t i,
                                 const std::function<void(Json&)>& edit) {
    Json line = Json::parse(lines[i]);
    edit(line);
    lines[i] = common::JournalLineText(line);
    return Rechain(std::move(lines));
}

bool isKind(const Json& j, const char* type, const char* kind) {
    return j["type"] == type && j.contains("kind") && j["kind"] == kind;
}

bool answersKind(const std::vector<std::string>& lines, const Json& j, const char* kind, bool ok) {
    if (j["type"] != "answer" || (j["verdict"] == "ok") != ok) return false;
    const std::size_t request = j["request"].get<std::size_t>() - 1;
    return Json::parse(lines[request])["kind"] == kind;
}

// A request that carries SignerInfos in its own text.
bool isSigned(const Json& j) {
    if (j["type"] != "request" || !j.contains("request")) return false;
    auto text = qx40cmds::ReadRequestText(j["request"].get<std::string>());
    if (!text) return false;
    auto req = qx40cmds::DecodeAdminReq(text->payload);
    return req && !req->SignerInfo.empty();
}

// A signed command with one byte of its block changed, its SignerInfos kept.
std::string changedCommand(const std::string& htp) {
    auto text = qx40cmds::ReadRequestText(htp);
    auto req = qx40cmds::DecodeAdminReq(text->payload);
    auto block = qx40cmds::DecodeAdminBlk(req->AdminBlock);
    block->CmdInput[7] ^= 0x01;  // the signature threshold, 2 becomes 3
    req->AdminBlock = qx40cmds::Encode(*block);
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
    // The replayed command the module refused is evidence, not a failure.
    EXPECT_EQ(r.counts.rejected, 1u);
    EXPECT_EQ(r.counts.rejected, c.rejected);
    EXPECT_EQ(r.counts.signedCommands, c.signedCommands);
    // Every signature the module counted, key parts of the imports included.
    EXPECT_EQ(r.counts.signatures, c.signatures);
    EXPECT_GE(c.signatures, 14u);
    EXPECT_EQ(r.head, common::JournalLineDigest(lines.back()));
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
                     j["ski"] = sdk::HexLower(common::Sha256(*sdk::HexDecode(otherPoint)));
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

TEST(JournalVerify, ACutOffTailPassesAloneAndFailsAgainstTheHead) {
    const journal_test::Ceremony& c = TheCeremony();
    auto lines = Lines(c.text);
    const std::string head = verify(c.text).head;
    lines.resize(lines.size() - 3);
    const std::string cut = Join(lines);

    const auto alone = verify(cut);
    EXPECT_TRUE(alone.ok) << alone.reason;
    EXPECT_NE(alone.head, head);
    // As read aloud: groups of four, in capitals.
    std::string spoken = common::JournalHeadGroups(head);
    for (char& ch : spoken) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const auto against = verify(cut, cuxjournal::NormalizeHead(spoken));
    EXPECT_FALSE(against.ok);
    EXPECT_EQ(against.seq, lines.size());
    EXPECT_NE(against.reason.find("cut off"), std::string::npos) << against.reason;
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
        "with key parts KEYNUM 1 \"part 1\" (VP ",
        "Outcome:   OK  The new master key register has been loaded",
        "             crypto unit 2: changed\n",
    };
    for (const std::string& w : wanted) {
        EXPECT_NE(out.find(w), std::string::npos) << "missing: " << w << "\n" << out;
    }
    const auto lines = Lines(c.text);
    const std::string headLine =
        "\nHead: " + common::JournalHeadGroups(common::JournalLineDigest(lines.back())) + "\n";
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
