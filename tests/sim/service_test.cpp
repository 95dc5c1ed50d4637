// The simulated service as the plug-in's service client sees it: tokens, the
// shapes of the listings, the HTP route, the faults, the log and persistence.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "common/httpRequests.h"
#include "lib/module.h"
#include "qx40cmds/adminRecords.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/oa2CertificateX.h"
#include "qx40cmds/oaCertificateX.h"
#include "qx40cmds/qx40cprb.h"
#include "qx40cmds/verifyCertificate.h"
#include "qx40cmds/verifyOA2Certificate.h"
#include "simfixture.h"

namespace {

using nlohmann::json;
using simtest::RunningSim;

// Runs the plug-in's request builders, client and parsers against a live simulator and compares
// what they report with the simulator's own world. The tests share this layout of eight units:
// units 0 to 3 belong to the first instance, 4 to 7 to the second, and each consecutive pair
// shares a module. A query text is built from a unit, sent by submitHtp, and its answer checked by
// buildAdminRspBlk against the module's key. Each test starts its own server, so faults and log
// entries don't carry over from one test to the next.
sim::TopologyOptions smallWorld() {
    sim::TopologyOptions o;
    o.instances = 2;
    o.modulesPerInstance = 2;
    o.unitsPerModule = 2;
    o.chainLength = 2;
    return o;
}

// The unit's attribute query, built by the plug-in's own protocol layer.
std::string attributeQuery(const sim::World& w, const sim::Unit& u) {
    qx40cmds::AdminBlk blk;
    blk.CmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADMQ_DOM_ATTRS);
    blk.DomainID = qx40cmds::BuildAdminDomainIndex(u.domainIndex);
    // The module is addressed by the index in its state, which is not the same thing as u.module,
    // its position in w.modules.
    return qx40cmds::CreateQueryHTPRequest(static_cast<int>(w.modules[u.module].state.index),
                                           u.domainIndex, blk);
}

// Asks for one certificate of the chain. The index is written big-endian into the four input
// bytes, so 1 becomes 00 00 00 01. The block names XCP_DOMAIN_0, while the request around it still
// carries the unit's own domain index.
std::string deviceCertQuery(const sim::World& w, const sim::Unit& u, std::uint32_t index) {
    qx40cmds::AdminBlk blk;
    blk.CmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADMQ_DEVICE_CERT);
    blk.DomainID = sdk::Bytes(qx40cmds::XCP_DOMAIN_0.begin(), qx40cmds::XCP_DOMAIN_0.end());
    blk.CmdInput = {static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
                    static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
    return qx40cmds::CreateQueryHTPRequest(static_cast<int>(w.modules[u.module].state.index),
                                           u.domainIndex, blk);
}

// The key in the lower-case hex form passed to buildAdminRspBlk, or an empty string when no public
// point can be had from the module's state.
std::string modulePublicKey(const sim::World& w, const sim::Unit& u) {
    auto point = sim::ModulePublicPoint(w.modules[u.module].state);
    return point ? sdk::HexLower(*point) : "";
}

// Sends one HTP request text with the plug-in's service client.
sdk::Result<std::string> submitHtp(RunningSim& sim, const sim::Unit& u, const std::string& text) {
    // Only the instance and HSM ids of `u` are used here, so a caller may pass a made-up unit to
    // address a pair that does not exist. A failure to build the request and a failure to send it
    // come back the same way, as the error of the result.
    simtest::SimContext ctx = sim.context();
    auto req = common::CreateSendHTPRequestHttpRequest(ctx, u.instanceId, u.hsmId, text);
    if (!req) return req.error();
    return common::SubmitHTPRequest(*req);
}

