// The failures a caller acts on carry a kind, set where the failure arises, and
// the caller acts on the kind, never on the wording: the same text without the
// kind is shown as it is and nothing more.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/httpRequests.h"
#include "common/keyfiles.h"
#include "common/mkpartfile.h"
#include "common/sigkeyfile.h"
#include "common/signer.h"
#include "cuxfuncs/steps/precheck.h"
#include "cuxtool/dispatch.h"
#include "rest/rest_fixtures.h"
#include "sdk/askpass.h"
#include "sdk/rest.h"
#include "signing/fixtures.h"

namespace {

using sdk::ErrorKind;
using signing_test::ScriptedTerminal;

const sdk::Bytes kData = {1, 2, 3};

// The command that ends with `err`, run through the dispatch in a process of
// its own (a Stop ends it): the exit status and what reached the error output.
sdk::Error g_ending("");
std::pair<int, std::string> endWith(const sdk::Error& err) {
    int out[2];
    if (::pipe(out) != 0) return {-1, "pipe failed"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        ::dup2(out[1], STDERR_FILENO);
        g_ending = err;
        rest_test::FakeContext host;
        cuxtool::Dispatch(
            [](const sdk::CommandRun&, sdk::UI&, sdk::PasswordSource&,
               const cuxfuncs::Args&) -> sdk::Result<cuxfuncs::Done> { return g_ending; },
            cuxtool::Journaling::None, host, {"x"});
        ::_exit(0);
    }
    ::close(out[1]);
    std::string shown;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
        shown.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, shown};
}

bool stops(const sdk::Error& err) {
    const auto [status, shown] = endWith(err);
    return status == 2 && shown == err.text() + "\n";
}

bool explainsTheSelectedKeys(const sdk::Error& err) {
    return !cuxfuncs::InstalledAdminError(err, 1).hints().empty();
}

// Signs twice with one key file, on a terminal holding `answers`; the number
// of password prompts and the second result.
std::pair<std::size_t, sdk::Result<sdk::Bytes>> signTwice(const std::string& file,
                                                          const std::string& answers) {
    ScriptedTerminal term(answers);
    (void)common::SignWithSignatureKey(term.secrets, nullptr, kData, file);
    auto second = common::SignWithSignatureKey(term.secrets, nullptr, kData, file);
    return {term.Count("Enter the password for the signature key"), std::move(second)};
}

class ErrorKinds : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("NUBIRA_COLOR", "false", 1);  // before the colour decision is made
        m_start = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());  // the workstation folder of these files
        signing_test::WriteKeyFile("1.sigkey", key.get(), "admin", "right-password", "p521ec");
        noSealedKey = *common::ReadKeyFileFields("1.sigkey");
        noSealedKey.erase("enckey");
        testing_support::WriteFile("2.sigkey", *common::EncodeKeyFileFields(noSealedKey));
        // A password program that answers and then says no.
        testing_support::WriteFile(cancelling, "#!/bin/sh\necho pw\nexit 1\n");
        ::chmod(cancelling.c_str(), 0700);
    }
    void TearDown() override { std::filesystem::current_path(m_start); }

    testing_support::TempDir dir;
    const sdk::EvpPkeyPtr key = signing_test::NewP521Key();
    common::KeyFileFields noSealedKey;
    const std::string cancelling = dir.file("cancelling-askpass");
    rest_test::FakeContext ctx;
    const sdk::CommandRun run{ctx};

  private:
    std::filesystem::path m_start;
};

