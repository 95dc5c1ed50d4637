// Password entry on a real console: a pseudo-terminal whose far side is a
// child process that asks for a password.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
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

// The child: asks once, then reports what it got without showing it.
[[noreturn]] void askForPassword() {
    sdk::TerminalUI ui;
    sdk::Secret secret;
    const sdk::Status st =
        ui.Prompt("Password\n", {.HideInput = true, .HideDefault = true}).Resolve(secret);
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
    std::string seen = readUntil(master, "> ");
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
    EXPECT_EQ(seen.find("et x"), std::string::npos) << seen;
    EXPECT_TRUE(echoOn(master));
    ::close(master);
}

TEST(PasswordOnConsole, AnInterruptRestoresEchoAndEndsWithStatusTwo) {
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
        const std::string seen = readUntil(master, "> ");
        ASSERT_NE(seen.find("Password"), std::string::npos) << seen;
        ASSERT_EQ(::write(master, "ab", 2), 2);
        EXPECT_FALSE(echoOn(master));
        if (c.ctrlC) {
            ASSERT_EQ(::write(master, "\x03", 1), 1);
        } else {
            ::kill(pid, SIGTERM);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_TRUE(echoOn(master));
        ::close(master);
    }
}
