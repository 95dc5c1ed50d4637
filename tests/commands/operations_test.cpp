// The signed command operations, whole (attribute query, signing, sending,
// checking the answer), against a running cux-sim. This process talks to the
// simulator itself, so the requests it builds can be taken apart as well.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "common/domains.h"
#include "common/workstation.h"
#include "lib/faults.h"
#include "lib/injection.h"
#include "lib/module_commands.h"
#include "lib/module_crypto.h"
#include "qx40cmds/adminExchange.h"
#include "qx40cmds/adminRecords.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/domainAdminCmds.h"
#include "qx40cmds/domainAttrCmds.h"
#include "qx40cmds/importWK.h"
#include "qx40cmds/queryDomainAdmins.h"
#include "qx40cmds/queryDomainAttributes.h"
#include "qx40cmds/queryDomainControlPoints.h"
#include "qx40cmds/queryDomainInfo.h"
#include "qx40cmds/queryExchange.h"
#include "qx40cmds/qx40cprb.h"
#include "qx40cmds/signedCommand.h"
#include "qx40cmds/signerInfo.h"
#include "qx40cmds/verbError.h"
#include "qx40cmds/wrappingKeyCmds.h"
#include "sdk/configuration.h"
#include "sdk/run.h"
#include "signing/fixtures.h"
#include "support/answers.h"
#include "support/hostcontext.h"
#include "support/simunits.h"

namespace {

using sdk::Bytes;
using signing_test::ScriptedTerminal;

// Runs the signed command functions inside the test process against a simulator world with one
// instance, two modules and one unit on each. A test first shapes the world through the helpers,
// then calls the commands with run() and unit(), and judges them from two sides: the result handed
// back, and what the simulator holds or logged afterwards, through unitState() and kinds().
// Restarting the service changes its address, so bind() has to follow a change to the world before
// the next command is sent. Unit numbers start at 1 throughout, and unit 2 stays available as a
// neighbour that a command on unit 1 must leave alone.
class SignedCommands : public testing_support::SimUnits {
  protected:
    void SetUp() override {
        StartWorld({"--instances", "1", "--modules", "2", "--units-per-module", "1"});
        ListAndSelect("1 2");
        alice = NewSigKey("alice");
        bob = NewSigKey("bob");
        bind();
    }