// Three routes (instance list, unit list, HTP) are tried with three bad tokens each, so nine
// requests must end in 401 before the plug-in's own wording of the error is checked.
TEST(SimService, RefusesEveryRouteWithoutTheWorldsToken) {
    RunningSim sim(smallWorld());
    const sim::World w = sim.world();
    const sim::Unit& u = w.units.front();
    // Takes what follows the first space: "Bearer abc" gives "abc".
    const std::string bare = w.token.substr(w.token.find(' ') + 1);
    const struct {
        const char* why;
        std::optional<std::string> auth;
    } tokens[] = {{"no header", std::nullopt},
                  {"another token", "Bearer eyJ.eyJ.sig"},
                  {"token without its type", bare}};
    const std::string paths[] = {"/v1/cux/crypto_instances/" + w.groups[0].guid,
                                 "/v1/cux/" + u.instanceId + "/hsms",
                                 "/v1/cux/" + u.instanceId + "/hsms/" + u.hsmId};
    for (const auto& t : tokens) {
        for (const std::string& path : paths) {
            SCOPED_TRACE(std::string(t.why) + " " + path);
            httplib::Headers h;
            if (t.auth) h.emplace("Authorization", *t.auth);
            // Only the third path has something after "/hsms/", so it alone is posted; the two
            // listings are fetched with GET. The posted body is well-formed, which leaves the
            // token as the reason for the refusal.
            auto r =
                path.ends_with("/hsms") || path.find("/hsms/") == std::string::npos
                    ? sim.client()->Get(path.c_str(), h)
                    : sim.client()->Post(path.c_str(), h, R"({"request":"x"})", "application/json");
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 401);
        }
    }
    // What the plug-in makes of it.
    simtest::SimContext wrong("Bearer not.the.token", w.groups[0].guid);
    // The group id in this context is a real one, so only the token is wrong.
    auto req = common::CreateQueryCryptoInstancesRequest(wrong);
    ASSERT_TRUE(req);
    auto ids = common::SubmitQueryCryptoInstancesRequest(*req);
    ASSERT_FALSE(ids);
    EXPECT_TRUE(ids.error().text().starts_with(
        "Error querying service instances.\nStatus code: 401\nMessage: "));
    EXPECT_NE(ids.error().text().find("\nYour access token is invalid"), std::string::npos);
}

