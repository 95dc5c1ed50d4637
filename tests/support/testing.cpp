/*
 * Gives the tests scratch storage, two ways to run a program as a child and capture what it
 * prints, and bounded waits on a terminal descriptor. Both runners feed the child through a pipe,
 * read its two output streams, and then reap it for its exit status. One polls both outputs while
 * it sends a single input; the other splits the input in two and runs a callback between the
 * halves once a given text has shown. The first throws when its pipes or the fork fail, while the
 * second records setup failures as test failures and goes on.
 */
#include "support/testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

TempDir::TempDir() {
    // mkdtemp overwrites the six X characters in place, so the template must be a writable string
    // and holds the real folder name afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "cux-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir() {
    // With an error code the removal does not report a failure by throwing, which would be fatal
    // inside a destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

ScriptedInput::ScriptedInput(const std::string& text) {
    // A temporary file rather than a pipe: any size, and no writer to block.
    std::string tmpl = (std::filesystem::temp_directory_path() / "cux-input-XXXXXX").string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::unlink(tmpl.c_str());
    // The file has already lost its name, so the descriptor alone keeps it alive and closing it
    // gives the storage back. Writing leaves the offset at the end, hence the seek to zero before
    // the descriptor is handed out.
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("write failed");
    }
    ::lseek(fd, 0, SEEK_SET);
    m_readFd = fd;
}

ScriptedInput::~ScriptedInput() {
    if (m_readFd >= 0) ::close(m_readFd);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ::signal(SIGPIPE, SIG_IGN);  // a child that exits early must not kill the test
    // Close-on-exec marks the originals only: the copies dup2 makes on 0, 1 and 2 survive exec. A
    // child that kept the write end of its own input would never see end of input.
    int inPipe[2], outPipe[2], errPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // This runs after the fork, so the changes reach the child's environment and leave the
        // test's own untouched.
        for (const auto& [name, value] : options.env) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // A folder that cannot be entered gives exit status 127, the same as a program that cannot
        // be executed.
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execve(args[0], args.data(), environ);
        ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    ProcessResult result;
    std::size_t written = 0;
    int inFd = inPipe[1];
    // Closing at once lets a child that reads its input see the end immediately instead of
    // waiting.
    if (options.input.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    bool outOpen = true, errOpen = true;
    // The loop ends when both outputs reach end of file, not when the child exits; a descendant
    // that keeps them open keeps it running.
    while (outOpen || errOpen) {
        pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        // poll skips a negative descriptor and reports no events for it, so a finished stream
        // stays in its slot.
        if (!outOpen) fds[0].fd = -1;
        if (!errOpen) fds[1].fd = -1;
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            // A hang-up without data must be read too, because the read that returns 0 is what
            // marks the stream as finished.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    (i == 0 ? outOpen : errOpen) = false;
                } else {
                    (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
                }
            }
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n =
                ::write(inFd, options.input.data() + written, options.input.size() - written);
            // A write may take part of the input, so the next one goes on from this count. A
            // failed write, such as to a child that stopped reading, ends the input without
            // failing the run.
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 || written == options.input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
    }
    if (inFd >= 0) ::close(inFd);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

StagedRun RunStaged(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env, const std::string& firstInput,
                    const std::string& waitFor, const std::function<void()>& between,
                    const std::string& restInput) {
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The actions run in the order they are added: the copies must exist before the six originals
    // are closed.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
        posix_spawn_file_actions_addclose(&fa, fd);
    }
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string kv = *e;
        // An inherited variable that `env` also names is dropped here, so the child gets one entry
        // for that name, with the value from `env`.
        if (!env.contains(kv.substr(0, kv.find('=')))) envText.push_back(kv);
    }
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // These pointers lead into the strings of `envText`, which must not grow or change from here
    // until the spawn.
    for (const std::string& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    // While this process held the write ends of the outputs, the reads below could never reach end
    // of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    StagedRun result;
    EXPECT_EQ(write(in[1], firstInput.data(), firstInput.size()),
              static_cast<ssize_t>(firstInput.size()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buf[4096];
    // The search covers the whole output so far, so a prompt split over two reads is still found.
    // Polling in slices of 200 ms lets the deadline be checked while the child is silent.
    while (result.out.find(waitFor) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        result.out.append(buf, static_cast<std::size_t>(n));
    }
    result.sawPrompt = result.out.find(waitFor) != std::string::npos;
    if (result.sawPrompt) between();
    EXPECT_EQ(write(in[1], restInput.data(), restInput.size()),
              static_cast<ssize_t>(restInput.size()));
    close(in[1]);
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
        result.out.append(buf, static_cast<std::size_t>(n));
    }
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) {
        result.err.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string BinaryPath(const std::string& name) {
    return std::string(CUX_BINARY_DIR) + "/" + name;
}
std::string SourcePath(const std::string& relative) {
    return std::string(CUX_SOURCE_DIR) + "/" + relative;
}

bool Contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

std::size_t Occurrences(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    // Stepping by one finds overlapping matches: "aa" stands in "aaa" at 0 and at 1, which counts
    // 2.
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool ReadUntil(int fd, std::string& seen, const std::string& want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The text already in `seen` is searched first, so a match left over from an earlier call
    // returns true without reading.
    while (seen.find(want) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

bool WaitForEchoOff(int fd) {
    for (int i = 0; i < 300; ++i) {
        termios t{};
        // A failing tcgetattr counts as not yet ready and is tried again, up to 300 times, 10 ms
        // apart.
        if (::tcgetattr(fd, &t) == 0 && !(t.c_lflag & ECHO)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace testing_support