    // Points this process at the service; its address changes with every restart.
    void bind() {
        // An empty optional means the variable is removed, not set to an empty text, so a value
        // inherited from the developer's shell cannot leak into the test.
        std::map<std::string, std::optional<std::string>> env = {
            {"HOME", tmp.path()},
            {"CUXTOOLFILES", files()},
            {"NUBIRA_CONFIG_HOME", tmp.file("host")},
            {"NUBIRA_HOME", std::nullopt},
            {"NUBIRA_COLOR", "false"}};
        // Applied after the fixed entries, so where both name a variable the service's value wins.
        for (const auto& [k, v] : server->env()) env[k] = v;
        for (const auto& [k, v] : env) {
            if (v) {
                ::setenv(k.c_str(), v->c_str(), 1);
            } else {
                ::unsetenv(k.c_str());
            }
        }
        ASSERT_TRUE(common::CheckSubdir().ok());
        // The previous context is destroyed here. Call run() again after a bind() instead of
        // keeping one from before it.
        ctx = testing_support::CuxContext();
    }
    // Changes one unit's state directly in the simulator, without a command, and reconnects
    // afterwards. The unit list is read before the edit starts, and the 1-based number becomes an
    // index: unit 1 is entries.at(0).
    void edit(const std::function<void(sim::DomainState&)>& change, int unitNum = 1) {
        const auto entries = Domains();
        EditWorld([&](sim::World& w) { change(UnitState(w, entries.at(unitNum - 1))); });
        bind();
    }
    // Alice installed on unit 1 with both thresholds 1.
    void aliceGoverns() {
        InstallAdmins({1}, {{alice, "alice"}});
        SetThresholds({1}, 1, 1);
        bind();
        // Discards the requests logged during this setup, so that the next kinds() shows just what
        // the test itself sent.
        NewRequests();
    }
    // Returns a copy taken at the moment of the call. Fetch it before a command to have something
    // to compare with, and call it again afterwards to see the effect.
    sim::DomainState unitState(int unitNum = 1) {
        sim::World w = World();
        return UnitState(w, Domains().at(unitNum - 1));
    }
    // Reads the unit from the DOMAINS file in the tool's own folder, in the form the commands
    // take, whereas unitState() gives the simulator's view of the same unit.
    common::DomainEntry unit(int unitNum = 1) {
        auto entries = common::DecodeDomains(testing_support::ReadFile(files() + "/DOMAINS"));
        EXPECT_TRUE(entries.ok());
        return entries->at(static_cast<std::size_t>(unitNum - 1));
    }
    // Gives the kinds of the requests logged since the log was last read, in order. Reading uses
    // them up: a second call straight afterwards returns an empty list. A request without a kind
    // appears as an empty string, so it still counts in a comparison.
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const json& r : NewRequests()) out.push_back(r.value("kind", ""));
        return out;
    }
    // The AdminReq and its block inside a request text.
    struct Sent {
        qx40cmds::AdminReq req;
        qx40cmds::AdminBlk block;
    };
    // Peels the layers from the outside in: the request text yields a payload, the payload an
    // AdminReq, and its AdminBlock the decoded block. The result holds copies and does not depend
    // on the text afterwards.
    static Sent takeApart(const std::string& text) {
        auto parsed = testing_support::ParseXPNUMRequest(text);
        EXPECT_TRUE(parsed) << parsed.error().text();
        auto req = qx40cmds::DecodeAdminReq(parsed->Payload);
        EXPECT_TRUE(req) << req.error().text();
        auto block = qx40cmds::DecodeAdminBlk(req->AdminBlock);
        EXPECT_TRUE(block) << block.error().text();
        return {*req, *block};
    }
    // Answers for n password prompts (the run may have some passwords already).
    static std::string passwords(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += std::string(kPassword) + "\n";
        return s;
    }
    // Gives 0 both for success and for an error that carries no codes. Comparing with a nonzero
    // code therefore also proves the failure, while a 0 would not prove success.
    static std::uint64_t returnCode(const sdk::Status& st) {
        return !st.ok() && st.error().codes() ? st.error().codes()->returnCode : 0;
    }

    std::string alice, bob;
    std::unique_ptr<sdk::PluginContext> ctx;
    // A run without a journal or a counter memory.
    sdk::CommandRun run() const { return {*ctx}; }
    ScriptedTerminal term{std::string(8, '\n')};  // replaced where passwords are asked
};

TEST_F(SignedCommands, AnAdministratorAddedInImprintModeIsListedAndRefusedASecondTime) {
    const sim::Administrator admin = AdminFor(alice, "alice");
    bind();
    // The key list is empty, so the request goes out unsigned. The unit has no administrator yet
    // and accepts it; once alice governs a unit, an unsigned zeroize is refused with 208.
    ASSERT_TRUE(qx40cmds::AddDomainAdmin(run(), term.secrets, unit(), admin.certificate, {}).ok());
    auto listed = qx40cmds::QueryDomainAdmins(run(), unit());
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front(), admin.ski);
    // The attribute query comes before the command because the identifiers and the counter in the
    // signed block are taken from its answer.
    EXPECT_EQ(kinds(),
              (std::vector<std::string>{"query:attributes", "command:admin-add", "query:admins"}));

    // The same certificate once more. The refusal must be recognisable as a verb error with code
    // 256, and the list must still hold one entry, not two.
    const sdk::Status again =
        qx40cmds::AddDomainAdmin(run(), term.secrets, unit(), admin.certificate, {});
    ASSERT_FALSE(again.ok());
    auto verb = qx40cmds::AsVerbError(again.error());
    ASSERT_TRUE(verb);
    EXPECT_EQ(verb->ReturnCode(), 256);
    EXPECT_EQ(unitState().administrators.size(), 1u);
    EXPECT_TRUE(unitState(2).administrators.empty());
}