// Walks every instance of the first group and checks each listed unit against the world. The
// plug-in returns ids, locations and serial numbers as parallel lists: entry i of each describes
// the same unit.
TEST(SimService, ListsInstancesAndUnitsInTheShapeThePluginReads) {
    RunningSim sim(smallWorld());
    const sim::World w = sim.world();
    simtest::SimContext ctx = sim.context();
    auto req = common::CreateQueryCryptoInstancesRequest(ctx);
    ASSERT_TRUE(req);
    auto ids = common::SubmitQueryCryptoInstancesRequest(*req);
    ASSERT_TRUE(ids) << ids.error().text();
    EXPECT_EQ(*ids, w.groups[0].instances);

    // Four pieces in square brackets; the last two are decimal indices.
    auto bracketedPieces = [](const std::string& loc) {
        // "[A].[B].[3].[17]" becomes A, B, 3, 17. Any breach of the form gives an empty list, so
        // the caller needs to check only for four pieces.
        std::vector<std::string> pieces;
        std::size_t start = 0;
        for (std::size_t dot; (dot = loc.find('.', start)) != std::string::npos; start = dot + 1) {
            pieces.push_back(loc.substr(start, dot - start));
        }
        // The loop ends at the last dot, so the piece after it is added here.
        pieces.push_back(loc.substr(start));
        for (std::string& p : pieces) {
            // A length under 3 rules out "[]". An empty piece would pass the digit check below and
            // then make std::stoul throw.
            if (p.size() < 3 || p.front() != '[' || p.back() != ']')
                return std::vector<std::string>{};
            p = p.substr(1, p.size() - 2);
        }
        if (pieces.size() != 4) return std::vector<std::string>{};
        for (int i : {2, 3}) {
            if (pieces[i].find_first_not_of("0123456789") != std::string::npos)
                return std::vector<std::string>{};
        }
        return pieces;
    };
    std::map<std::string, std::string> serialOfModule;  // partial location -> serial
    std::set<std::string> hsms;
    const sim::UnitIndex index(w);
    for (const std::string& id : *ids) {
        auto ureq = common::CreateQueryDomainsHttpRequest(ctx, id);
        ASSERT_TRUE(ureq);
        auto units = common::SubmitQueryDomainsRequest(*ureq);
        ASSERT_TRUE(units) << units.error().text();
        ASSERT_EQ(units->hsmIds.size(), 4u);  // two modules of two units each
        for (std::size_t i = 0; i < units->hsmIds.size(); ++i) {
            const std::string& loc = units->locations[i];
            const std::vector<std::string> pieces = bracketedPieces(loc);
            ASSERT_EQ(pieces.size(), 4u) << loc;
            EXPECT_EQ(units->serialNumbers[i].size(), 8u);
            // Dropping the last piece leaves what names the module: "[A].[B].[3].[17]" gives
            // "[A].[B].[3]".
            const std::string partial = loc.substr(0, loc.rfind('.'));
            // Units of one module share its location's first three pieces and serial.
            const auto [it, fresh] = serialOfModule.emplace(partial, units->serialNumbers[i]);
            // emplace keeps the serial stored by the module's first unit, so this compares a later
            // unit with it; for the first unit it holds trivially.
            EXPECT_EQ(it->second, units->serialNumbers[i]);
            // The set lives across the instance loop, so an id repeated under another instance
            // fails too.
            EXPECT_TRUE(hsms.insert(units->hsmIds[i]).second) << "hsm_id listed twice";
            const sim::Unit* u = index.Find(id, units->hsmIds[i]);
            ASSERT_NE(u, nullptr);
            EXPECT_EQ(std::stoul(pieces[3]), u->domainIndex);
        }
    }
    // Two instances of two modules each: a partial location shared by two modules would make this
    // less than 4.
    EXPECT_EQ(serialOfModule.size(), 4u);

    // An instance the world does not have: 404 with its explanation.
    auto bad = common::CreateQueryDomainsHttpRequest(ctx, "no-such-instance");
    ASSERT_TRUE(bad);
    auto none = common::SubmitQueryDomainsRequest(*bad);
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().text().find("Status code: 404"), std::string::npos);
    EXPECT_NE(none.error().text().find("could not be found"), std::string::npos);
}

// Units 0 and 1 share a module and unit 5 sits in the other instance, so the picks cover two
// domains of one module as well as a second instance.
TEST(SimService, HtpRequestsReachTheAddressedUnitAndAreLogged) {
    RunningSim sim(smallWorld());
    const sim::World w = sim.world();
    for (const std::size_t i : {0u, 1u, 5u}) {
        const sim::Unit& u = w.units[i];
        SCOPED_TRACE(u.hsmId);
        auto text = submitHtp(sim, u, attributeQuery(w, u));
        ASSERT_TRUE(text) << text.error().text();
        // Signed by this unit's module: the plug-in's check passes with its key only.
        EXPECT_TRUE(qx40cmds::buildAdminRspBlk(*text, modulePublicKey(w, u), {}));
        // With two units to a module, two places on is always the next module; the remainder wraps
        // within the eight units.
        const sim::Unit& other = w.units[(i + 2) % w.units.size()];  // another module
        EXPECT_FALSE(qx40cmds::buildAdminRspBlk(*text, modulePublicKey(w, other), {}));
    }
    // A unit addressed under another instance is not found.
    auto wrongInstance = submitHtp(sim, {w.units[0].hsmId, w.units[4].instanceId, 0, 0}, "x");
    ASSERT_FALSE(wrongInstance);
    EXPECT_NE(wrongInstance.error().text().find("Status code: 404"), std::string::npos);

    const std::vector<json> log = sim.log();
    // Three answered queries and the refused one, in the order sent: entry 2 is unit 5, entry 3
    // the 404.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0]["route"], "htp");
    EXPECT_EQ(log[0]["instance"], w.units[0].instanceId);
    EXPECT_EQ(log[0]["hsm_id"], w.units[0].hsmId);
    EXPECT_EQ(log[0]["kind"], "query:attributes");
    EXPECT_EQ(log[0]["return_code"], 0);
    EXPECT_EQ(log[2]["hsm_id"], w.units[5].hsmId);
    EXPECT_EQ(log[3]["status"], 404);
}

