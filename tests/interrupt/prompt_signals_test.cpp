// Ctrl+C, Ctrl+\ and a hang-up at each kind of prompt of the built `cux` on a
// pseudo-terminal: the process ends, leaves the console as it found it
// (echoing, line by line) and writes no core file.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "support/testing.h"

namespace {

using testing_support::BinaryPath;
using testing_support::ReadUntil;
using testing_support::TempDir;
using testing_support::WaitForEchoOff;

// Waits up to 30 s for the child; kills it when it does not end.
bool waitEnded(pid_t pid, int& status) {
    // Polling with WNOHANG keeps the test from hanging on a child that ignores the signal. The
    // call gives 0 while the child still runs, so a result equal to pid is the one sign that it
    // has ended and status is filled in.
    for (int i = 0; i < 3000; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // Here status tells of the SIGKILL sent above and not of the interrupt under test, so callers
    // have to check the result before they read anything into status.
    return false;
}

struct PromptKind {
    const char* name;
    const char* command;
    // Played in order before the interrupt; empty when the prompt to interrupt is the first one.
    // Typed answers end in a carriage return, as the Enter key sends it.
    std::vector<std::pair<std::string, std::string>> dialogue;  // (wait for, then type)
    std::string prompt;                                         // the prompt interrupted
    bool hidden;                                                // echo is off there
};

struct Interrupt {
    const char* name;
    // A control character goes through the terminal, which turns it into the signal for the
    // foreground process group.
    const char* key;  // typed on the console, or nullptr: the signal is sent
    int sig;
};

class InterruptedPrompt : public ::testing::Test {
  protected:
    void SetUp() override {
        // One signature key, for the removal's confirmation.
        testing_support::ProcessOptions o;
        // The administrator name, then the password and its repetition, one answer per line from
        // standard input instead of a terminal.
        o.input = "admin one\nSecret-9x\nSecret-9x\n";
        o.env = env();
        auto r = testing_support::RunProcess({BinaryPath("cux"), "sigkey-add"}, o);
        ASSERT_NE(r.out.find("OK"), std::string::npos) << r.out << r.err;
    }
    std::map<std::string, std::optional<std::string>> env() const {
        // A nullopt entry means the variable is removed, so settings of the machine that runs the
        // test do not reach cux. SetUp and the forked child both use this map and so work on the
        // same key folder.
        return {{"HOME", home.path()},
                {"CUXTOOLFILES", files.path()},
                {"NUBIRA_CONFIG_HOME", std::nullopt},
                {"NUBIRA_HOME", std::nullopt},
                {"NUBIRA_COLOR", "false"}};
    }
    TempDir home, files;
};

TEST_F(InterruptedPrompt, LeavesTheConsoleEchoingAndNoCore) {
    // The texts to wait for contain a carriage return before each line feed because a terminal
    // adds it on output. The removal answers 1, the number of the key made in SetUp.
    const std::vector<PromptKind> prompts = {
        {"plain prompt",
         "sigkey-add",
         {},
         "Enter an administrator name to be associated with the signature key:\r\n> ",
         false},
        {"password prompt",
         "sigkey-add",
         {{"signature key:\r\n> ", "admin two\r"}},
         "Enter a password to protect the signature key:\r\n> ",
         true},
        {"confirmation", "sigkey-rm", {{"KEYNUM to remove:\r\n> ", "1\r"}}, "[y/N]:\r\n> ", false},
    };
    const std::vector<Interrupt> interrupts = {
        {"Ctrl+C", "\x03", SIGINT}, {"Ctrl+\\", "\x1c", SIGQUIT}, {"hang-up", nullptr, SIGHUP}};
    const std::string bin = BinaryPath("cux");
    // A new console's settings, which every run starts from.
    termios initial{};
    {
        // This pair is never used for a run. It only supplies the default flags that are compared
        // with the flags after each interrupt.
        int m = -1, s = -1;
        ASSERT_EQ(::openpty(&m, &s, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(::tcgetattr(s, &initial), 0);
        ::close(s);
        ::close(m);
    }
    for (const PromptKind& p : prompts) {
        for (const Interrupt& i : interrupts) {
            SCOPED_TRACE(std::string(i.name) + " at the " + p.name);
            int master = -1;
            // The child gets the slave side as its controlling terminal, without which typed
            // control characters would raise no signal in it.
            const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
            ASSERT_GE(pid, 0);
            // The child changes to the key folder so that a core file with a plain relative name
            // would land where the check below looks. When exec fails it leaves through _exit,
            // which skips the test program's own cleanup.
            if (pid == 0) {
                ::chdir(files.path().c_str());
                for (const auto& [k, v] : env()) {
                    if (v) {
                        ::setenv(k.c_str(), v->c_str(), 1);
                    } else {
                        ::unsetenv(k.c_str());
                    }
                }
                ::execl(bin.c_str(), bin.c_str(), p.command, static_cast<char*>(nullptr));
                ::_exit(127);
            }
            std::string seen;
            for (const auto& [want, typed] : p.dialogue) {
                ASSERT_TRUE(ReadUntil(master, seen, want)) << seen;
                ASSERT_EQ(::write(master, typed.data(), typed.size()),
                          static_cast<ssize_t>(typed.size()));
            }
            ASSERT_TRUE(ReadUntil(master, seen, p.prompt)) << seen;
            // The prompt text can arrive before echo is switched off. Interrupting in that gap
            // would not show whether echo is restored.
            if (p.hidden) {
                ASSERT_TRUE(WaitForEchoOff(master));
            }
            // Without a line end the read stays pending, so the signal meets a prompt that is
            // still waiting.
            ASSERT_EQ(::write(master, "ab", 2), 2);  // half an answer
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (i.key) {
                ASSERT_EQ(::write(master, i.key, 1), 1);
            } else {
                ::kill(pid, i.sig);
            }
            int status = 0;
            EXPECT_TRUE(waitEnded(pid, status)) << "still running";
            // Death by the signal and a nonzero exit both pass; only a normal exit with 0 is
            // refused.
            EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ended as if answered";
            EXPECT_FALSE(WIFSIGNALED(status) && WCOREDUMP(status));
            termios after{};
            // The master still reports the terminal's flags after the child has gone.
            ASSERT_EQ(::tcgetattr(master, &after), 0);
            EXPECT_TRUE(after.c_lflag & ECHO);
            EXPECT_TRUE(after.c_lflag & ICANON);
            // Comparing all local flags also catches a change outside the two tested above, such
            // as signal keys left disabled.
            EXPECT_EQ(after.c_lflag, initial.c_lflag);
            ::close(master);
            EXPECT_FALSE(std::filesystem::exists(files.path() + "/core"));
            // The key survives every interrupted removal.
            EXPECT_TRUE(std::filesystem::exists(files.path() + "/1.sigkey"));
        }
    }
}

}  // namespace
