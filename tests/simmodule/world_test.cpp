// The simulator's world as a served world keeps it: units found by name, each
// module's key decoded once, the world file written from pieces (alike to the
// byte with the whole world's dump) by many threads at once, and worlds far
// larger than a file of 16 MiB.
#include "lib/world.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "lib/injection.h"
#include "lib/module.h"
#include "lib/module_commands.h"
#include "lib/topology.h"
#include "lib/world_writer.h"
#include "sdk/files.h"
#include "sdk/ossl.h"
#include "sim/htp.h"
#include "support/testing.h"

namespace {

using sdk::Bytes;
using testing_support::ReadFile;

sim::World builtWorld(unsigned instances, unsigned modules, unsigned units, unsigned chain) {
    sim::TopologyOptions o;
    o.instances = instances;
    o.modulesPerInstance = modules;
    o.unitsPerModule = units;
    o.chainLength = chain;
    auto w =
        sim::BuildWorld(sim::TopologyFromOptions(o),
                        testing_support::SourcePath("sim/roots/simulation-only-root-keys.pem"));
    EXPECT_TRUE(w) << w.error().text();
    return std::move(*w);
}

// SHA-256 over the public point of the P-521 key in `der`, and the key.
struct PublicHalf {
    sdk::EvpPkeyPtr key;
    Bytes ski;
};
PublicHalf publicHalf(const Bytes& der) {
    const unsigned char* p = der.data();
    PublicHalf h;
    h.key.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
    Bytes point(133);
    std::size_t len = 0;
    EXPECT_EQ(EVP_PKEY_get_octet_string_param(h.key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                              point.data(), point.size(), &len),
              1);
    h.ski.resize(32);
    unsigned int n = 0;
    EVP_Digest(point.data(), len, h.ski.data(), &n, EVP_sha256(), nullptr);
    return h;
}

TEST(SimUnitIndex, FindsEveryUnitByNameAndNothingElse) {
    sim::World w;
    w.groups = {{"g1", "one", {"i1", "i2"}}, {"g2", "two", {"empty"}}};
    w.modules.resize(3);
    w.units = {{"a", "i1", 0, 0},
               {"b", "i1", 1, 0},
               {"c", "i2", 0, 1},
               {"b", "i2", 2, 0},
               {"d", "gone", 2, 1}};
    const sim::UnitIndex index(w);
    for (const sim::Unit& u : w.units) {
        if (u.instanceId == "gone") continue;
        EXPECT_EQ(index.Find(u.instanceId, u.hsmId), &u) << u.instanceId << " " << u.hsmId;
    }
    EXPECT_EQ(index.ById("b"), &w.units[1]);  // the first of that name
    EXPECT_EQ(index.ById("d"), &w.units[4]);
    EXPECT_EQ(index.OfInstance("i1"), (std::vector<const sim::Unit*>{&w.units[0], &w.units[1]}));
    EXPECT_EQ(index.OfInstance("i2"), (std::vector<const sim::Unit*>{&w.units[2], &w.units[3]}));
    EXPECT_EQ(index.OfModule(0), (std::vector<const sim::Unit*>{&w.units[0], &w.units[2]}));
    EXPECT_EQ(index.OfModule(2), (std::vector<const sim::Unit*>{&w.units[3], &w.units[4]}));
    EXPECT_TRUE(index.HasInstance("empty"));
    EXPECT_TRUE(index.OfInstance("empty").empty());
    // A unit of an instance no group lists is no unit of any instance.
    EXPECT_FALSE(index.HasInstance("gone"));
    EXPECT_EQ(index.Find("gone", "d"), nullptr);
    const struct {
        const char *instance, *hsm;
    } absent[] = {{"i1", "c"}, {"i2", "a"}, {"i3", "a"}, {"", ""}, {"i1", "A"}};
    for (const auto& a : absent) EXPECT_EQ(index.Find(a.instance, a.hsm), nullptr) << a.hsm;
    EXPECT_EQ(index.ById("e"), nullptr);
    EXPECT_TRUE(index.OfInstance("i3").empty());
    EXPECT_TRUE(index.OfModule(3).empty());
}

TEST(SimSigningKey, IsDecodedOnceAndAgainWhenTheKeyChanges) {
    auto module = sim::NewModule("SIM00001", 1, {4});
    auto other = sim::NewModule("SIM00002", 1, {4});
    ASSERT_TRUE(module && other);
    auto first = sim::ModuleSigningKey(*module);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ((*first)->ski, publicHalf(module->keyDer).ski);
    auto again = sim::ModuleSigningKey(*module);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    // A copy of the module (a copied world) shares what was decoded.
    sim::ModuleState copy = *module;
    auto copied = sim::ModuleSigningKey(copy);
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, *first);

