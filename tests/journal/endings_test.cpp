// Every way a journaled run of cux can end leaves the journal's result line
// last, with the outcome the terminal and the exit status say, in a chain
// that the built cux-journal verifies: done, failed, declined, interrupted at
// a password prompt, cancelled by the password program, stopped by a
// workstation file that cannot be written, and a fault nothing handled. And
// the exit status a script asks for (CUX_EXIT_CODES=1) tells them apart.
#include <openssl/evp.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cuxtool/dispatch.h"
#include "rest/rest_fixtures.h"
#include "sdk/bytes.h"
#include "support/simunits.h"

namespace {

using testing_support::BinaryPath;
using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::WriteFile;
namespace fs = std::filesystem;
using json = nlohmann::json;

// SHA-256 of `bytes` in lower-case hexadecimal, straight from OpenSSL.
std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xf];
    }
    return out;
}

std::vector<std::string> rawLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Waits up to 30 s for the child; kills it when it does not end.
int waitEnded(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 3000; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -2;
}

class JournaledEndings : public testing_support::SimUnits {
  protected:
    std::map<std::string, std::optional<std::string>> env(const std::string& journal) const {
        std::map<std::string, std::optional<std::string>> e = {
            {"HOME", tmp.path()},
            {"CUXTOOLFILES", files()},
            {"NUBIRA_CONFIG_HOME", tmp.file("host")},
            {"NUBIRA_HOME", std::nullopt},
            {"NUBIRA_COLOR", "false"},
            {"CUX_ASKPASS", std::nullopt},
            {"CUX_JOURNAL", journal}};
        for (const auto& [k, v] : server->env()) e[k] = v;
        return e;
    }
    ProcessResult jcux(const std::vector<std::string>& args, const std::string& input,
                       const std::string& journal,
                       const std::map<std::string, std::string>& extra = {}) {
        testing_support::ProcessOptions o;
        o.input = input;
        o.env = env(journal);
        for (const auto& [k, v] : extra) o.env[k] = v;
        std::vector<std::string> argv = {BinaryPath("cux")};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, o);
    }
    // A journal that starts with a listing, so that the runs after it have
    // their module keys established.
    std::string listedJournal(const std::string& name) {
        const std::string journal = tmp.file(name);
        const ProcessResult r = jcux({"cryptounits"}, "", journal);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return journal;
    }

    // The journal ends with the result line of `command`'s run: `outcome` and
    // `text`, chained to the line before it, and the whole file verifies.
    void expectEnding(const std::string& journal, const std::string& command,
                      const std::string& outcome, const std::string& text) {
        const std::vector<std::string> lines = rawLines(ReadFile(journal));
        ASSERT_GE(lines.size(), 2u);
        const json result = json::parse(lines.back());
        EXPECT_EQ(result["type"], "result") << lines.back();
        EXPECT_EQ(result["outcome"], outcome) << lines.back();
        EXPECT_EQ(result["text"], text) << lines.back();
        EXPECT_EQ(result["prev"], sha256Hex(lines[lines.size() - 2] + "\n"));
        // The same run's first line names the command.
        bool named = false;
        for (const std::string& line : lines) {
            const json l = json::parse(line);
            if (l["run"] == result["run"] && l["type"] == "run") named = l["command"] == command;
        }
        EXPECT_TRUE(named) << command;

        const ProcessResult verified = RunProcess({BinaryPath("cux-journal"), "verify", journal});
        EXPECT_EQ(verified.exitStatus, 0) << verified.out << verified.err;
        const ProcessResult shown = RunProcess({BinaryPath("cux-journal"), "show", journal});
        EXPECT_NE(
            shown.out.find("  Outcome:   " + outcome + "  " + text.substr(0, text.find('\n'))),
            std::string::npos)
            << shown.out;
    }

    // `cux sigkey-add` on a console: the name typed, then Ctrl+C at the
    // password prompt. Its exit status, and what it wrote after the prompt.
    std::pair<int, std::string> interruptAtThePasswordPrompt(
        const std::string& journal, const std::map<std::string, std::string>& extra = {}) {
        const std::string bin = BinaryPath("cux");
        auto variables = env(journal);
        for (const auto& [k, v] : extra) variables[k] = v;
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            for (const auto& [k, v] : variables) {
                if (v) {
                    ::setenv(k.c_str(), v->c_str(), 1);
                } else {
                    ::unsetenv(k.c_str());
                }
            }
            ::execl(bin.c_str(), bin.c_str(), "sigkey-add", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::string seen;
        EXPECT_TRUE(testing_support::ReadUntil(master, seen, "signature key:\r\n> ")) << seen;
        EXPECT_EQ(::write(master, "carol\r", 6), 6);
        const std::string prompt = "Enter a password to protect the signature key:\r\n> ";
        EXPECT_TRUE(testing_support::ReadUntil(master, seen, prompt)) << seen;
        EXPECT_TRUE(testing_support::WaitForEchoOff(master));
        EXPECT_EQ(::write(master, "ab\x03", 3), 3);
        const int status = waitEnded(pid);
        // What is left to read after the prompt; EIO once the child is gone.
        std::string after;
        char buf[256];
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) {
            after.append(buf, static_cast<std::size_t>(n));
        }
        ::close(master);
        return {status, seen.substr(seen.rfind(prompt) + prompt.size()) + after};
    }
};