// The route judges the JSON around the request, not the HTP text in it: "1" is no usable HTP text
// and still gets 200. An extra member, a value that is no string, an array or broken JSON gives
// 400, and a wrong content type 415.
TEST(SimService, StrictAboutTheBodyOfAnHtpRequest) {
    RunningSim sim(smallWorld(), /*https=*/false);
    const sim::World w = sim.world();
    const sim::Unit& u = w.units[0];
    const std::string path = "/v1/cux/" + u.instanceId + "/hsms/" + u.hsmId;
    const struct {
        const char* body;
        const char* type;
        int status;
    } cases[] = {
        {R"({"request":"1"})", "application/json", 200},
        {R"({"request":"1","extra":"2"})", "application/json", 400},
        {R"({"request":1})", "application/json", 400},
        {R"(["request"])", "application/json", 400},
        {R"({"request":)", "application/json", 400},
        {R"({"request":"1"})", "text/plain", 415},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = sim.client()->Post(path.c_str(), sim.auth(), c.body, c.type);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
    }
}

// Each fault kind, and what the plug-in's parsers make of the answer.
TEST(SimService, FaultsReachThePluginAsTheServiceWouldSendThem) {
    RunningSim sim(smallWorld());
    const sim::World w = sim.world();
    const sim::Unit& u = w.units[0];
    const std::string key = modulePublicKey(w, u);
    const std::string htpPrefix = "Error sending HTPRequest to target service instance.";
    const struct {
        const char* why;
        json fault;
        std::string expect;  // the start of the first error the plug-in reports
    } cases[] = {
        {"401 with a body",
         {{"kind", "http-status"}, {"status", 401}, {"body", "expired"}},
         htpPrefix + "\nStatus code: 401\nMessage: expired\nYour access token is invalid"},
        {"403 with a body",
         {{"kind", "http-status"}, {"status", 403}, {"body", "forbidden"}},
         htpPrefix + "\nStatus code: 403\nMessage: forbidden"},
        {"404 without a body",
         {{"kind", "http-status"}, {"status", 404}},
         htpPrefix + "\nStatus code: 404\nMessage: \nThe service instance or crypto unit"},
        {"500",
         {{"kind", "http-status"}, {"status", 500}, {"body", "down"}},
         htpPrefix + "\nStatus code: 500\nMessage: down\nOrvan Halvex is currently unavailable."},
        // A kept connection that drops is tried again on a fresh one, as libcurl
        // does: only a service that keeps dropping reaches the user.
        {"dropped connection",
         {{"kind", "drop-connection"}, {"once", false}},
         htpPrefix + "\nMessage: "},
        {"empty body", {{"kind", "empty-body"}}, htpPrefix + "\nMessage: empty response body"},
        {"empty response", {{"kind", "empty-response"}}, htpPrefix + "\nNo HPTResponse returned."},
        {"short status record",
         {{"kind", "short-status"}},
         "Invalid HTPResponse, invalid error information."},
        {"service error",
         {{"kind", "service-error"}, {"error_type", "9"}, {"return_code", 2}, {"reason_code", 0}},
         "HTPResponse error.\nError message:  Crypto Module index is not within the allowed "
         "range.\nProgram ID:     CUXSIMSV"},
        {"CPRB codes",
         {{"kind", "cprb-codes"}, {"return_code", 8}, {"reason_code", 12}},
         "Error reported in QX40 CPRB.\nReturn code: 8\nReason code: 12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        json f = c.fault;
        f["hsm_id"] = u.hsmId;
        // Faults are used up by one request unless the case says otherwise, as the dropped
        // connection does.
        if (!f.contains("once")) f["once"] = true;
        sim.fault(f);
        auto text = submitHtp(sim, u, attributeQuery(w, u));
        // A fault may surface in either of two layers: the client reports it when sending, or the
        // text arrives and the parser refuses it. If neither fails, this stays empty and matches
        // no expected start.
        std::string got;
        if (!text) {
            got = text.error().text();
        } else if (auto blk = qx40cmds::buildAdminRspBlk(*text, key, {}); !blk) {
            got = blk.error().text();
        }
        EXPECT_TRUE(got.starts_with(c.expect)) << got;
        // A lasting fault must go before the next request, which has to succeed.
        if (!f["once"].get<bool>()) sim.clearFaults();
        // Set once: the next request is answered normally.
        auto again = submitHtp(sim, u, attributeQuery(w, u));
        ASSERT_TRUE(again) << again.error().text();
        EXPECT_TRUE(qx40cmds::buildAdminRspBlk(*again, key, {}));
    }
    // Single-use faults remove themselves from the world and the lasting one was cleared, so none
    // may be left.
    EXPECT_TRUE(sim.world().faults.empty());
}

// Puts three faults on one unit in turn. Each must leave the HTP exchange itself working and show
// only when the plug-in examines the module's answer or the certificate in it.
TEST(SimService, ModuleAndChainFaultsPassThroughToTheModule) {
    RunningSim sim(smallWorld());
    const sim::World w = sim.world();
    const sim::Unit& u = w.units[0];
    const sim::Unit& neighbour = w.units[2];  // another module
    const std::string key = modulePublicKey(w, u);

    sim.fault(
        {{"kind", "module-codes"}, {"hsm_id", u.hsmId}, {"return_code", 209}, {"reason_code", 66}});
    // The fault was set without "once", so the second round must fail like the first.
    for (int i = 0; i < 2; ++i) {  // until cleared
        auto text = submitHtp(sim, u, attributeQuery(w, u));
        ASSERT_TRUE(text);
        auto blk = qx40cmds::buildAdminRspBlk(*text, key, {});
        ASSERT_FALSE(blk);
        // Checked first because the next lines dereference the codes.
        ASSERT_TRUE(blk.error().codes());
        EXPECT_EQ(blk.error().codes()->returnCode, 209u);
        EXPECT_EQ(blk.error().codes()->reasonCode, 66u);
    }
    // Sent while the fault is still set, to show that it stays with its own unit.
    auto other = submitHtp(sim, neighbour, attributeQuery(w, neighbour));
    ASSERT_TRUE(other);
    EXPECT_TRUE(qx40cmds::buildAdminRspBlk(*other, modulePublicKey(w, neighbour), {}));
    sim.clearFaults();

    sim.fault({{"kind", "bad-module-signature"}, {"hsm_id", u.hsmId}, {"once", true}});
    // This request uses up the signature fault, so the certificate answers below verify and only
    // the chain itself is bad.
    auto badSig = submitHtp(sim, u, attributeQuery(w, u));
    ASSERT_TRUE(badSig);
    EXPECT_FALSE(qx40cmds::buildAdminRspBlk(*badSig, key, {}));

    // A chain fault makes the unit serve a rebuilt chain whose certificate 1 has a
    // bad signature: the plug-in's own chain check must refuse it.
    sim.fault({{"kind", "chain"},
               {"hsm_id", u.hsmId},
               {"chain_fault", "bad-signature"},
               {"chain_index", 1}});
    // The chain check calls this for the further certificates it needs. Every call makes a full
    // round trip and checks the answer's signature before handing on the output. It captures by
    // reference, so it must not outlive this test's locals.
    const qx40cmds::DeviceCertificateFetcher fetch =
        [&](std::uint32_t i) -> sdk::Result<sdk::Bytes> {
        auto text = submitHtp(sim, u, deviceCertQuery(w, u, i));
        if (!text) return text.error();
        auto blk = qx40cmds::buildAdminRspBlk(*text, key, {});
        if (!blk) return blk.error();
        return blk->CmdOutput;
    };
    auto own = fetch(0);
    ASSERT_TRUE(own) << own.error().text();
    ASSERT_FALSE(own->empty());
    sdk::Status verdict;
    // The first byte tells the two certificate forms apart, and each has its own parser and chain
    // check. Reading it relies on the check for an empty answer above.
    if ((*own)[0] == qx40cmds::OA2_CERTIFICATE_MAGIC) {
        qx40cmds::OA2CertificateX cert;
        ASSERT_TRUE(cert.Init(*own));
        verdict = qx40cmds::VerifyOA2Certificate(fetch, 0, cert);
    } else {
        qx40cmds::OACertificateX cert;
        ASSERT_TRUE(cert.Init(*own));
        verdict = qx40cmds::VerifyCertificate(fetch, 0, cert);
    }
    ASSERT_FALSE(verdict);
    // A refusal alone could come from a failed fetch; the word ties it to the planted fault.
    EXPECT_NE(verdict.error().text().find("signature"), std::string::npos)
        << verdict.error().text();
    const std::vector<json> log = sim.log();
    // The last request sent was a certificate fetch, so the newest entry must carry both the fault
    // and the query kind.
    EXPECT_EQ(log.back()["fault"], "chain");
    EXPECT_EQ(log.back()["kind"], "query:device-cert");
}

// The listed instance has four units. Only the second may show the planted serial; the first, in
// the same module, must keep the real one.
TEST(SimService, SerialMismatchChangesOnlyTheUnitList) {
    RunningSim sim(smallWorld());
    const sim::World w = sim.world();
    const sim::UnitIndex index(w);
    const sim::Unit& u = w.units[1];
    sim.fault({{"kind", "serial-mismatch"}, {"hsm_id", u.hsmId}, {"serial", "XXXX0000"}});
    simtest::SimContext ctx = sim.context();
    auto req = common::CreateQueryDomainsHttpRequest(ctx, u.instanceId);
    ASSERT_TRUE(req);
    auto units = common::SubmitQueryDomainsRequest(*req);
    ASSERT_TRUE(units);
    for (std::size_t i = 0; i < units->hsmIds.size(); ++i) {
        const sim::Unit* unit = index.Find(u.instanceId, units->hsmIds[i]);
        ASSERT_NE(unit, nullptr);
        // Real serials come from the world read before the fault was set.
        EXPECT_EQ(units->serialNumbers[i],
                  unit->hsmId == u.hsmId ? "XXXX0000" : w.modules[unit->module].state.serial);
    }
}

TEST(SimService, WorldAndFaultsSurviveARestart) {
    RunningSim sim(smallWorld());
    // A copy, so that it stays usable while the server is stopped and started again.
    const sim::Unit u = sim.world().units[3];
    sim.fault({{"kind", "http-status"}, {"hsm_id", u.hsmId}, {"status", 500}});
    // Taken after the fault was set, so the comparison after the restart covers the fault as well
    // as the topology.
    const json before = sim::WorldToJson(sim.world());
    sim.stop();
    sim.start();
    EXPECT_EQ(sim::WorldToJson(sim.world()), before);
    // Equal JSON shows only that the fault was restored; this shows that it still acts on
    // requests.
    auto r = submitHtp(sim, u, attributeQuery(sim.world(), u));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("Status code: 500"), std::string::npos);
}

}  // namespace