    // The answers are signed with the key the state holds, and name it.
    const std::string query = simtest::QueryText(1, 4, sim::XCP_ADMQ_DOM_ATTRS);
    auto signsAs = [&](sim::ModuleState& m, const PublicHalf& expected) {
        const std::string body =
            nlohmann::json{{"response", sim::HandleHTPRequest(m, 4, query).responseText}}.dump();
        auto answer = simtest::ReadSignedAnswer(body);
        ASSERT_TRUE(answer) << body;
        EXPECT_TRUE(simtest::SignedBy(expected.key.get(), *answer));
        // The SignerInfo's second element: [0], its length, the key identifier.
        EXPECT_EQ(Bytes(answer->signerInfo[1].begin() + 2, answer->signerInfo[1].end()),
                  expected.ski);
    };
    signsAs(*module, publicHalf(module->keyDer));
    // The copy's key replaced, as a world read anew may replace it.
    copy.keyDer = other->keyDer;
    signsAs(copy, publicHalf(other->keyDer));
    signsAs(*module, publicHalf(module->keyDer));
    auto remade = sim::ModuleSigningKey(copy);
    ASSERT_TRUE(remade);
    EXPECT_EQ((*remade)->ski, publicHalf(other->keyDer).ski);
    EXPECT_EQ((*first)->ski, publicHalf(module->keyDer).ski);  // the original's is untouched

    // A key in another DER form than the module's own (PKCS #8) is read too.
    const PublicHalf half = publicHalf(other->keyDer);
    unsigned char* der = nullptr;
    sdk::EvpPkeyPtr pkcs8Key;
    {
        const unsigned char* p = other->keyDer.data();
        pkcs8Key.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(other->keyDer.size())));
    }
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, sdk::FreeWith<&PKCS8_PRIV_KEY_INFO_free>> info{
        EVP_PKEY2PKCS8(pkcs8Key.get())};
    ASSERT_TRUE(info);
    const int len = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
    ASSERT_GT(len, 0);
    copy.keyDer.assign(der, der + len);
    OPENSSL_free(der);
    ASSERT_NE(copy.keyDer, other->keyDer);
    signsAs(copy, half);
}

// A world with faults of several kinds, among them a chain fault's certificates.
sim::World worldWithFaults() {
    sim::World w = builtWorld(2, 2, 2, 1);
    auto codes = sim::FaultFromJson(
        {{"kind", "module-codes"}, {"hsm_id", w.units[1].hsmId}, {"return_code", 3}});
    auto alias = sim::FaultFromJson({{"kind", "alias-unit"},
                                     {"hsm_id", w.units[0].hsmId},
                                     {"instance", w.units[5].instanceId}});
    auto chain = sim::FaultFromJson(
        {{"kind", "chain"}, {"hsm_id", w.units[2].hsmId}, {"chain_fault", "unknown-root"}});
    EXPECT_TRUE(codes && alias && chain);
    EXPECT_TRUE(sim::InjectFault(w, *codes));
    EXPECT_TRUE(sim::InjectFault(w, *alias));
    EXPECT_TRUE(sim::InjectFault(w, *chain));
    w.email = "\xc3\xa9l\xc3\xa8ve \"quoted\"@sim.example";  // escapes and UTF-8
    return w;
}

TEST(SimWorldText, IsTheWholeWorldsDumpByteForByte) {
    const sim::World empty = [] {
        sim::World w;
        w.token = "Bearer t";
        return w;
    }();
    for (const sim::World& w : {worldWithFaults(), empty}) {
        EXPECT_EQ(sim::WorldText(w), sim::WorldToJson(w).dump());
    }
}

