// Password entry on a real console: a pseudo-terminal whose far side is a
// child process that asks for a password.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "sdk/terminal.h"

namespace {

// Reads from the console's master side until `needle` shows or 10 s pass.
std::string readUntil(int fd, const std::string& needle) {
    std::string seen;
    for (int waited = 0; waited < 100 && seen.find(needle) == std::string::npos; ++waited) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return seen;
}

bool echoOn(int masterFd) {
    termios t{};
    if (::tcgetattr(masterFd, &t) != 0) return false;
    return (t.c_lflag & ECHO) != 0;
}

// Reads until the prompt's text shows, then waits (up to 10 s) for echo to go
// off: the prompt marker itself is coloured on a console, so it is not matched.
std::string waitForPrompt(int fd) {
    std::string seen = readUntil(fd, "Password");
    for (int i = 0; i < 1000 && echoOn(fd); ++i) ::usleep(10000);
    return seen;
}

// The child: asks once, then reports what it got without showing it. An
// interrupted prompt ends it as the dispatch ends a command: status 2.
[[noreturn]] void askForPassword() {
    sdk::TerminalUI ui;
    sdk::Secret secret;
    const sdk::Status st =
        ui.Prompt("Password\n", {.HideInput = true, .HideDefault = true}).Resolve(secret);
    if (!st && st.error().kind() == sdk::ErrorKind::Interrupted) {
        sdk::Output().Write(secret.empty() ? "INTERRUPTED\n" : "INTERRUPTED WITH AN ANSWER\n");
        ::_exit(2);
    }
    const std::string report = std::string(st.ok() ? "DONE " : "FAIL ") +
                               (secret.view() == "s3cret x" ? "MATCH" : "DIFFER") + "\n";
    sdk::Output().Write(report);
    ::_exit(0);
}

}  // namespace

TEST(PasswordOnConsole, IsNotEchoedAndHonoursBackspace) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) askForPassword();
    std::string seen = waitForPrompt(master);
    ASSERT_NE(seen.find("Password"), std::string::npos) << seen;
    EXPECT_FALSE(echoOn(master));
    // A typo taken back, a blank kept, and Enter as a carriage return.
    const std::string typed =
        "s3crX\x7f"
        "et x\r";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    seen = readUntil(master, "\n");
    seen += readUntil(master, "MATCH");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(seen.find("DONE MATCH"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("s3cr"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("s3cret"), std::string::npos) << seen;
    EXPECT_TRUE(echoOn(master));
    ::close(master);
}

// Typing may start as soon as the prompt shows: by then echo must be off.
TEST(PasswordOnConsole, EchoIsOffBeforeThePromptShows) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) askForPassword();
    std::string seen = readUntil(master, "Password");
    ASSERT_NE(seen.find("Password"), std::string::npos) << seen;
    EXPECT_FALSE(echoOn(master));
    const std::string typed = "s3cret x\r";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    seen += readUntil(master, "MATCH");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_NE(seen.find("DONE MATCH"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("s3cret"), std::string::npos) << seen;
    ::close(master);
}

// The prompt returns an error of kind Interrupted (the handler only notes the
// signal), with the console echoing again and nothing written after the
// prompt; the half-typed answer is not taken.
TEST(PasswordOnConsole, AnInterruptRestoresEchoAndEndsThePromptAsInterrupted) {
    const struct {
        const char* why;
        bool ctrlC;  // else a kill request
    } cases[] = {{"Ctrl+C", true}, {"SIGTERM", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) askForPassword();
        const std::string seen = waitForPrompt(master);
        ASSERT_NE(seen.find("Password"), std::string::npos) << seen;
        ASSERT_EQ(::write(master, "ab", 2), 2);
        EXPECT_FALSE(echoOn(master));
        if (c.ctrlC) {
            ASSERT_EQ(::write(master, "\x03", 1), 1);
        } else {
            ::kill(pid, SIGTERM);
        }
        const std::string after = readUntil(master, "INTERRUPTED\r\n");
        EXPECT_EQ(after, "INTERRUPTED\r\n");
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_TRUE(echoOn(master));
        ::close(master);
    }
}

namespace {

// The child for the signals that end the process by their own action: no core
// file from the quit signal in the test's folder.
[[noreturn]] void askForPasswordWithoutCore() {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    askForPassword();
}

}  // namespace

TEST(PasswordOnConsole, HangUpAndQuitRestoreEchoAndEndByTheirSignal) {
    const struct {
        const char* why;
        int sig;
        const char* typed;  // the key that sends it, or nullptr for kill()
    } cases[] = {{"hang-up", SIGHUP, nullptr}, {"Ctrl+\\", SIGQUIT, "\x1c"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) askForPasswordWithoutCore();
        const std::string seen = waitForPrompt(master);
        ASSERT_NE(seen.find("Password"), std::string::npos) << seen;
        ASSERT_EQ(::write(master, "ab", 2), 2);
        EXPECT_FALSE(echoOn(master));
        if (c.typed) {
            ASSERT_EQ(::write(master, c.typed, 1), 1);
        } else {
            ::kill(pid, c.sig);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.sig);
        EXPECT_TRUE(echoOn(master));
        ::close(master);
    }
}

// Ctrl+Z must leave a console that echoes while the job is stopped, and take
// the password on after `fg`. The asking process runs as its own job under a
// session leader, as under a shell: a stop of an orphaned job would be dropped.
TEST(PasswordOnConsole, StopRestoresEchoAndContinuingHidesItAgain) {
    int master = -1;
    const pid_t leader = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(leader, 0);
    if (leader == 0) {
        const pid_t job = ::fork();
        if (job == 0) {
            ::signal(SIGTTOU, SIG_IGN);
            ::setpgid(0, 0);
            ::tcsetpgrp(STDIN_FILENO, ::getpid());
            ::signal(SIGTTOU, SIG_DFL);
            askForPassword();
        }
        ::setpgid(job, job);
        int status = 0;
        while (::waitpid(job, &status, WUNTRACED) == job) {
            if (!WIFSTOPPED(status)) break;
            termios t{};
            const bool echo = ::tcgetattr(STDIN_FILENO, &t) == 0 && (t.c_lflag & ECHO);
            sdk::Output().Write(echo ? "STOPPED ECHO\n" : "STOPPED QUIET\n");
            ::kill(job, SIGCONT);
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
    }
    std::string seen = waitForPrompt(master);
    ASSERT_NE(seen.find("Password"), std::string::npos) << seen;
    // The stop key also flushes a half-typed line, so the whole password comes after.
    ASSERT_EQ(::write(master, "\x1a", 1), 1);  // Ctrl+Z
    seen = readUntil(master, "STOPPED");
    if (seen.find('\n', seen.find("STOPPED")) == std::string::npos) seen += readUntil(master, "\n");
    EXPECT_NE(seen.find("STOPPED ECHO"), std::string::npos) << seen;
    // Continued: echo goes off again before the rest is typed.
    bool quiet = false;
    for (int i = 0; i < 500 && !quiet; ++i) {
        quiet = !echoOn(master);
        if (!quiet) ::usleep(10000);
    }
    ASSERT_TRUE(quiet);
    ASSERT_EQ(::write(master, "s3cret x\r", 9), 9);
    seen = readUntil(master, "MATCH");
    int status = 0;
    ASSERT_EQ(::waitpid(leader, &status, 0), leader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(seen.find("DONE MATCH"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("s3cret"), std::string::npos) << seen;
    EXPECT_TRUE(echoOn(master));
    ::close(master);
}