TEST_F(JournaledEndings, EveryEndingLeavesAResultLineThatVerifies) {
    StartWorld({"--modules", "1", "--units-per-module", "1"});
    ListAndSelect("1");
    const std::string pw = std::string(kPassword) + "\n";
    const std::string cancelling = tmp.file("cancelling-askpass");
    WriteFile(cancelling, "#!/bin/sh\nexit 1\n");
    fs::permissions(cancelling, fs::perms::owner_all, fs::perm_options::replace);
    const std::string cancelled = "The password program " + cancelling +
                                  " that CUX_ASKPASS names ended with exit status 1: the command "
                                  "is cancelled.";

    {
        SCOPED_TRACE("done");
        const std::string journal = tmp.file("ok.journal");
        const ProcessResult r = jcux({"sigkey-add"}, "alice\n" + pw + pw, journal);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_NE(r.out.find("OK\nA signature key was created.\n"), std::string::npos) << r.out;
        expectEnding(journal, "sigkey-add", "OK", "A signature key was created.");
    }
    {
        SCOPED_TRACE("failed");
        const std::string journal = listedJournal("failed.journal");
        const ProcessResult r = jcux({"cryptounit-thrhld-set"}, "9\n", journal);
        const std::string text =
            "Invalid signature threshold value.  Must be an integer number between 1 and 8.";
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err, "FAILED\n" + text + "\n\n");
        expectEnding(journal, "cryptounit-thrhld-set", "FAILED", text);
    }
    {
        SCOPED_TRACE("declined");
        const std::string journal = listedJournal("declined.journal");
        const ProcessResult r = jcux({"cryptounit-zeroize"}, "n\n", journal);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_NE(r.out.find("Crypto unit zeroize cancelled by user.\n"), std::string::npos)
            << r.out;
        expectEnding(journal, "cryptounit-zeroize", "OK", "Crypto unit zeroize cancelled by user.");
    }
    {
        SCOPED_TRACE("interrupt at a password prompt");
        const std::string journal = tmp.file("interrupted.journal");
        const auto [status, after] = interruptAtThePasswordPrompt(journal);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(after, "") << "nothing is shown after the prompt";
        expectEnding(journal, "sigkey-add", "STOPPED", "The password entry was interrupted.");
    }
    {
        SCOPED_TRACE("the password program cancels");
        const std::string journal = tmp.file("cancelled.journal");
        const ProcessResult r =
            jcux({"sigkey-add"}, "bob\n", journal, {{"CUX_ASKPASS", cancelling}});
        EXPECT_EQ(r.exitStatus, 2);
        EXPECT_EQ(r.err, cancelled + "\n");
        expectEnding(journal, "sigkey-add", "STOPPED", cancelled);
    }
    {
        SCOPED_TRACE("DOMAINS cannot be written");
        // With no resource group, the listing empties DOMAINS before it asks
        // anything; a folder in its place cannot be replaced by a file.
        const std::string config = tmp.file("host/config.json");
        const std::string signedIn = ReadFile(config);
        json untargeted = json::parse(signedIn);
        untargeted["ResourceGroup"]["GUID"] = "";
        WriteFile(config, untargeted.dump());
        const std::string domains = ReadFile(files() + "/DOMAINS");
        fs::remove(files() + "/DOMAINS");
        fs::create_directories(files() + "/DOMAINS/in-the-way");
        const std::string journal = tmp.file("domains.journal");
        const ProcessResult r = jcux({"cryptounits"}, "", journal);
        EXPECT_EQ(r.exitStatus, 2);
        EXPECT_EQ(r.out, "");
        ASSERT_NE(r.err.find("DOMAINS"), std::string::npos) << r.err;
        ASSERT_EQ(r.err.back(), '\n');
        expectEnding(journal, "cryptounits", "STOPPED", r.err.substr(0, r.err.size() - 1));
        fs::remove_all(files() + "/DOMAINS");
        WriteFile(files() + "/DOMAINS", domains);
        WriteFile(config, signedIn);
    }
    {
        SCOPED_TRACE("COUNTERS cannot be kept");
        // The run's first query finds no memory; by the time the run keeps
        // what its queries showed, a folder stands where the file would go.
        const std::string journal = listedJournal("counters.journal");
        fs::remove(files() + "/COUNTERS");
        std::map<std::string, std::string> variables;
        for (const auto& [k, v] : env(journal)) {
            if (v) variables[k] = *v;
        }
        const testing_support::StagedRun r = testing_support::RunStaged(
            {BinaryPath("cux"), "cryptounit-thrhld-set"}, variables, "",
            "Enter the new signature threshold value:",
            [&] { fs::create_directories(files() + "/COUNTERS/in-the-way"); }, "9\n");
        ASSERT_TRUE(r.sawPrompt) << r.out << r.err;
        EXPECT_EQ(r.exitStatus, 2);
        const std::string failed =
            "FAILED\nInvalid signature threshold value.  Must be an integer number between 1 and "
            "8.\n\n";
        ASSERT_EQ(r.err.rfind(failed, 0), 0u) << r.err;
        const std::string stop = r.err.substr(failed.size());
        EXPECT_NE(stop.find("COUNTERS"), std::string::npos) << stop;
        ASSERT_FALSE(stop.empty());
        expectEnding(journal, "cryptounit-thrhld-set", "STOPPED", stop.substr(0, stop.size() - 1));
        fs::remove_all(files() + "/COUNTERS");
    }
}