TEST(SimWorldWriter, WritesEveryChangeBeforeCommitReturnsFromManyThreads) {
    testing_support::TempDir dir;
    sim::World w = builtWorld(1, 8, 1, 1);
    sim::WorldWriter writer(dir.path(), w);
    // Nothing taken, nothing to write.
    ASSERT_TRUE(writer.Commit());
    EXPECT_FALSE(::access(sim::WorldPath(dir.path()).c_str(), F_OK) == 0);
    EXPECT_EQ(writer.Text(), sim::WorldText(w));

    constexpr int kRounds = 12;
    std::vector<std::thread> threads;
    std::vector<std::string> failures(w.modules.size());
    for (std::size_t m = 0; m < w.modules.size(); ++m) {
        threads.emplace_back([&, m] {
            sim::DomainState& d = w.modules[m].state.domains[0];
            for (int round = 1; round <= kRounds; ++round) {
                d.transactionCounter = sim::NextCounter(d.transactionCounter);
                writer.ModuleChanged(m, w.modules[m]);
                if (!writer.Commit()) failures[m] = "commit failed";
                // The file already holds this change (and maybe later ones).
                const nlohmann::json file =
                    nlohmann::json::parse(ReadFile(sim::WorldPath(dir.path())));
                const std::string counter =
                    file["modules"][m]["state"]["domains"][0]["transactionCounter"]
                        .get<std::string>();
                if (std::stoul(counter, nullptr, 16) < static_cast<unsigned long>(round)) {
                    failures[m] = "round " + std::to_string(round) + " found " + counter;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (const std::string& f : failures) EXPECT_EQ(f, "");
    auto faults = sim::FaultFromJson({{"kind", "empty-body"}, {"once", true}});
    ASSERT_TRUE(faults && sim::InjectFault(w, *faults));
    writer.FaultsChanged(w.faults);
    ASSERT_TRUE(writer.Commit());
    EXPECT_EQ(ReadFile(sim::WorldPath(dir.path())), sim::WorldText(w));
    EXPECT_EQ(writer.Text(), sim::WorldText(w));
    for (const sim::SitedModule& m : w.modules) {
        EXPECT_EQ(m.state.domains[0].transactionCounter, Bytes({0, 0, 0, 0, 0, 0, 0, kRounds}));
    }
}

// `modules` crypto modules of two units each, copies of one built module (keys
// and chains of the same size), with serials and identifiers of their own.
sim::World largeWorld(std::size_t modules) {
    sim::World w = builtWorld(1, 1, 2, 3);
    const sim::SitedModule model = w.modules[0];
    const std::string instance = w.units[0].instanceId;
    w.units.clear();
    w.modules.clear();
    for (std::size_t m = 0; m < modules; ++m) {
        sim::SitedModule copy = model;
        char serial[32];
        std::snprintf(serial, sizeof serial, "S%07zu", m);
        copy.state.serial = serial;
        std::copy(copy.state.serial.begin(), copy.state.serial.end(), copy.state.moduleId.begin());
        w.modules.push_back(std::move(copy));
        for (std::uint32_t d = 0; d < 2; ++d) {
            char hsm[64];
            std::snprintf(hsm, sizeof hsm, "%08zx-0000-4000-8000-%012x", m, d);
            w.units.push_back({hsm, instance, m, model.state.domains[d].index});
        }
    }
    return w;
}

TEST(SimWorldFile, AWorldAboveTheOld16MiBLimitSavesAndLoads) {
    testing_support::TempDir dir;
    const sim::World w = largeWorld(3000);
    ASSERT_TRUE(sim::SaveWorld(dir.path(), w));
    const std::string text = ReadFile(sim::WorldPath(dir.path()));
    // What every file of the simulator could hold at most before.
    EXPECT_GT(text.size(), sdk::kMaxReadBytes);
    auto loaded = sim::LoadWorld(dir.path());
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(loaded->units.size(), 6000u);
    EXPECT_EQ(loaded->modules.back().state.serial, "S0002999");
    EXPECT_EQ(sim::WorldText(*loaded), text);
}

TEST(SimWorldFile, AWorldFileAboveItsLimitIsRefusedNamingTheLimit) {
    testing_support::TempDir dir;
    const std::string path = sim::WorldPath(dir.path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Sparse: nothing is written, and nothing may be read.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(sim::kMaxWorldFileBytes) + 1), 0);
    ::close(fd);
    auto loaded = sim::LoadWorld(dir.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text(),
              path + " is larger than 1024 MiB, the limit for this file; it was not read.");
}

}  // namespace