TEST_F(SignedCommands, ASignedRequestCarriesTheModulesIdentifiersAndTheNextCounter) {
    aliceGoverns();
    // Kept from before any request is built, since the expected counter is worked out from this
    // state.
    const sim::DomainState before = unitState();
    qx40cmds::DomainAttributes next;
    // Both thresholds stay at 1, so alice's signature alone is enough for this command.
    next.SignatureThreshold = 1;
    next.RevocationSignatureThreshold = 1;
    next.Permissions = 0x0000000f;
    next.OperationalMode = 0;
    ScriptedTerminal pw(passwords(2));
    auto text = qx40cmds::SetDomainAttributesReq(run(), pw.secrets, unit(), next, {alice});
    ASSERT_TRUE(text) << text.error().text();
    const Sent sent = takeApart(*text);
    // The outer request carries the first four bytes of the identifier, the inner block all of it.
    // The size check keeps the range below valid and makes sure the two forms really differ.
    ASSERT_GT(before.domainId.size(), 4u);
    EXPECT_EQ(sent.req.DomainID, Bytes(before.domainId.begin(), before.domainId.begin() + 4));
    EXPECT_EQ(sent.block.DomainID, before.domainId);
    EXPECT_EQ(sent.block.ModuleID, World().modules.at(0).state.moduleId);
    EXPECT_EQ(sent.block.TransactionCounter, sim::NextCounter(before.transactionCounter));
    EXPECT_EQ(sent.block.CmdID, *sdk::HexDecode("00000008"));  // set attributes
    EXPECT_EQ(sent.block.CmdInput, qx40cmds::SetDomainAttributesInput(next));
    auto info = qx40cmds::DecodeSignerInfo(sent.req.SignerInfo);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->SubjectKeyID, before.administrators.at(0).ski);
    // Building the request sends nothing but the attribute query.
    EXPECT_EQ(kinds(), std::vector<std::string>{"query:attributes"});

    // The request taken apart above was never sent, so the unit's counter has not moved and this
    // call uses the same next value. After success the stored counter is exactly one step past the
    // one in before.
    ASSERT_TRUE(qx40cmds::SetDomainAttributes(run(), pw.secrets, unit(), next, {alice}).ok());
    EXPECT_EQ(Attr(1, kPermissions), 0x0000000fu);
    EXPECT_EQ(unitState().transactionCounter, sim::NextCounter(before.transactionCounter));
}

TEST_F(SignedCommands, ModuleRefusalsKeepTheirCodes) {
    aliceGoverns();
    ScriptedTerminal pw(passwords(2));
    qx40cmds::DomainAttributes tooHigh;
    tooHigh.SignatureThreshold = 2;  // one administrator only
    tooHigh.RevocationSignatureThreshold = 1;
    const sdk::Status refused =
        qx40cmds::SetDomainAttributes(run(), pw.secrets, unit(), tooHigh, {alice});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(returnCode(refused), 209u);
    EXPECT_EQ(refused.error().codes()->reasonCode, 57u);
    // A search for the text that may match at position 0 alone, which makes this a prefix test:
    // what follows the return code is left open.
    EXPECT_EQ(
        refused.error().text().rfind("Error reported by QX40 crypto module.\nReturn code: 209", 0),
        0u)
        << refused.error().text();

    // Unsigned while a signature is required.
    const sdk::Status unsigned_ = qx40cmds::ZeroizeDomain(run(), pw.secrets, unit(), {});
    EXPECT_EQ(returnCode(unsigned_), 208u) << unsigned_.error().text();
    // Signed by a key whose administrator is not installed.
    const sdk::Status stranger = qx40cmds::ZeroizeDomain(run(), pw.secrets, unit(), {bob});
    EXPECT_EQ(returnCode(stranger), 257u) << stranger.error().text();
    // A zeroize that went through would have emptied this list, so the remaining entry shows that
    // neither attempt took effect.
    EXPECT_EQ(unitState().administrators.size(), 1u);
}

