// A run builds each crypto module's key once, whatever the number of answers
// checked with it: the listing in this process (its workers side by side) and
// a command on the selected units, each with the run's own keys, against a
// running cux-sim of three modules of two units each.
#include "qx40cmds/moduleKeys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/domains.h"
#include "cuxfuncs/steps/listing.h"
#include "cuxfuncs/steps/precheck.h"
#include "qx40cmds/queryDomainAttributes.h"
#include "sdk/configuration.h"
#include "sdk/run.h"
#include "sdk/terminal.h"
#include "sdk/writer.h"
#include "support/hostcontext.h"
#include "support/simunits.h"
#include "support/testing.h"

namespace {

using testing_support::ReadFile;

class RunModuleKeys : public testing_support::SimUnits {
  protected:
    void SetUp() override {
        StartWorld({"--instances", "1", "--modules", "3", "--units-per-module", "2"});
        if (HasFatalFailure()) return;
        // This process talks to the simulator itself.
        ::setenv("HOME", tmp.path().c_str(), 1);
        ::setenv("CUXTOOLFILES", files().c_str(), 1);
        ::setenv("NUBIRA_CONFIG_HOME", tmp.file("host").c_str(), 1);
        ::setenv("NUBIRA_COLOR", "false", 1);
        ::unsetenv("NUBIRA_HOME");
        for (const auto& [k, v] : server->env()) ::setenv(k.c_str(), v.c_str(), 1);
        ctx = testing_support::CuxContext();
        ASSERT_TRUE(ctx);
    }

    // One listing as a run with `keys`; what it printed on the error output.
    std::string list(qx40cmds::ModuleKeyMap& keys) {
        const sdk::CommandRun run{*ctx, nullptr, nullptr, &keys};
        testing_support::ScriptedInput in("");
        sdk::StringWriter out, err;
        sdk::TerminalUI ui(in.fd(), out, err);
        auto listed = cuxfuncs::displayDomains(run, ui);
        EXPECT_TRUE(listed && *listed) << (listed ? err.str() : listed.error().text());
        return err.str();
    }

    // The answers since the last call whose module signature was checked: all
    // the administrative ones but each module's first certificate, which
    // teaches the listing the key.
    std::size_t signedAnswers() {
        const auto requests = NewRequests();
        return OfKind(requests, "query:attributes").size() +
               OfKind(requests, "query:device-cert").size() - 3;
    }

    std::unique_ptr<sdk::PluginContext> ctx;
};

}  // namespace

TEST_F(RunModuleKeys, AListingBuildsEachModulesKeyOnce) {
    // The first listing also checks the answers of each module's chain walk,
    // the second trusts the cache; either builds each module's key once.
    const struct {
        const char* which;
        std::size_t answers;
    } listings[] = {{"first", 12}, {"second", 3}};
    for (const auto& l : listings) {
        SCOPED_TRACE(l.which);
        NewRequests();
        qx40cmds::ModuleKeyMap keys;
        EXPECT_EQ(list(keys), "");
        EXPECT_EQ(signedAnswers(), l.answers);
        EXPECT_EQ(keys.Built(), 3u);
    }
}

TEST_F(RunModuleKeys, TheUnitsOfAModuleShareItsKeyAndAWrongKeyStillFails) {
    qx40cmds::ModuleKeyMap listing;
    ASSERT_EQ(list(listing), "");
    auto entries = common::DecodeDomains(ReadFile(files() + "/DOMAINS"));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 6u);
    std::map<std::string, std::string> keyOf;  // serial number -> module key
    for (const common::DomainEntry& e : *entries) keyOf[e.Serial_num] = e.Public_key;
    ASSERT_EQ(keyOf.size(), 3u);

    // Six answers, two per module, against three keys built.
    qx40cmds::ModuleKeyMap keys;
    const sdk::CommandRun run{*ctx, nullptr, nullptr, &keys};
    NewRequests();
    auto check = cuxfuncs::CheckConsistentSigThr(run, *entries);
    ASSERT_TRUE(check) << check.error().text();
    EXPECT_TRUE(check->consistent);
    EXPECT_EQ(OfKind(NewRequests(), "query:attributes").size(), 6u);
    EXPECT_EQ(keys.Built(), 3u);

    // A unit recorded with another module's key, one the run has built already:
    // its module's answer does not verify with it.
    common::DomainEntry wrong = entries->back();
    for (const auto& [serial, key] : keyOf) {
        if (serial != wrong.Serial_num) wrong.Public_key = key;
    }
    auto refused = qx40cmds::QueryDomainAttributes(run, wrong);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Invalid signature in xcpAdminRsp");
    EXPECT_EQ(keys.Built(), 3u);
}