TEST_F(ErrorKinds, AreSetWhereTheFailureArisesAndActedOnWhereTheyAreTested) {
    const rest_test::ScopedEnv unknownHost("CUX_PRIVATE_ADDR", "https://cux.nowhere.invalid");
    const struct {
        const char* why;
        ErrorKind kind;
        // The failure, from the code where it arises.
        std::function<sdk::Error()> arise;
        // The caller that tests the kind acts on it (none where no caller
        // tells this failure from others).
        std::function<bool(const sdk::Error&)> actedOn;
        // That caller, given the same text without the kind, where it takes
        // the error as it is; it must not act on the text.
        bool takesTheError;
    } cases[] = {
        {"a wrong signature key password: the signer forgets it and asks again",
         ErrorKind::WrongPassword,
         [&] {
             return common::UnsealSigKey("1.sigkey", *common::ReadKeyFileFields("1.sigkey"),
                                         sdk::Secret::FromView("wrong-password"))
                 .error();
         },
         [](const sdk::Error&) {
             const auto [prompts, second] =
                 signTwice("1.sigkey", "wrong-password\nright-password\n");
             return prompts == 2 && second.ok();
         },
         false},
        {"a wrong key part password", ErrorKind::WrongPassword,
         [] {
             const auto part = common::NewMkPartFile("part", sdk::SecureBytes(32, 7),
                                                     sdk::Secret::FromView("right-password"));
             return common::OpenMkPart("1.mkpart", *common::ParseKeyFileFields(*part),
                                       sdk::Secret::FromView("wrong-password"))
                 .error();
         },
         nullptr, false},
        {"a damaged signature key file: the signer keeps the password", ErrorKind::KeyFileDamaged,
         [&] {
             return common::UnsealSigKey("2.sigkey", noSealedKey,
                                         sdk::Secret::FromView("right-password"))
                 .error();
         },
         [](const sdk::Error& err) {
             const auto [prompts, second] = signTwice("2.sigkey", "right-password\n");
             return prompts == 1 && !second.ok() && second.error().text() == err.text();
         },
         false},
        {"a selected key file that is missing", ErrorKind::KeyFileDamaged,
         [&] {
             testing_support::WriteFile("SELECTED", R"({"9.sigkey":true})");
             return cuxfuncs::CheckInstalledAdmins(run, {}, 1).error();
         },
         nullptr, false},
        {"no selected signature key: the command explains what to select", ErrorKind::NoSigningKeys,
         [&] {
             std::filesystem::remove("SELECTED");
             return cuxfuncs::CheckInstalledAdmins(run, {}, 1).error();
         },
         explainsTheSelectedKeys, true},
        {"too few selected signature keys", ErrorKind::NoSigningKeys,
         [&] {
             testing_support::WriteFile("SELECTED", R"({"1.sigkey":true})");
             return cuxfuncs::CheckInstalledAdmins(run, {}, 2).error();
         },
         explainsTheSelectedKeys, true},
        {"an unknown host: the service client says where the address came from",
         ErrorKind::HostNotFound,
         [] {
             const sdk::Client client;
             sdk::Request request;
             request.method = "GET";
             request.rawUrl = "https://cux.nowhere.invalid/v1/cux/crypto_instances/rg";
             auto reply = client.Do(request);
             return reply ? sdk::Error("an answer from nowhere") : reply.error();
         },
         [&](const sdk::Error&) {
             auto req = common::CreateSendHTPRequestHttpRequest(ctx, "i", "h", "1");
             if (!req) return false;
             const auto rsp = common::SubmitHTPRequest(*req);
             return !rsp && rsp.error().kind() == ErrorKind::HostNotFound &&
                    rsp.error().text().find("The CUX_PRIVATE_ADDR environment variable was used") !=
                        std::string::npos;
         },
         false},
        {"a password program's cancel: the command stops with status 2", ErrorKind::Stop,
         [&] { return sdk::RunAskpass(*sdk::CheckAskpassProgram(cancelling), "prompt\n").error(); },
         stops, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const sdk::Error err = c.arise();
        EXPECT_EQ(err.kind(), c.kind) << err.text();
        if (c.actedOn) {
            EXPECT_TRUE(c.actedOn(err)) << err.text();
        }
        if (c.takesTheError) {
            EXPECT_FALSE(c.actedOn(sdk::Error(err.text()))) << err.text();
        }
    }
    // Shown as it is: the failure report and nothing more.
    const sdk::Error plain("No signature keys are selected as current signature keys.");
    EXPECT_EQ(endWith(plain), std::make_pair(0, "FAILED\n" + plain.text() + "\n\n"));
}

}  // namespace
