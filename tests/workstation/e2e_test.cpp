// The seven workstation commands as the host runs them: whole `cux` processes.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/testing.h"

namespace {

using testing_support::BinaryPath;
using testing_support::Contains;
using testing_support::ProcessOptions;
using testing_support::ReadUntil;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::WaitForEchoOff;

// Every call starts a new process, so exit status and argument handling are covered too. The
// processes share nothing but the files on disk, and both folders last for the whole test, so each
// command finds what the one before it left.
class WorkstationProcess : public ::testing::Test {
  protected:
    // HOME and CUXTOOLFILES point at temporary folders, which keeps these runs away from the key
    // files of whoever runs the tests.
    testing_support::ProcessResult cux(std::vector<std::string> args, const std::string& input) {
        args.insert(args.begin(), BinaryPath("cux"));
        ProcessOptions o;
        o.input = input;
        o.env = {{"HOME", home.path()},
                 {"CUXTOOLFILES", files.path()},
                 {"NUBIRA_CONFIG_HOME", std::nullopt},
                 {"NUBIRA_HOME", std::nullopt},
                 {"NUBIRA_COLOR", std::nullopt},
                 {"VASTEL_COLOR", std::nullopt}};
        return RunProcess(args, o);
    }
    TempDir home, files;
};

// The steps follow the life of one key and then of one key part, and each relies on the step
// before. KEYNUM 1 is valid throughout because there is one file of each kind at a time.
TEST_F(WorkstationProcess, SevenCommandsWithScriptedInput) {
    auto r = cux({"sigkey-add"}, "admin one\nSecret-9x\nSecret-9x\n");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Contains(r.out, "OK\nA signature key was created.\n")) << r.out;
    EXPECT_FALSE(Contains(r.out, "Secret-9x"));

    r = cux({"sigkeys"}, "");
    EXPECT_TRUE(Contains(r.out, "admin one")) << r.out;
    EXPECT_TRUE(Contains(r.out, "No KEYNUM are selected as current signature keys."));

    r = cux({"sigkey-sel"}, "1\nSecret-9x\n");
    EXPECT_TRUE(Contains(r.out, "OK\nKEYNUM 1 has been made the current signature key.\n"))
        << r.err;
    r = cux({"sigkey-sel", "extra"}, "");
    EXPECT_TRUE(Contains(r.out, "Incorrect Usage.\n"));

    r = cux({"sigkey-rm"}, "1\ny\n");
    EXPECT_TRUE(Contains(r.out, "OK\nThe signature key was deleted.\n")) << r.err;
    // The deleted key was the only one selected, so SELECTED goes with it.
    EXPECT_FALSE(std::filesystem::exists(files.path() + "/SELECTED"));

    r = cux({"mk-add", "--random"}, "part one\nkeypart1\nkeypart1\n");
    EXPECT_TRUE(Contains(r.out, "OK\nA key part was created.\n")) << r.err;
    r = cux({"mks"}, "");
    EXPECT_TRUE(Contains(r.out, "part one")) << r.out;
    r = cux({"mk-rm"}, "1\ny\n");
    EXPECT_TRUE(Contains(r.out, "OK\nThe key part was deleted.\n")) << r.err;
    EXPECT_TRUE(Contains(r.out, "No files containing an QX40 master key part were found."));

    // A workstation folder that does not exist.
    const std::string missing = files.path() + "/none";
    // The helper always uses `files`, so this run sets its own environment. The exit status is
    // still 0, and the problem shows only in the error output.
    ProcessOptions o;
    o.env = {{"HOME", home.path()}, {"CUXTOOLFILES", missing}};
    r = RunProcess({BinaryPath("cux"), "mks"}, o);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_TRUE(Contains(r.err, "CUXTOOLFILES=" + missing + "\n"));
}

// Echo is a property of a terminal, so this test needs a pseudo-terminal in place of scripted
// input.
TEST_F(WorkstationProcess, PasswordsAreNotEchoedOnAConsole) {
    const std::string bin = BinaryPath("cux");
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    // The child must leave through exec or _exit, or it would carry on as a second copy of the
    // test program. If exec fails, status 127 makes the exit check below fail.
    if (pid == 0) {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("CUXTOOLFILES", files.path().c_str(), 1);
        ::setenv("NUBIRA_COLOR", "false", 1);
        ::execl(bin.c_str(), bin.c_str(), "sigkey-add", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;  // the console turns each line feed into CR LF
    // ASSERT_EQ needs a function that returns void, and it leaves only this lambda, not the test.
    const auto type = [&](const std::string& line) {
        ASSERT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    };
    ASSERT_TRUE(ReadUntil(master, seen, "signature key:\r\n> ")) << seen;
    type("console admin\n");
    for (const char* prompt : {"Enter a password to protect the signature key:\r\n",
                               "Re-enter the password to confirm:\r\n"}) {
        ASSERT_TRUE(ReadUntil(master, seen, prompt)) << seen;
        // The prompt can arrive before echo is switched off. A password typed in that gap would be
        // echoed by the terminal and fail the check at the end.
        ASSERT_TRUE(WaitForEchoOff(master));
        type("Console-Pw1\n");
    }
    // Reading to the last message before waitpid matters, because a child blocked on a full
    // terminal buffer would never exit.
    EXPECT_TRUE(ReadUntil(master, seen, "current signature keys.")) << seen;
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(Contains(seen, "console admin"));
    // `seen` holds everything since the start, so both entries of the password are covered.
    EXPECT_FALSE(Contains(seen, "Console-Pw1"));
    EXPECT_TRUE(std::filesystem::exists(files.path() + "/1.sigkey"));
}

}  // namespace
