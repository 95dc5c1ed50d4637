// A master key load run in this process against a running cux-sim of six
// crypto units: what its run derives (PBKDF2, through the wrappers of
// support/secretcounts.h) and what its password source holds while the run
// lasts and once it is gone.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/workstation.h"
#include "cuxfuncs/handlers.h"
#include "sdk/configuration.h"
#include "sdk/secure.h"
#include "sdk/terminal.h"
#include "sdk/writer.h"
#include "support/hostcontext.h"
#include "support/secretcounts.h"
#include "support/simunits.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Occurrences;

const std::array<std::string, 3> kParts = {
    "00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0",
    "a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5123456789abcdef0fedcba9876543210",
    "ffffffffffffffffffffffffffffffff00000000000000000000000000000001"};
const std::array<std::string, 3> kPartPasswords = {"part-one-pw", "part-two-pw", "part-three-pw"};
const std::string kSigKeyPrompt = "Enter the password for the signature key identified by:\n";

std::string partPrompt(int keynum) {
    return "Enter the password for key file " + std::to_string(keynum) + "\n";
}

// The pattern of the key the first `count` parts make: SHA-256 over 01 || the
// parts' XOR, computed with OpenSSL alone.
std::string expectedPattern(std::size_t count) {
    std::array<unsigned char, 33> input{0x01};
    for (std::size_t k = 0; k < count; ++k) {
        for (std::size_t i = 0; i < 32; ++i) {
            input[i + 1] ^=
                static_cast<unsigned char>(std::stoul(kParts[k].substr(2 * i, 2), nullptr, 16));
        }
    }
    std::array<unsigned char, 32> digest{};
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(input.data(), input.size(), digest.data(), &len, EVP_sha256(), nullptr),
              1);
    return sdk::HexLower(digest);
}

// What one run of the load did and held.
struct LoadRun {
    sdk::Result<cuxfuncs::Done> done = sdk::Error("not run");
    std::string out;
    std::uint64_t derivations = 0;
    std::int64_t buffersWhileItLasts = 0;  // secure buffers its source holds at the end
    std::int64_t buffersAfterIt = 0;       // and once the source is gone: none
    std::size_t heapWhileItLasts = 0;      // OpenSSL's secure heap in use, likewise
    std::size_t heapAfterIt = 0;
};

class UnsealOnce : public testing_support::SimUnits {
  protected:
    void SetUp() override {
        StartWorld({"--instances", "1", "--modules", "6", "--units-per-module", "1"});
        if (HasFatalFailure()) return;
        const std::string key = NewSigKey("admin one");
        SelectKeys({key});
        ListAndSelect("1 2 3 4 5 6");
        if (HasFatalFailure()) return;
        InstallAdmins(kUnits, {{key, "admin one"}});
        SetThresholds(kUnits, 1, 1);
        for (std::size_t i = 0; i < kParts.size(); ++i) {
            const std::string pw = kPartPasswords[i] + "\n";
            auto r = cux({"mk-add", "--value"},
                         kParts[i] + "\npart " + std::to_string(i + 1) + "\n" + pw + pw);
            ASSERT_NE(r.out.find("OK"), std::string::npos) << r.out << r.err;
        }

        // From here on this process is the workstation, as a run of cux is.
        m_start = fs::current_path();
        ::setenv("HOME", tmp.path().c_str(), 1);
        ::setenv("CUXTOOLFILES", files().c_str(), 1);
        ::setenv("NUBIRA_CONFIG_HOME", tmp.file("host").c_str(), 1);
        ::setenv("NUBIRA_COLOR", "false", 1);
        ::unsetenv("NUBIRA_HOME");
        ::unsetenv("CUX_ASKPASS");
        for (const auto& [k, v] : server->env()) ::setenv(k.c_str(), v.c_str(), 1);
        // In the order cux starts: the secure heap before the transport.
        (void)sdk::UseOpensslSecureHeap();
        ctx = testing_support::CuxContext();
        ASSERT_TRUE(ctx);
        ASSERT_TRUE(common::CheckSubdir());
    }
    void TearDown() override {
        if (!m_start.empty()) fs::current_path(m_start);
        // OpenSSL leaves this thread's random generators to the end of the
        // program, where, once the secure heap is set up, they are not freed
        // before the leak check runs.
        OPENSSL_thread_stop();
        SimUnits::TearDown();
    }