TEST_F(SignedCommands, CommandsWithoutInputSendAnEmptyInputAndAct) {
    aliceGoverns();
    // Both registers are filled beforehand, so that each clear command has something to remove and
    // its effect can be seen.
    edit([](sim::DomainState& d) {
        d.currentRegister = {sim::kCurrentValid, Bytes(32, 0xc1)};
        d.newRegister = {sim::kNewFullUncommitted, Bytes(32, 0x2e)};
    });
    using Req = std::function<sdk::Result<std::string>(sdk::PasswordSource&)>;
    using Op = std::function<sdk::Status(sdk::PasswordSource&)>;
    const std::vector<std::string> keys = {alice};
    // Each case pairs the function that only builds the request with the one that also sends it,
    // and done tests the unit's state afterwards. The order matters: zeroize removes the
    // administrators, alice among them, so it has to come last or the other commands would lack an
    // accepted signer.
    const struct {
        const char* why;
        Req req;
        Op op;
        std::function<bool(const sim::DomainState&)> done;
    } cases[] = {
        {"clear new",
         [&](sdk::PasswordSource& secrets) {
             return qx40cmds::ClearPendingWKReq(run(), secrets, unit(), keys);
         },
         [&](sdk::PasswordSource& secrets) {
             return qx40cmds::ClearPendingWK(run(), secrets, unit(), keys);
         },
         [](const sim::DomainState& d) { return d.newRegister.status == sim::kRegisterEmpty; }},
        {"clear current",
         [&](sdk::PasswordSource& secrets) {
             return qx40cmds::ClearCurrentWKReq(run(), secrets, unit(), keys);
         },
         [&](sdk::PasswordSource& secrets) {
             return qx40cmds::ClearCurrentWK(run(), secrets, unit(), keys);
         },
         [](const sim::DomainState& d) { return d.currentRegister.status == sim::kRegisterEmpty; }},
        {"zeroize",
         [&](sdk::PasswordSource& secrets) {
             return qx40cmds::ZeroizeDomainReq(run(), secrets, unit(), keys);
         },
         [&](sdk::PasswordSource& secrets) {
             return qx40cmds::ZeroizeDomain(run(), secrets, unit(), keys);
         },
         [](const sim::DomainState& d) { return d.administrators.empty(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScriptedTerminal pw(passwords(2));
        auto text = c.req(pw.secrets);
        ASSERT_TRUE(text) << text.error().text();
        const Sent sent = takeApart(*text);
        EXPECT_TRUE(sent.block.CmdInput.empty());
        // The block ends with its input field. The bytes 04 00 are a DER octet string of length
        // zero, so the empty input is present in the encoding and not left out.
        ASSERT_GE(sent.req.AdminBlock.size(), 2u);
        EXPECT_EQ(Bytes(sent.req.AdminBlock.end() - 2, sent.req.AdminBlock.end()),
                  (Bytes{0x04, 0x00}));
        const sdk::Status st = c.op(pw.secrets);
        ASSERT_TRUE(st.ok()) << st.error().text();
        EXPECT_TRUE(c.done(unitState()));
    }
}

TEST_F(SignedCommands, CommitAndFinalizeNameTheNewRegistersPattern) {
    aliceGoverns();
    const Bytes vp(32, 0x2e);
    edit([&](sim::DomainState& d) { d.newRegister = {sim::kNewFullUncommitted, vp}; });
    // Three requests are signed below with two answers at hand, so a password given once has to
    // serve again.
    ScriptedTerminal pw(passwords(2));
    // The builder is told the pattern, whereas the sending functions further down take none and
    // look it up in the unit's new register. That is why a domain-info query leads the list of
    // kinds expected for the commit.
    auto text = qx40cmds::CommitPendingWKReq(run(), pw.secrets, unit(), vp, {alice});
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(takeApart(*text).block.CmdInput, vp);
    // Drops what building the request logged, so the next kinds() starts with the commit.
    NewRequests();

    const sdk::Status committed = qx40cmds::CommitPendingWK(run(), pw.secrets, unit(), {alice});
    ASSERT_TRUE(committed.ok()) << committed.error().text();
    EXPECT_EQ(unitState().newRegister.status, sim::kNewFullCommitted);
    EXPECT_EQ(kinds(), (std::vector<std::string>{"query:domain-info", "query:attributes",
                                                 "command:commit"}));

    // Moves the key on: the pattern that stood in the new register is now in the current one, and
    // the new register is empty.
    const sdk::Status finalized = qx40cmds::FinalizeWK(run(), pw.secrets, unit(), {alice});
    ASSERT_TRUE(finalized.ok()) << finalized.error().text();
    EXPECT_EQ(unitState().currentRegister.status, sim::kCurrentValid);
    EXPECT_EQ(unitState().currentRegister.vp, vp);
    EXPECT_EQ(unitState().newRegister.status, sim::kRegisterEmpty);
}

TEST_F(SignedCommands, CommitOnAUnitWhoseRegisterQueryFailsSendsNothing) {
    aliceGoverns();
    edit([](sim::DomainState& d) { d.newRegister = {sim::kNewFullUncommitted, Bytes(32, 7)}; });
    const std::string hsm = unit().Hsm_id;
    EditWorld([&](sim::World& w) {
        // The fault is tied to the module of unit 1 by its Hsm_id and makes queries come back with
        // CPRB codes 8 and 12. It holds for both turns of the loop below.
        sim::Fault f;
        f.kind = sim::FaultKind::CprbCodes;
        f.hsmId = hsm;
        f.returnCode = 8;
        f.reasonCode = 12;
        ASSERT_TRUE(sim::InjectFault(w, f).ok());
    });
    bind();
    // Clears the log, so that each turn of the loop can expect exactly one entry.
    NewRequests();
    for (const bool finalize : {false, true}) {
        SCOPED_TRACE(finalize);
        // Finalize and commit both need the pattern from the register query. When that fails they
        // must end there, before the attribute query and before anything is signed, so the blank
        // answers in term are enough.
        const sdk::Status st =
            finalize ? qx40cmds::FinalizeWK(run(), term.secrets, unit(), {alice})
                     : qx40cmds::CommitPendingWK(run(), term.secrets, unit(), {alice});
        ASSERT_FALSE(st.ok());
        // The heading names the CPRB as the source, unlike a refusal by the crypto module itself,
        // which starts with "Error reported by QX40 crypto module."
        EXPECT_EQ(st.error().text(),
                  "Error reported in QX40 CPRB.\nReturn code: 8\nReason code: 12");
        EXPECT_EQ(kinds(), std::vector<std::string>{"query:domain-info"});
    }
    EXPECT_EQ(unitState().newRegister.status, sim::kNewFullUncommitted);
}

TEST_F(SignedCommands, ControlPointsAreAdded) {
    aliceGoverns();
    ScriptedTerminal pw(passwords(2));
    Bytes cps(16, 0x00);
    // Points are counted from the most significant bit of the first byte. For 13, 13 / 8 gives
    // byte 1 and 13 % 8 gives bit 5, and 0x80 >> 5 is 0x04.
    cps[1] = 0x04;  // control point 13
    const sdk::Status st =
        qx40cmds::AddDomainControlPoints(run(), pw.secrets, unit(), cps, {alice});
    ASSERT_TRUE(st.ok()) << st.error().text();
    auto now = qx40cmds::QueryDomainControlPoints(run(), unit());
    ASSERT_TRUE(now) << now.error().text();
    EXPECT_TRUE(qx40cmds::ControlPointIsSet(*now, 13));
}

TEST_F(SignedCommands, RemovalIsSignedByTheCallerAndChecked) {
    // Two administrators with thresholds of 1: alice can sign alone, and after bob is removed one
    // administrator is left to meet the threshold.
    InstallAdmins({1}, {{alice, "alice"}, {bob, "bob"}});
    SetThresholds({1}, 1, 1);
    bind();
    const Bytes bobSKI = AdminFor(bob, "bob").ski;
    ScriptedTerminal pw(passwords(2));
    auto text = qx40cmds::CreateSignedHTPRequest(
        run(), pw.secrets, unit(), qx40cmds::RemoveDomainAdministratorRequest(bobSKI), {alice});
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(takeApart(*text).block.CmdID, *sdk::HexDecode("00000004"));  // remove an admin
    // Sends the finished text and checks the answer. Building and sending are separate steps here,
    // so that the identical text can be sent a second time.
    auto rsp = qx40cmds::ExchangeAdmin(run(), unit(), *text);
    EXPECT_TRUE(rsp) << rsp.error().text();
    ASSERT_EQ(unitState().administrators.size(), 1u);

    // The same request again: the counter has moved on.
    auto replay = qx40cmds::ExchangeAdmin(run(), unit(), *text);
    ASSERT_FALSE(replay);
    // The block still names the counter value that the first sending used up, so the module
    // answers 163 and removes nothing more.
    EXPECT_EQ(returnCode(replay.error()), 163u);
}

// The load of a new master key, as its caller strings the pieces together.
TEST_F(SignedCommands, TheImporterKeyAndTheImportBlocksLoadTheNewRegister) {
    aliceGoverns();
    ScriptedTerminal pw(passwords(2));
    auto genText = qx40cmds::CreateSignedHTPRequest(
        run(), pw.secrets, unit(), qx40cmds::GenerateImporterKey2048Request(), {alice});
    ASSERT_TRUE(genText) << genText.error().text();
    EXPECT_EQ(takeApart(*genText).block.CmdInput, Bytes(4, 0));
    auto genRsp = qx40cmds::ExchangeAdmin(run(), unit(), *genText);
    ASSERT_TRUE(genRsp) << genRsp.error().text();
    auto importer = qx40cmds::GenerateImporterKey2048Response(*genRsp);
    ASSERT_TRUE(importer) << importer.error().text();
    auto simImporter = sim::ImporterPublicKey(unitState().importerKeyDer);
    ASSERT_TRUE(simImporter);
    // The key read from the response and the one derived from the simulator's stored DER must have
    // the same identifier; otherwise the parts below would be sealed for a key the unit does not
    // hold.
    EXPECT_EQ(importer->SKI, simImporter->ski);

    // Queried only now, because generating the importer key was itself a signed command and moved
    // the counter on.
    auto latest = qx40cmds::QueryDomainAttributes(run(), unit());
    ASSERT_TRUE(latest);
    const qx40cmds::AdminRspBlk& b = latest->Block;
    // One value for the whole load: both parts and the carrier around them name the same next
    // counter.
    const Bytes counter = qx40cmds::IncrementTransactionCounter(b.TransactionCounter);
    Bytes parts;
    // Each round makes one key part: 32 bytes of the fill value are sealed for the importer key,
    // wrapped in an import block and signed by alice. The signed parts are joined one after the
    // other and not sent on their own.
    for (const std::uint8_t fill : {0x11, 0x22}) {
        auto sealed = qx40cmds::EncryptForImporter(*importer, sdk::SecureBytes(32, fill));
        ASSERT_TRUE(sealed);
        qx40cmds::RecipientInfo2048 info;
        info.Initialize(importer->SKI, *sealed);
        auto block = qx40cmds::ImportWKRequest(b.DomainID, b.ModuleID, counter, info);
        ASSERT_TRUE(block);
        auto part =
            qx40cmds::SignedAdminReq(pw.secrets, nullptr, b, qx40cmds::Encode(*block), {alice});
        ASSERT_TRUE(part) << part.error().text();
        parts.insert(parts.end(), part->begin(), part->end());
    }
    const auto carrier = qx40cmds::BigImportWKRequest(b.DomainID, b.ModuleID, counter, parts);
    // The carrier gets an empty key list: the signatures sit on the parts inside it, not on the
    // carrier.
    auto req = qx40cmds::SignedAdminReq(pw.secrets, nullptr, b, qx40cmds::Encode(carrier), {});
    ASSERT_TRUE(req);
    // The request text is addressed by module and domain index, which are derived from the unit's
    // entry.
    auto ix = qx40cmds::IndicesOf(unit());
    ASSERT_TRUE(ix) << ix.error().text();
    auto imported = qx40cmds::ExchangeAdmin(
        run(), unit(), qx40cmds::NewXPNUMRequest(ix->cryptoModuleIndex, ix->domainIndex, *req));
    ASSERT_TRUE(imported) << imported.error().text();
    auto info = qx40cmds::QueryDomainInfo(run(), unit());
    ASSERT_TRUE(info);
    // The load alone does not put the key to use. It leaves the new register full but uncommitted,
    // the state from which the commit test above starts.
    EXPECT_EQ(info->NewMKStatus, qx40cmds::NMK_STATUS_FULL_UNCOMMITTED);
}

}  // namespace
