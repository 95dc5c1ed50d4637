// Which crypto modules a listing trusts: a module whose OA certificate chain
// fails verification, and the CRYPTOMODULES cache against the key a module
// actually has. Whole processes against a running cux-sim.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/simunits.h"
#include "support/testing.h"

namespace {

using nlohmann::json;
using testing_support::BinaryPath;
using testing_support::Contains;
using testing_support::Occurrences;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::WriteFile;

// Two crypto modules of two crypto units each, in one service instance.
class Trust : public testing_support::SimUnits {
  protected:
    void SetUp() override {
        StartWorld({"--instances", "1", "--modules", "2", "--units-per-module", "2"});
        if (HasFatalFailure()) return;
        // Which units sit on which module, from the simulator itself.
        const json world = json::parse(sim({"dump", "--state", state}));
        for (const json& u : world.at("units")) {
            hsmsOf[u["serial_number"].get<std::string>()].push_back(u["hsm_id"]);
        }
        ASSERT_EQ(hsmsOf.size(), 2u);
        faulty = hsmsOf.begin()->first;
        sound = hsmsOf.rbegin()->first;
    }

    std::string sim(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {BinaryPath("cux-sim")};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = RunProcess(argv);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return r.out;
    }
    // The module `faulty` serves a chain with this fault from now on.
    void breakChain(const std::string& fault, const std::string& index) {
        for (const std::string& hsm : hsmsOf[faulty]) {
            sim({"fault", "--state", state, "--kind", "chain", "--hsm", hsm, "--chain-fault", fault,
                 "--index", index});
        }
    }
    void mendChain() { sim({"fault", "--state", state, "--clear"}); }

    testing_support::ProcessResult listing() {
        auto r = cux({"cryptounits"});
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.err, "") << "a refused module is no failure";
        return r;
    }

    // CRYPTOMODULES as serial number -> key.
    std::map<std::string, std::string> cached() {
        std::map<std::string, std::string> byserial;
        for (const json& e : json::parse(ReadFile(tmp.file("files/CRYPTOMODULES")))) {
            byserial[e["serial_num"]] = e["public_key"];
        }
        return byserial;
    }
    void writeCache(const std::map<std::string, std::string>& byserial) {
        json entries = json::array();
        for (const auto& [serial, key] : byserial) {
            entries.push_back({{"serial_num", serial}, {"public_key", key}});
        }
        WriteFile(tmp.file("files/CRYPTOMODULES"), entries.dump());
    }
    // The listed units' hsm ids and the module key each DOMAINS entry carries.
    std::map<std::string, std::string> listedKeys() {
        std::map<std::string, std::string> byhsm;
        for (const json& e : json::parse(ReadFile(tmp.file("files/DOMAINS")))) {
            byhsm[e["hsm_id"]] = e["public_key"];
        }
        return byhsm;
    }
    std::set<std::string> unitsOf(const std::string& serial) {
        return {hsmsOf[serial].begin(), hsmsOf[serial].end()};
    }
    static std::set<std::string> hsms(const std::map<std::string, std::string>& byhsm) {
        std::set<std::string> s;
        for (const auto& [hsm, key] : byhsm) s.insert(hsm);
        return s;
    }

    std::map<std::string, std::vector<std::string>> hsmsOf;  // serial number -> units
    std::string faulty, sound;                               // serial numbers
};

TEST_F(Trust, ModuleWhoseChainFailsIsLeftOutAndNotCached) {
    const struct {
        const char* fault;
        const char* index;
        const char* reason;  // the verifier's text, shown between the warnings
    } cases[] = {
        {"bad-signature", "1", "Invalid signature in OA certificate"},
        {"unknown-root", "0", "Unrecognized Orvan root key in OA certificate chain."},
        {"self-signed", "0", "Self-signed OA certificates are not allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        mendChain();
        std::filesystem::remove(tmp.file("files/CRYPTOMODULES"));
        std::filesystem::remove(tmp.file("files/DOMAINS"));
        breakChain(c.fault, c.index);

        const auto r = listing();
        EXPECT_TRUE(Contains(r.out, "Verifying the OA certificate chain for serial number " +
                                        faulty + "...\nOA certificate verification failed for " +
                                        faulty + ".\n" + c.reason +
                                        "\nYou are not allowed to use this crypto module.\n"
                                        "Contact Nubira Support for assistance.\n"))
            << r.out;
        // One report for the module, not one per unit.
        EXPECT_EQ(Occurrences(r.out, "OA certificate verification failed"), 1u) << r.out;
        EXPECT_TRUE(
            Contains(r.out, "Successfully verified the OA certificate chain for " + sound + "."));
        EXPECT_EQ(hsms(listedKeys()), unitsOf(sound));
        EXPECT_EQ(cached().count(faulty), 0u);
        EXPECT_EQ(cached().count(sound), 1u);

        // Not cached, so the next listing tries again, and fails again.
        const auto again = listing();
        EXPECT_EQ(Occurrences(again.out, "Verifying the OA certificate chain"), 1u) << again.out;
        EXPECT_TRUE(Contains(again.out, "OA certificate verification failed for " + faulty + "."));
        EXPECT_EQ(hsms(listedKeys()), unitsOf(sound));
    }

    // Once the module serves a sound chain it is verified, cached and listed.
    mendChain();
    const auto r = listing();
    EXPECT_TRUE(
        Contains(r.out, "Successfully verified the OA certificate chain for " + faulty + "."))
        << r.out;
    EXPECT_EQ(cached().size(), 2u);
    EXPECT_EQ(listedKeys().size(), 4u);
}

TEST_F(Trust, CacheVouchesOnlyForTheKeyItHolds) {
    listing();
    const auto keys = cached();
    ASSERT_EQ(keys.size(), 2u);
    ASSERT_NE(keys.at(faulty), keys.at(sound));

    // A cached module with the same key is not verified again, whatever its chain.
    breakChain("bad-signature", "1");
    auto r = listing();
    EXPECT_FALSE(Contains(r.out, "Verifying")) << r.out;
    EXPECT_EQ(listedKeys().size(), 4u);
    mendChain();

    // The cache holds another key for the module: it is verified again, and the
    // key it actually has replaces the cached one, in the cache and in DOMAINS.
    auto wrong = keys;
    wrong[faulty] = keys.at(sound);
    writeCache(wrong);
    r = listing();
    EXPECT_EQ(Occurrences(r.out, "Verifying the OA certificate chain for serial number "), 1u)
        << r.out;
    EXPECT_TRUE(Contains(r.out, "Verifying the OA certificate chain for serial number " + faulty +
                                    "...\nSuccessfully verified the OA certificate chain for " +
                                    faulty + ".\n"))
        << r.out;
    EXPECT_EQ(cached(), keys);
    const auto listed = listedKeys();
    ASSERT_EQ(listed.size(), 4u);
    for (const std::string& hsm : unitsOf(faulty)) EXPECT_EQ(listed.at(hsm), keys.at(faulty));

    // Another key in the cache and a chain that fails: the entry leaves the
    // cache and the module's units leave the listing.
    writeCache(wrong);
    breakChain("bad-signature", "1");
    r = listing();
    EXPECT_TRUE(Contains(r.out, "OA certificate verification failed for " + faulty + ".")) << r.out;
    EXPECT_EQ(cached(), (std::map<std::string, std::string>{{sound, keys.at(sound)}}));
    EXPECT_EQ(hsms(listedKeys()), unitsOf(sound));
}

}  // namespace