    // The load as the dispatch runs it: a password source made for the run
    // and dropped at its end.
    LoadRun load(const std::string& input) {
        LoadRun r;
        testing_support::ScriptedInput in(input);
        sdk::StringWriter out, err;
        sdk::TerminalUI ui(in.fd(), out, err);
        const sdk::CommandRun run{*ctx};
        const std::int64_t buffers = testing_support::SecureBuffersHeld();
        const std::uint64_t derived = testing_support::KeyDerivations();
        {
            sdk::TerminalPasswords secrets(ui);
            r.done = cuxfuncs::DMKLoad(run, ui, secrets, {"cryptounit-mk-load"});
            r.derivations = testing_support::KeyDerivations() - derived;
            r.buffersWhileItLasts = testing_support::SecureBuffersHeld() - buffers;
            r.heapWhileItLasts = CRYPTO_secure_used();
        }
        r.buffersAfterIt = testing_support::SecureBuffersHeld() - buffers;
        r.heapAfterIt = CRYPTO_secure_used();
        r.out = out.str() + err.str();
        return r;
    }

    std::string answers(std::size_t parts) {
        std::string in;
        for (std::size_t k = 1; k <= parts; ++k) in += std::to_string(k) + " ";
        in += "\n" + std::string(kPassword) + "\n";
        for (std::size_t k = 0; k < parts; ++k) in += kPartPasswords[k] + "\n";
        return in;
    }

    int newRegisterStatus(int unit, std::string* vp = nullptr) {
        sim::World w = World();
        const sim::DomainState& d = UnitState(w, Domains().at(unit - 1));
        if (vp) *vp = sdk::HexLower(d.newRegister.vp);
        return static_cast<int>(d.newRegister.status);
    }

    const std::vector<int> kUnits = {1, 2, 3, 4, 5, 6};
    std::unique_ptr<sdk::PluginContext> ctx;

  private:
    fs::path m_start;
};

}  // namespace

// Before, every signature and every part of every unit derived its file's key
// again: 4 signatures and 3 parts on each of 6 units, 42 derivations. Now one
// for the signature key and one for each part, whatever the number of units;
// the run holds the 3 parts and the private key, and no password, until it
// ends, and nothing of them after.
TEST_F(UnsealOnce, EachKeyFileIsOpenedOncePerLoadAndNothingOutlivesTheRun) {
    const LoadRun r = load(answers(3));
    ASSERT_TRUE(r.done) << r.done.error().text() << "\n" << r.out;
    EXPECT_EQ(r.done->ending, cuxfuncs::Done::Ending::Ok) << r.out;
    EXPECT_EQ(Occurrences(r.out, kSigKeyPrompt), 1u) << r.out;
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(Occurrences(r.out, partPrompt(k)), 1u) << k;
    const auto requests = NewRequests();
    std::size_t signatures = 0;
    for (const auto& q : requests) signatures += q.value("signatures", std::size_t{0});
    EXPECT_EQ(signatures, 6u * 4u);
    for (const int unit : kUnits) {
        SCOPED_TRACE(unit);
        std::string vp;
        EXPECT_EQ(newRegisterStatus(unit, &vp), 2);  // full, uncommitted
        EXPECT_EQ(vp, expectedPattern(3));
    }

    EXPECT_EQ(r.derivations, 4u);
    EXPECT_EQ(r.buffersWhileItLasts, 3);
    EXPECT_EQ(r.buffersAfterIt, 0);
    // The P-521 key's private value (66 bytes) goes with the run.
    EXPECT_GE(r.heapWhileItLasts, r.heapAfterIt + 66);
}

// A wrong password ends the load; the run that follows starts from nothing:
// the signature key and the first part, opened by the failed run, are opened
// and their passwords asked again, and what the first run held is gone.
TEST_F(UnsealOnce, AFailedRunLeavesNothingForTheNext) {
    const LoadRun failed =
        load("1 2\n" + std::string(kPassword) + "\n" + kPartPasswords[0] + "\nnot-this-one\n");
    ASSERT_FALSE(failed.done);
    EXPECT_EQ(failed.done.error().text(), "Invalid password.");
    EXPECT_EQ(failed.derivations, 3u);
    EXPECT_EQ(failed.buffersAfterIt, 0);
    EXPECT_GE(failed.heapWhileItLasts, failed.heapAfterIt + 66);
    for (const int unit : kUnits) EXPECT_EQ(newRegisterStatus(unit), 0);

    const LoadRun again = load(answers(2));
    ASSERT_TRUE(again.done) << again.done.error().text() << "\n" << again.out;
    EXPECT_EQ(Occurrences(again.out, kSigKeyPrompt), 1u) << again.out;
    EXPECT_EQ(Occurrences(again.out, partPrompt(1)), 1u) << again.out;
    EXPECT_EQ(again.derivations, 3u);
    EXPECT_EQ(again.buffersWhileItLasts, 2);
    EXPECT_EQ(again.buffersAfterIt, 0);
    EXPECT_EQ(again.heapAfterIt, failed.heapAfterIt);
    for (const int unit : kUnits) {
        std::string vp;
        EXPECT_EQ(newRegisterStatus(unit, &vp), 2);
        EXPECT_EQ(vp, expectedPattern(2));
    }
}
