// The load of a first listing against a world of 100 modules and 200 units:
// one instance list, the unit lists, and one certificate and one attribute
// query per module, through the plug-in's own service client over HTTPS.
// A measurement, not a check: it runs only with CUX_SIM_MEASURE set.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "common/httpRequests.h"
#include "qx40cmds/adminRecords.h"
#include "qx40cmds/adminRsp.h"
#include "simfixture.h"

namespace {

// Builds the world, then replays over one client context the requests a first listing makes, and
// prints the time taken by each phase. The instance list gives the ids, each id gives a unit list,
// and the first unit met of a module triggers that module's two queries. An ASSERT on each request
// ends the run at the first failure, so no rate is printed for a load cut short.
TEST(SimLoad, ListingShapedLoadOnAHundredModules) {
    if (std::getenv("CUX_SIM_MEASURE") == nullptr) GTEST_SKIP() << "set CUX_SIM_MEASURE to run";
    using Clock = std::chrono::steady_clock;
    sim::TopologyOptions o;
    o.instances = 4;
    o.modulesPerInstance = 25;
    o.unitsPerModule = 2;
    const auto built = Clock::now();
    simtest::RunningSim sim(o);
    const double buildSeconds = std::chrono::duration<double>(Clock::now() - built).count();
    const sim::World w = sim.world();
    // Units found through the index name their module by position in w.modules, so the index and
    // the later lookups must use the same snapshot.
    const sim::UnitIndex index(w);
    ASSERT_EQ(w.modules.size(), 100u);
    ASSERT_EQ(w.units.size(), 200u);
    simtest::SimContext ctx = sim.context();

    std::size_t requests = 0;
    // Starts after the world and the context exist, so the rate covers the requests and the
    // client's own work on them, not the build.
    const auto start = Clock::now();
    auto ireq = common::CreateQueryCryptoInstancesRequest(ctx);
    ASSERT_TRUE(ireq);
    auto ids = common::SubmitQueryCryptoInstancesRequest(*ireq);
    ASSERT_TRUE(ids) << ids.error().text();
    ++requests;
    std::set<std::size_t> queried;  // modules
    for (const std::string& id : *ids) {
        auto ureq = common::CreateQueryDomainsHttpRequest(ctx, id);
        ASSERT_TRUE(ureq);
        auto units = common::SubmitQueryDomainsRequest(*ureq);
        ASSERT_TRUE(units) << units.error().text();
        ++requests;
        for (const std::string& hsm : units->hsmIds) {
            const sim::Unit* u = index.Find(id, hsm);
            ASSERT_NE(u, nullptr);
            // The second unit of a module fails the insert and is skipped: 200 units give 100
            // pairs of queries.
            if (!queried.insert(u->module).second) continue;
            const int cmi = static_cast<int>(w.modules[u->module].state.index);
            qx40cmds::AdminBlk cert;
            cert.CmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADMQ_DEVICE_CERT);
            cert.DomainID = sdk::Bytes(8, 0);
            // The input is a four-byte certificate index; zero asks for the first certificate of
            // the chain.
            cert.CmdInput = sdk::Bytes(4, 0);
            qx40cmds::AdminBlk attrs;
            attrs.CmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADMQ_DOM_ATTRS);
            attrs.DomainID = qx40cmds::BuildAdminDomainIndex(u->domainIndex);
            for (const qx40cmds::AdminBlk* blk : {&cert, &attrs}) {
                const std::string text = qx40cmds::CreateQueryHTPRequest(cmi, u->domainIndex, *blk);
                auto req = common::CreateSendHTPRequestHttpRequest(ctx, id, hsm, text);
                ASSERT_TRUE(req);
                auto answer = common::SubmitHTPRequest(*req);
                ASSERT_TRUE(answer) << answer.error().text();
                ++requests;
            }
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // One instance list, four unit lists, and two queries for each of 100 modules: 205 in all. The
    // 200 here counts queries, not units.
    EXPECT_EQ(requests, 1 + 4 + 200u);
    std::printf("world of 100 modules / 200 units built in %.2f s\n", buildSeconds);
    std::printf("listing-shaped load: %zu requests in %.3f s, %.1f requests/s\n", requests, seconds,
                static_cast<double>(requests) / seconds);
}

}  // namespace
