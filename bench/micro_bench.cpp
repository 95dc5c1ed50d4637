// The per-operation costs behind every command: deriving a key-file key,
// signing a command block, checking a module's signed answer, walking an OA
// certificate chain to the built-in roots, and appending a line to the
// ceremony journal.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "common/journal.h"
#include "common/misc.h"
#include "common/signer.h"
#include "lib/oacert_builder.h"
#include "lib/sourceroots.h"
#include "qx40cmds/adminRecords.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/oaCertificateX.h"
#include "qx40cmds/verifyCertificate.h"
#include "sdk/bytes.h"
#include "sdk/ossl.h"
#include "support/answers.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::cerr << "benchmark set-up failed: " << what << "\n";
    std::exit(1);
}

sdk::EvpPkeyPtr newP521Key() {
    sdk::EvpPkeyPtr key{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521")};
    if (!key) fail("P-521 key generation");
    return key;
}

sdk::Bytes publicPoint(EVP_PKEY* key) {
    sdk::Bytes out(133);
    std::size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(),
                                        &len) != 1) {
        fail("public point");
    }
    out.resize(len);
    return out;
}

void KeyFileKeyDerivation(benchmark::State& state) {
    const sdk::Secret password{sdk::SecureBytes{'c', 'e', 'r', 'e', 'm', 'o', 'n', 'y', '-', '1'}};
    const std::string salt(64, 'a');
    for (auto _ : state) {
        auto key = common::Derive_aes_key(password, salt);
        if (!key) fail(key.error().text());
        benchmark::DoNotOptimize(key->key.data());
    }
}
BENCHMARK(KeyFileKeyDerivation)->Unit(benchmark::kMillisecond);

void SignCommandBlockP521(benchmark::State& state) {
    const sdk::EvpPkeyPtr key = newP521Key();
    const sdk::Bytes block(180, 0x5a);
    for (auto _ : state) {
        auto sig = common::SignP521SHA512(key.get(), block);
        if (!sig) fail(sig.error().text());
        benchmark::DoNotOptimize(sig->data());
    }
}
BENCHMARK(SignCommandBlockP521)->Unit(benchmark::kMillisecond);

void VerifySignedAnswer(benchmark::State& state) {
    const sdk::EvpPkeyPtr key = newP521Key();
    qx40cmds::AdminRspBlk b;
    b.CmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADMQ_DOM_ATTRS);
    b.DomainID = sdk::Bytes(32, 0xd0);
    b.ModuleID = sdk::Bytes{'9', '3', 'A', 'B', 'C', 'D', '0', '1', 0x11, 0x22};
    b.TransactionCounter = sdk::Bytes(8, 0);
    b.ReturnCode = sdk::Bytes(4, 0);
    b.CmdOutput = sdk::Bytes(40, 0x01);
    qx40cmds::AdminRsp rsp;
    rsp.CmdID = qx40cmds::IdBytes(qx40cmds::FNID_ADMIN);
    rsp.ReturnCode = sdk::Bytes(4, 0);
    rsp.AdminRspBlk = qx40cmds::Encode(b);
    auto si =
        testing_support::CreateModuleSignerInfo(key.get(), sdk::Bytes(32, 0x51), rsp.AdminRspBlk);
    if (!si) fail(si.error().text());
    rsp.SignerInfo = *si;
    const std::string answer = testing_support::NewHTPResponse(
        testing_support::NewResponseCPRB(0, 0, qx40cmds::Encode(rsp)));
    const std::string moduleKey = sdk::HexLower(publicPoint(key.get()));
    for (auto _ : state) {
        auto blk = qx40cmds::buildAdminRspBlk(answer, moduleKey, qx40cmds::Expect{});
        if (!blk) fail(blk.error().text());
        benchmark::DoNotOptimize(blk->CmdOutput.data());
    }
}
BENCHMARK(VerifySignedAnswer)->Unit(benchmark::kMillisecond);

// A chain of three first-layout certificates, served from memory.
void VerifyOAChain(benchmark::State& state) {
    auto roots = sim::LoadRootKeys(sim::SourceTreeRoots());
    if (!roots) fail(roots.error().text());
    const sdk::EvpPkeyPtr moduleKey = newP521Key();
    sim::ChainSpec spec;
    spec.length = 3;
    auto chain = sim::BuildOAChain(spec, moduleKey.get(), *roots);
    if (!chain) fail(chain.error().text());
    const qx40cmds::DeviceCertificateFetcher fetch =
        [&](std::uint32_t i) -> sdk::Result<sdk::Bytes> {
        if (i < chain->size()) return (*chain)[i];
        return sdk::Error("Query device certificate failed.", sdk::VerbCodes{96, 60});
    };
    qx40cmds::OACertificateX own;
    if (sdk::Status st = own.Init((*chain)[0]); !st) fail(st.error().text());
    for (auto _ : state) {
        const sdk::Status st = qx40cmds::VerifyCertificate(fetch, 0, own);
        if (!st) fail(st.error().text());
    }
}
BENCHMARK(VerifyOAChain)->Unit(benchmark::kMillisecond);

// One line the size of a listing's answer line, appended to a journal that
// grows as it would: the tail read under the lock, the line written, and
// synced before the append returns (Now) or left for the next synced line
// (Later, the listing's queries).
void journalAppend(benchmark::State& state, common::JournalSync sync) {
    char dir[] = "/tmp/cux-bench-journal-XXXXXX";
    if (!::mkdtemp(dir)) fail("a folder for the journal");
    const std::string path = std::string(dir) + "/journal";
    {
        auto journal = common::Journal::Open(path);
        if (!journal) fail(journal.error().text());
        const common::JournalEntry entry = common::ResultEntry(true, std::string(1500, 'a'));
        for (auto _ : state) {
            auto seq = (*journal)->Append(entry, sync);
            if (!seq) fail(seq.error().text());
        }
    }
    ::unlink(path.c_str());
    ::rmdir(dir);
}
void JournalAppendLater(benchmark::State& state) {
    journalAppend(state, common::JournalSync::Later);
}
BENCHMARK(JournalAppendLater)->Unit(benchmark::kMicrosecond);
void JournalAppendSynced(benchmark::State& state) {
    journalAppend(state, common::JournalSync::Now);
}
BENCHMARK(JournalAppendSynced)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
