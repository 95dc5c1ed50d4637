// The service's rewrites of what no module signs (lib/tamper.h) and the
// faults that ask for them: read back with the plug-in's own readers, so a
// rewrite that a client could tell from a real answer fails here.
#include "lib/tamper.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/asn1.h"
#include "lib/faults.h"
#include "lib/module.h"
#include "qx40cmds/adminRecords.h"
#include "qx40cmds/journalRecords.h"
#include "qx40cmds/queryDomainInfo.h"
#include "qx40cmds/qx40cprb.h"

namespace {

using qx40cmds::AdminBlk;
using qx40cmds::AdminReq;
using qx40cmds::IdBytes;
using sdk::Bytes;

// Requests are addressed with this pair and the module in the second test is built with it.
// kDomain is the module's only domain there, so its state sits at domains[0], not domains[4].
constexpr int kModuleIndex = 2;
constexpr std::uint32_t kDomain = 4;

// Three stand-ins for signed key part requests, each a SEQUENCE holding one
// distinct byte, and the import carrier that holds them in order.
std::vector<Bytes> standIns() {
    return {common::Asn1FormSequence({{0x04, 0x01, 0x01}}),
            common::Asn1FormSequence({{0x04, 0x01, 0x02}}),
            common::Asn1FormSequence({{0x04, 0x01, 0x03}})};
}
// Only the command's payload varies between calls. The fixed fields let two request texts be
// compared whole.
AdminBlk carrierBlock(const Bytes& carried) {
    return AdminBlk{IdBytes(qx40cmds::XCP_ADM_IMPORT_WK), Bytes(8, 0x44), Bytes(16, 0x4d),
                    Bytes(8, 0x07), carried};
}
std::string requestText(const AdminBlk& block) {
    // The block is encoded first and then nested in the request, so a changed payload length also
    // reaches the structures around it. Comparing whole texts therefore checks those lengths too.
    const Bytes req = qx40cmds::Encode(
        AdminReq{IdBytes(qx40cmds::FNID_ADMIN), Bytes(4, 0x44), qx40cmds::Encode(block), {}});
    return qx40cmds::NewXPNUMRequest(kModuleIndex, kDomain, req);
}

TEST(RewriteCarrier, PassesOnThePartsAtThePlacesNamedAndNothingElseChanges) {
    const std::vector<Bytes> parts = standIns();
    Bytes all;
    // The parts are joined with no separator, so only each SEQUENCE's own length tells where the
    // next one begins.
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    const std::string original = requestText(carrierBlock(all));

    const struct {
        const char* why;
        // Places count from 1 while `expected` counts from 0: places {3, 2, 3} pick parts[2],
        // parts[1], parts[2].
        std::vector<unsigned> places;
        std::vector<std::size_t> expected;  // indices into `parts`
    } cases[] = {
        {"one part twice", {1, 1}, {0, 0}},
        {"one of three dropped", {1, 3}, {0, 2}},
        {"repeated and reordered", {3, 2, 3}, {2, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Every case starts from the same original, so no case sees the rewrite of another.
        auto rewritten = sim::RewriteCarrier(original, c.places);
        ASSERT_TRUE(rewritten) << rewritten.error().text();
        Bytes carried;
        for (const std::size_t i : c.expected) {
            carried.insert(carried.end(), parts[i].begin(), parts[i].end());
        }
        // Exactly the text a client would have sent with those parts.
        EXPECT_EQ(*rewritten, requestText(carrierBlock(carried)));
        // The comparison above relies on this file's own builder; here the plug-in's reader must
        // still take the text for an import.
        auto kind = qx40cmds::RequestKind(*rewritten);
        ASSERT_TRUE(kind) << kind.error().text();
        EXPECT_EQ(*kind, "command:import");
    }
    // Place 1 exists but place 4 does not: one bad place refuses the whole rewrite instead of
    // being skipped.
    EXPECT_FALSE(sim::RewriteCarrier(original, {1, 4}));
    AdminBlk notImport = carrierBlock(all);
    // The payload stays the same and only the command differs, so the refusal turns on the command
    // identifier.
    notImport.CmdID = IdBytes(qx40cmds::XCP_ADM_COMMIT_WK);
    EXPECT_FALSE(sim::RewriteCarrier(requestText(notImport), {1}));
}

TEST(ForgeDomainInfo, TheClientReadsWhatTheFaultChoseAndTheModulesOwnForTheRest) {
    auto module = sim::NewModule("SIM00077", kModuleIndex, {kDomain});
    ASSERT_TRUE(module);
    // Different fill bytes in the two registers show which one a value read back came from.
    module->domains[0].currentRegister = {sim::kCurrentValid, Bytes(32, 0xcc)};
    module->domains[0].newRegister = {sim::kNewFullUncommitted, Bytes(32, 0xaa)};
    const std::string request = qx40cmds::QueryDomainInfoRequest(kModuleIndex, kDomain);
    // The real answer is taken once, after the registers are set, and each case forges from it
    // afresh.
    const std::string real = sim::HandleHTPRequest(*module, kDomain, request).responseText;

    // Each case lists all four values the client must read, including those the fault leaves
    // alone. Patterns are given as hex, so 64 times 'b' becomes 32 bytes of 0xbb. In the second
    // case the current status becomes empty while its pattern stays 0xcc: status and pattern are
    // chosen separately.
    const struct {
        const char* why;
        nlohmann::json fault;
        std::uint32_t currentStatus, newStatus;
        Bytes currentVp, newVp;
    } cases[] = {
        {"the new pattern only",
         {{"new_vp", std::string(64, 'b')}},
         qx40cmds::CMK_STATUS_VALID,
         qx40cmds::NMK_STATUS_FULL_UNCOMMITTED,
         Bytes(32, 0xcc),
         Bytes(32, 0xbb)},
        {"committed, current cleared",
         {{"new_status", 3}, {"current_status", 0}},
         qx40cmds::MK_STATUS_EMPTY,
         qx40cmds::NMK_STATUS_FULL_COMMITTED,
         Bytes(32, 0xcc),
         Bytes(32, 0xaa)},
        {"everything",
         {{"new_status", 0},
          {"new_vp", std::string(64, '0')},
          {"current_status", 1},
          {"current_vp", std::string(64, 'd')}},
         qx40cmds::CMK_STATUS_VALID,
         qx40cmds::MK_STATUS_EMPTY,
         Bytes(32, 0xdd),
         Bytes(32, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        nlohmann::json j = c.fault;
        j["kind"] = "domain-info";
        auto fault = sim::FaultFromJson(j);
        ASSERT_TRUE(fault) << fault.error().text();
        // The forging below uses the fault after a trip through JSON, so a field that FaultToJson
        // dropped would fail the checks on the values.
        auto again = sim::FaultFromJson(sim::FaultToJson(*fault));
        ASSERT_TRUE(again) << again.error().text();
        auto forged = sim::ForgeDomainInfo(real, *again);
        ASSERT_TRUE(forged) << forged.error().text();
        auto info = qx40cmds::QueryDomainInfoRsp(*forged);
        ASSERT_TRUE(info) << info.error().text();
        EXPECT_EQ(info->CurrentMKStatus, c.currentStatus);
        EXPECT_EQ(info->NewMKStatus, c.newStatus);
        EXPECT_EQ(info->CurrentMKVP, c.currentVp);
        EXPECT_EQ(info->NewMKVP, c.newVp);
    }
}

TEST(RewriteFaults, AreRefusedWhenTheyCannotBePlayed) {
    // The JSON library turns a braced list into an object when each element is a pair starting
    // with a string, and otherwise into an array. So {"parts", {1, 0}} holds the array [1, 0].
    const struct {
        const char* why;
        nlohmann::json fault;
    } cases[] = {
        {"carrier-parts without parts", {{"kind", "carrier-parts"}}},
        {"a place 0", {{"kind", "carrier-parts"}, {"parts", {1, 0}}}},
        {"parts on another kind", {{"kind", "careless-import"}, {"parts", {1}}}},
        {"carrier-parts on the unit list",
         {{"kind", "carrier-parts"}, {"parts", {1}}, {"route", "hsms"}}},
        {"domain-info choosing nothing", {{"kind", "domain-info"}}},
        {"a current state the new register has", {{"kind", "domain-info"}, {"current_status", 2}}},
        {"a new state the current register has", {{"kind", "domain-info"}, {"new_status", 1}}},
        {"a pattern of 31 bytes", {{"kind", "domain-info"}, {"new_vp", std::string(62, 'a')}}},
        {"a pattern on another kind", {{"kind", "empty-body"}, {"new_vp", std::string(64, 'a')}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Only the refusal is checked, not its reason, so a new case should break a single rule.
        EXPECT_FALSE(sim::FaultFromJson(c.fault));
    }
    // A well-formed fault of the same kind is accepted, which shows that the kind itself is not
    // what was refused. The repeated place must survive as {1, 1}, since sending a part twice
    // depends on it.
    auto ok = sim::FaultFromJson({{"kind", "carrier-parts"}, {"parts", {1, 1}}});
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->parts, (std::vector<unsigned>{1, 1}));
}

}  // namespace
