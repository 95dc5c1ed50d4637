// A long listing shows each module's lines while later modules are still being
// asked, instead of all of them at the end, and shows the same bytes; a signed
// command over several units shows each unit done to a person watching.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "support/simserve.h"
#include "support/simunits.h"
#include "support/testing.h"

namespace {

using testing_support::BinaryPath;
using testing_support::Occurrences;
using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;

std::size_t lineCount(const std::string& path) {
    const std::string text = ReadFile(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Four crypto modules, every answer 300 ms late: each chain takes three
// answers, so when the first chain's lines show, at least one later chain has
// 0.9 s of answers still to come. Shown only at the end, no answer would come
// after them.
TEST(ListingProgress, FirstModulesLinesShowBeforeTheLastModuleIsAnswered) {
    TempDir tmp;
    const std::string state = tmp.file("state");
    auto init = RunProcess({BinaryPath("cux-sim"), "init", "--state", state, "--instances", "1",
                            "--modules", "4", "--units-per-module", "1"});
    ASSERT_EQ(init.exitStatus, 0) << init.err;
    auto cfg = RunProcess(
        {BinaryPath("cux-sim"), "hostconfig", "--state", state, "--out", tmp.file("host")});
    ASSERT_EQ(cfg.exitStatus, 0) << cfg.err;
    const testing_support::SimServe server(state, {"--latency", "300"});

    const auto run = [&](const std::string& parallel, const std::string& files) {
        std::filesystem::create_directories(files);
        std::map<std::string, std::string> env = {{"HOME", tmp.path()},
                                                  {"CUXTOOLFILES", files},
                                                  {"NUBIRA_CONFIG_HOME", tmp.file("host")},
                                                  {"NUBIRA_COLOR", "false"},
                                                  {"CUX_MAX_PARALLEL", parallel}};
        for (const auto& [k, v] : server.env()) env[k] = v;
        std::size_t answeredBefore = 0;
        const auto r = testing_support::RunStaged(
            {BinaryPath("cux"), "cryptounits"}, env, "",
            "Successfully verified the OA certificate chain for ",
            [&] { answeredBefore = lineCount(state + "/requests.log"); }, "");
        EXPECT_TRUE(r.sawPrompt) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        return std::make_pair(r.out, lineCount(state + "/requests.log") - answeredBefore);
    };

    const auto [overlapped, answeredAfter] = run("2", tmp.file("files-2"));
    EXPECT_EQ(Occurrences(overlapped, "Successfully verified the OA certificate chain for "), 4u)
        << overlapped;
    EXPECT_GT(answeredAfter, 0u) << overlapped;

    // One at a time the same bytes, shown the same way.
    const auto [oneByOne, answeredAfterOne] = run("1", tmp.file("files-1"));
    EXPECT_EQ(oneByOne, overlapped);
    EXPECT_GT(answeredAfterOne, 0u);
}

}  // namespace

namespace {

using testing_support::SimUnits;

struct TerminalRun {
    std::string out;       // standard output, a pipe
    std::string terminal;  // what the terminal on the error output showed
    int exitStatus = -1;
};

// `cux ARGS` with INPUT piped in, standard output to a pipe, and the error
// output on a pseudo-terminal, as when a person watches a run whose output a
// script keeps.
TerminalRun runWithErrorsOnATerminal(const std::vector<std::string>& args,
                                     const std::map<std::string, std::optional<std::string>>& env,
                                     const std::string& input) {
    TerminalRun result;
    int master = -1, slave = -1;
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    const std::string bin = BinaryPath("cux");
    std::vector<std::string> argv = {bin};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1], slave, master}) ::close(fd);
        for (const auto& [k, v] : env) {
            if (v) {
                ::setenv(k.c_str(), v->c_str(), 1);
            } else {
                ::unsetenv(k.c_str());
            }
        }
        ::execv(bin.c_str(), cargv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(slave);
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    // Both until the program is gone: the terminal ends with EIO then.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {master, POLLIN, 0}};
    for (int open = 2; open > 0;) {
        if (::poll(fds, 2, 30000) <= 0) break;
        for (pollfd& p : fds) {
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[512];
            const ssize_t n = ::read(p.fd, buf, sizeof buf);
            if (n <= 0) {
                p.fd = -1;
                --open;
                continue;
            }
            (p.fd == master ? result.terminal : result.out)
                .append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(out[0]);
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class SignedCommandProgress : public SimUnits {
  protected:
    std::map<std::string, std::optional<std::string>> env() const {
        std::map<std::string, std::optional<std::string>> e = {
            {"HOME", tmp.path()},
            {"CUXTOOLFILES", files()},
            {"NUBIRA_CONFIG_HOME", tmp.file("host")},
            {"NUBIRA_HOME", std::nullopt},
            {"NUBIRA_COLOR", "false"},
            {"CUX_ASKPASS", std::nullopt},
            {"CUX_JOURNAL", tmp.file("journal")}};
        for (const auto& [k, v] : server->env()) e[k] = v;
        return e;
    }
};

// An administrator installed on four units: a line for each unit done, on
// the terminal only. Standard output holds the same bytes as without a terminal,
// and the journal holds no progress.
TEST_F(SignedCommandProgress, EachUnitDoneShowsOnATerminalsErrorOutputOnly) {
    StartWorld({"--modules", "2", "--units-per-module", "2"});
    ListAndSelect("1 2 3 4");
    const std::string key = NewSigKey("alice");
    const std::string input = "1\n" + std::string(kPassword) + "\n";
    const auto removeAdmins = [&] {
        EditWorld([](sim::World& w) {
            for (sim::Unit& u : w.units) {
                sim::FindDomain(w.modules[u.module].state, u.domainIndex)->administrators.clear();
            }
        });
    };

    testing_support::ProcessOptions piped;
    piped.input = input;
    piped.env = env();
    const ProcessResult plain = RunProcess({BinaryPath("cux"), "cryptounit-admin-add"}, piped);
    ASSERT_NE(plain.out.find("OK\n"), std::string::npos) << plain.out << plain.err;
    EXPECT_EQ(plain.err, "") << "no progress into a pipe";

    removeAdmins();
    const TerminalRun watched = runWithErrorsOnATerminal({"cryptounit-admin-add"}, env(), input);
    EXPECT_EQ(watched.exitStatus, 0);
    EXPECT_EQ(watched.out, plain.out);
    EXPECT_EQ(watched.terminal,
              "Crypto unit 1 done (1 of 4).\r\nCrypto unit 2 done (2 of 4).\r\n"
              "Crypto unit 3 done (3 of 4).\r\nCrypto unit 4 done (4 of 4).\r\n");

    // Installed already: each unit as it was.
    const TerminalRun again = runWithErrorsOnATerminal({"cryptounit-admin-add"}, env(), input);
    EXPECT_NE(again.terminal.find("Crypto unit 3 already as asked (3 of 4).\r\n"),
              std::string::npos)
        << again.terminal;
    EXPECT_EQ(ReadFile(tmp.file("journal")).find(" of 4)"), std::string::npos);
}

}  // namespace