// With CUX_EXIT_CODES=1 a script tells the endings apart by the exit status
// alone: 0 done, 1 failed (or the usage text), 2 stopped, 3 declined. Without
// it, or with any other value, every command that runs to its end exits with
// 0, as a host expects.
TEST_F(JournaledEndings, ExitCodesTellAScriptHowTheCommandEnded) {
    StartWorld({"--modules", "1", "--units-per-module", "1"});
    ListAndSelect("1");
    const std::string key = NewSigKey("alice");
    ASSERT_FALSE(key.empty());
    const std::string pw = std::string(kPassword) + "\n";
    const std::string cancelling = tmp.file("cancelling-askpass");
    WriteFile(cancelling, "#!/bin/sh\nexit 1\n");
    fs::permissions(cancelling, fs::perms::owner_all, fs::perm_options::replace);
    const std::string journal = listedJournal("codes.journal");

    const struct {
        const char* why;
        std::vector<std::string> args;
        std::string input;
        std::map<std::string, std::string> extra;
        int status;  // with CUX_EXIT_CODES=1
        const char* shown;
    } cases[] = {
        {"OK", {"sigkey-add"}, "bob\n" + pw + pw, {}, 0, "A signature key was created."},
        {"a listing, nothing to report", {"cryptounit-thrhlds"}, "", {}, 0, "CRYPTO UNIT NUM"},
        {"FAILED: a wrong password",
         {"cryptounit-admin-add"},
         "1\nnot-the-password\n",
         {},
         1,
         "FAILED\nInvalid password."},
        {"FAILED: the module refuses",
         {"cryptounit-admin-add"},
         "1\n" + pw,
         {},
         1,
         "Error reported by QX40 crypto module.\nReturn code: 84"},
        {"FAILED: no such command",
         {"cryptounit-nosuch"},
         "",
         {},
         1,
         "Unrecognized cux subcommand"},
        {"the usage text", {"mk-add"}, "", {}, 1, "Incorrect Usage."},
        {"a confirmation declined",
         {"cryptounit-zeroize"},
         "n\n",
         {},
         3,
         "Crypto unit zeroize cancelled by user."},
        {"a deletion declined", {"sigkey-rm"}, "1\nn\n", {}, 3, "Delete canceled by user."},
        {"the password program cancels",
         {"sigkey-add"},
         "carol\n",
         {{"CUX_ASKPASS", cancelling}},
         2,
         "the command is cancelled."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        if (std::string(c.why) == "FAILED: the module refuses") {
            Fault({"--kind", "module-codes", "--return", "84", "--request", "command:admin-add"});
        }
        for (const char* wanted : {"1", "0", "yes", ""}) {
            SCOPED_TRACE(std::string("CUX_EXIT_CODES=") + wanted);
            auto extra = c.extra;
            extra["CUX_EXIT_CODES"] = wanted;
            const ProcessResult r = jcux(c.args, c.input, journal, extra);
            const bool on = std::string(wanted) == "1";
            EXPECT_EQ(r.exitStatus, on || c.status == 2 ? c.status : 0);
            EXPECT_NE((r.out + r.err).find(c.shown), std::string::npos) << r.out << r.err;
        }
        ClearFaults();
    }
    {
        SCOPED_TRACE("an interrupt at a password prompt");
        const auto [status, after] =
            interruptAtThePasswordPrompt(journal, {{"CUX_EXIT_CODES", "1"}});
        EXPECT_EQ(status, 2);
        EXPECT_EQ(after, "");
    }
    // Every run ended its journal's way: the file still verifies.
    const ProcessResult verified = RunProcess({BinaryPath("cux-journal"), "verify", journal});
    EXPECT_EQ(verified.exitStatus, 0) << verified.out << verified.err;
}

// A fault nothing below the dispatch handled: the exception is caught there,
// the result line written, and the process stopped with its text.
using JournaledEndingsDeathTest = JournaledEndings;

TEST_F(JournaledEndingsDeathTest, AnExceptionIsAStopWithAResultLine) {
    const std::string journal = tmp.file("fault.journal");
    const rest_test::ScopedEnv journalOn("CUX_JOURNAL", journal);
    const rest_test::ScopedEnv folder("CUXTOOLFILES", files());
    rest_test::FakeContext host;
    EXPECT_EXIT(cuxtool::Dispatch(
                    [](const sdk::CommandRun&, sdk::UI&, sdk::PasswordSource&,
                       const cuxfuncs::Args&) -> sdk::Result<cuxfuncs::Done> {
                        throw std::runtime_error("a fault nothing handled");
                    },
                    cuxtool::Journaling::Run, host, {"sigkey-add"}),
                ::testing::ExitedWithCode(2), "^unexpected error: a fault nothing handled\n$");
    expectEnding(journal, "sigkey-add", "STOPPED", "unexpected error: a fault nothing handled");
}

}  // namespace
