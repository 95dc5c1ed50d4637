#include "sdk/askpass.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sdk/files.h"

extern char** environ;

namespace sdk {

namespace {

std::string named(const std::string& program) {
    return "The password program " + program + " that CUX_ASKPASS names";
}

// A pipe whose ends are both above the standard descriptors (which the child
// replaces) and close on exec.
bool makePipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        if (fds[i] > STDERR_FILENO) continue;
        const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close(fds[i]);
        fds[i] = moved;
    }
    if (fds[0] >= 0 && fds[1] >= 0) return true;
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
    return false;
}

// Closes every descriptor from `from` up to and including `to`.
void closeRange(int from, int to, int limit) {
    if (from > to) return;
    if (::close_range(static_cast<unsigned>(from), static_cast<unsigned>(to), 0) == 0) return;
    for (int fd = from; fd <= to && fd < limit; ++fd) ::close(fd);
}

// In the child, between fork and exec: only calls that are safe there. Standard
// input from /dev/null, standard output into the pipe, standard error shared,
// no signal blocked and a broken pipe ending the program as usual (this
// process ignores it, and an ignored signal would stay ignored across the
// exec), and nothing else of ours open (no connection, no folder handle) but
// the program itself. That descriptor must stay open across the exec: for a
// script, the kernel hands the interpreter /dev/fd/N to read it from.
[[noreturn]] void startChild(int programFd, int answerFd, int errorFd, int limit, char** argv) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGPIPE, &dfl, nullptr);
    int err = 0;
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0 || ::dup2(answerFd, STDOUT_FILENO) < 0 ||
        ::fcntl(programFd, F_SETFD, 0) != 0) {
        err = errno;
    } else {
        const int low = std::min(programFd, errorFd);
        const int high = std::max(programFd, errorFd);
        closeRange(STDERR_FILENO + 1, low - 1, limit);
        closeRange(low + 1, high - 1, limit);
        closeRange(high + 1, INT_MAX, limit);
        ::fexecve(programFd, argv, environ);
        err = errno;
    }
    // The exec failed: the parent learns why through the pipe that the exec
    // would have closed.
    const ssize_t ignored = ::write(errorFd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

void waitFor(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// How far the program's answer was read.
struct AnswerRead {
    std::size_t length = 0;      // bytes in the buffer
    std::size_t lineLength = 0;  // up to the first line feed, when there is one
    bool lineEnded = false;
    int readError = 0;
    bool interrupted = false;  // an interrupt or kill request came first
};

// Reads from `fd` into `answer` until its first line feed, the end of the
// program's output, or a full buffer.
AnswerRead readAnswer(int fd, SignalWatch& signals, SecureBytes& answer) {
    AnswerRead r;
    while (r.length < answer.size()) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {signals.wakeFd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            r.readError = errno;
            return r;
        }
        // Only interrupts and kill requests are caught here.
        if (signals.Take() != 0) {
            r.interrupted = true;
            return r;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
        const ssize_t n = ::read(fd, answer.data() + r.length, answer.size() - r.length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.readError = errno;
            return r;
        }
        if (n == 0) return r;
        const void* feed = std::memchr(answer.data() + r.length, '\n', static_cast<std::size_t>(n));
        r.length += static_cast<std::size_t>(n);
        if (feed) {
            r.lineEnded = true;
            r.lineLength =
                static_cast<std::size_t>(static_cast<const std::uint8_t*>(feed) - answer.data());
            return r;
        }
    }
    return r;
}

}  // namespace

Result<TrustedFile> CheckAskpassProgram(const std::string& program) {
    return OpenTrustedFile(program, {"CUX_ASKPASS", "password program", true});
}

Result<Secret> RunAskpass(const TrustedFile& program, const std::string& prompt) {
    const std::string& path = program.path;
    int answerFds[2];
    if (!makePipe(answerFds)) {
        return Error(named(path) + " could not be started: " + std::strerror(errno) + ".");
    }
    Fd readEnd(answerFds[0]);
    Fd writeEnd(answerFds[1]);
    int errorFds[2];
    if (!makePipe(errorFds)) {
        return Error(named(path) + " could not be started: " + std::strerror(errno) + ".");
    }
    Fd errorRead(errorFds[0]);
    Fd errorWrite(errorFds[1]);
    // The prompt's line break only places the terminal's marker.
    std::string argument = prompt;
    if (!argument.empty() && argument.back() == '\n') argument.pop_back();
    std::string argv0 = path;
    char* argv[] = {argv0.data(), argument.data(), nullptr};
    struct rlimit files {};
    const int limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536
                          ? static_cast<int>(files.rlim_cur)
                          : 65536;

    // As at the terminal's password prompt, an interrupt or a kill request
    // while the question is open ends the question (the program, in the same
    // process group, gets the interrupt too) and the command stops.
    SignalWatch signals;
    const pid_t pid = ::fork();
    if (pid < 0) {
        return Error(named(path) + " could not be started: " + std::strerror(errno) + ".");
    }
    if (pid == 0) startChild(program.fd.get(), writeEnd.get(), errorWrite.get(), limit, argv);
    // The program holds the only writers now, so their ends are our ends of input.
    writeEnd.close();
    errorWrite.close();
    int execError = 0;
    ssize_t got = 0;
    do {
        got = ::read(errorRead.get(), &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    errorRead.close();
    if (got == static_cast<ssize_t>(sizeof execError)) {
        int status = 0;
        waitFor(pid, status);
        return Error(named(path) + " could not be started: " + std::strerror(execError) + ".");
    }

    // Read straight into the container that wipes itself; one byte more than
    // the longest answer tells a long answer from one that is too long.
    SecureBytes answer(kMaxAskpassAnswer + 1);
    const AnswerRead reading = readAnswer(readEnd.get(), signals, answer);
    const std::size_t length = reading.length;
    const std::size_t lineLength = reading.lineLength;
    const bool lineEnded = reading.lineEnded;
    const int readError = reading.readError;
    const bool interrupted = reading.interrupted;
    // What the program writes after its first line is not read; a program that
    // goes on writing ends on the broken pipe.
    readEnd.close();
    const bool tooLong = !lineEnded && length > kMaxAskpassAnswer;
    if (tooLong || readError != 0 || interrupted) ::kill(pid, SIGKILL);
    int status = 0;
    waitFor(pid, status);
    if (interrupted || signals.Take() != 0) {
        return Error("The password entry was interrupted while " + named(path) + " was asked.",
                     ErrorKind::Interrupted);
    }
    if (readError != 0) {
        return Error("The answer of " + named(path) +
                     " could not be read: " + std::strerror(readError) + ".");
    }
    if (tooLong) {
        return Error(named(path) + " answered with a line longer than " +
                     std::to_string(kMaxAskpassAnswer) + " bytes.");
    }
    if (WIFSIGNALED(status)) {
        return Error(named(path) + " was ended by signal " + std::to_string(WTERMSIG(status)) +
                         ": the command is cancelled.",
                     ErrorKind::Stop);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return Error(named(path) + " ended with exit status " +
                         std::to_string(WEXITSTATUS(status)) + ": the command is cancelled.",
                     ErrorKind::Stop);
    }
    std::size_t kept = lineEnded ? lineLength : length;
    if (kept > 0 && answer[kept - 1] == '\r') --kept;
    answer.resize(kept);
    return Secret(std::move(answer));
}

Result<Secret> ProgramPasswords::Ask(const std::string& prompt) {
    // Opened and checked for every question; what runs is the file opened.
    auto program = CheckAskpassProgram(m_program);
    if (!program) return program.error();
    return RunAskpass(*program, prompt);
}

std::unique_ptr<PasswordSource> PasswordSourceFor(UI& ui) {
    const char* program = std::getenv("CUX_ASKPASS");
    if (program && *program) return std::make_unique<ProgramPasswords>(program);
    return std::make_unique<TerminalPasswords>(ui);
}

}  // namespace sdk
