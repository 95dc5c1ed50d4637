#include "sdk/askpass.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sdk/files.h"

extern char** environ;

namespace sdk {

namespace {

struct FreeMalloced {
    void operator()(char* p) const noexcept { std::free(p); }
};

std::string named(const std::string& program) {
    return "The password program " + program + " that CUX_ASKPASS names";
}

// The name the user gave, and where it leads when that is somewhere else.
std::string named(const std::string& program, const std::string& resolved) {
    if (resolved == program) return named(program);
    return named(program) + " (" + resolved + ")";
}

// As at the terminal's password prompt: an interrupt or kill request while
// the question is open ends the command with status 2. The program, in the
// same process group, gets the interrupt too.
extern "C" void exitOnInterrupt(int) {
    ::_exit(2);
}

class InterruptEndsProcess {
  public:
    InterruptEndsProcess() {
        struct sigaction sa {};
        sa.sa_handler = exitOnInterrupt;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGINT, &sa, &m_oldInt);
        ::sigaction(SIGTERM, &sa, &m_oldTerm);
    }
    ~InterruptEndsProcess() {
        ::sigaction(SIGINT, &m_oldInt, nullptr);
        ::sigaction(SIGTERM, &m_oldTerm, nullptr);
    }
    InterruptEndsProcess(const InterruptEndsProcess&) = delete;
    InterruptEndsProcess& operator=(const InterruptEndsProcess&) = delete;

  private:
    struct sigaction m_oldInt {};
    struct sigaction m_oldTerm {};
};

class FileActions {
  public:
    FileActions() { m_ok = ::posix_spawn_file_actions_init(&m_fa) == 0; }
    ~FileActions() {
        if (m_ok) ::posix_spawn_file_actions_destroy(&m_fa);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return m_ok; }
    posix_spawn_file_actions_t* get() { return &m_fa; }

  private:
    posix_spawn_file_actions_t m_fa{};
    bool m_ok = false;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { m_ok = ::posix_spawnattr_init(&m_attr) == 0; }
    ~SpawnAttributes() {
        if (m_ok) ::posix_spawnattr_destroy(&m_attr);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool ok() const { return m_ok; }
    posix_spawnattr_t* get() { return &m_attr; }

  private:
    posix_spawnattr_t m_attr{};
    bool m_ok = false;
};

// Standard input from /dev/null, standard output into the pipe, standard
// error shared, nothing else of ours open (no connection, no folder handle).
bool prepareFiles(FileActions& fa, int pipeWriteEnd) {
    return fa.ok() &&
           ::posix_spawn_file_actions_addopen(fa.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) ==
               0 &&
           ::posix_spawn_file_actions_adddup2(fa.get(), pipeWriteEnd, STDOUT_FILENO) == 0 &&
           ::posix_spawn_file_actions_addclosefrom_np(fa.get(), STDERR_FILENO + 1) == 0;
}

// No signal blocked, and a broken pipe ends the program as usual (this process
// ignores it, and an ignored signal would stay ignored across the exec).
bool prepareSignals(SpawnAttributes& attr) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    return attr.ok() && ::posix_spawnattr_setsigmask(attr.get(), &none) == 0 &&
           ::posix_spawnattr_setsigdefault(attr.get(), &defaults) == 0 &&
           ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) ==
               0;
}

void waitFor(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

Result<std::string> CheckAskpassProgram(const std::string& program) {
    if (program.empty() || program.front() != '/') {
        return Error("CUX_ASKPASS must name the password program by its absolute path, which \"" +
                     program + "\" is not.");
    }
    const std::unique_ptr<char, FreeMalloced> real{::realpath(program.c_str(), nullptr)};
    if (!real) return Error(named(program) + " cannot be used: " + std::strerror(errno) + ".");
    const std::string path(real.get());
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return Error(named(program, path) + " cannot be used: " + std::strerror(errno) + ".");
    }
    if (!S_ISREG(st.st_mode)) return Error(named(program, path) + " is not a regular file.");
    // Whoever can change the program chooses the passwords it gives, new ones
    // included.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        return Error(named(program, path) +
                     " belongs to another user.  It must belong to you (or to root).");
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Error(named(program, path) +
                     " can be changed by other users.  Remove their write permission (for "
                     "example with 'chmod go-w').");
    }
    if (::access(path.c_str(), X_OK) != 0) {
        return Error(named(program, path) + " is not executable.");
    }
    return path;
}

Result<Secret> RunAskpass(const std::string& program, const std::string& prompt) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return Error(named(program) + " could not be started: " + std::strerror(errno) + ".");
    }
    Fd readEnd(fds[0]);
    Fd writeEnd(fds[1]);
    FileActions files;
    SpawnAttributes attributes;
    if (!prepareFiles(files, writeEnd.get()) || !prepareSignals(attributes)) {
        return Error(named(program) + " could not be started.");
    }
    // The terminal's prompt ends in a line break that only places its marker.
    std::string argument = prompt;
    if (!argument.empty() && argument.back() == '\n') argument.pop_back();
    char* argv[] = {const_cast<char*>(program.c_str()), argument.data(), nullptr};

    const InterruptEndsProcess interrupts;
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), files.get(), attributes.get(), argv, environ);
    writeEnd.close();  // the program holds the only writer now, so its end is our end of input
    if (spawned != 0) {
        return Error(named(program) + " could not be started: " + std::strerror(spawned) + ".");
    }

    // Read straight into the container that wipes itself; one byte more than
    // the longest answer tells a long answer from one that is too long.
    SecureBytes answer(kMaxAskpassAnswer + 1);
    std::size_t got = 0;
    std::size_t lineLength = 0;
    bool lineEnded = false;
    int readError = 0;
    while (got < answer.size()) {
        const ssize_t n = ::read(readEnd.get(), answer.data() + got, answer.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            readError = errno;
            break;
        }
        if (n == 0) break;
        const void* feed = std::memchr(answer.data() + got, '\n', static_cast<std::size_t>(n));
        got += static_cast<std::size_t>(n);
        if (feed) {
            lineEnded = true;
            lineLength =
                static_cast<std::size_t>(static_cast<const std::uint8_t*>(feed) - answer.data());
            break;
        }
    }
    // What the program writes after its first line is not read; a program that
    // goes on writing ends on the broken pipe.
    readEnd.close();
    const bool tooLong = !lineEnded && got > kMaxAskpassAnswer;
    if (tooLong || readError != 0) ::kill(pid, SIGKILL);
    int status = 0;
    waitFor(pid, status);
    if (readError != 0) {
        return Error("The answer of " + named(program) +
                     " could not be read: " + std::strerror(readError) + ".");
    }
    if (tooLong) {
        return Error(named(program) + " answered with a line longer than " +
                     std::to_string(kMaxAskpassAnswer) + " bytes.");
    }
    if (WIFSIGNALED(status)) {
        return Error(named(program) + " was ended by signal " + std::to_string(WTERMSIG(status)) +
                         ": the command is cancelled.",
                     ErrorKind::Stop);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return Error(named(program) + " ended with exit status " +
                         std::to_string(WEXITSTATUS(status)) + ": the command is cancelled.",
                     ErrorKind::Stop);
    }
    std::size_t length = lineEnded ? lineLength : got;
    if (length > 0 && answer[length - 1] == '\r') --length;
    answer.resize(length);
    return Secret(std::move(answer));
}

Result<Secret> ProgramPasswords::Ask(const std::string& prompt) {
    // Checked for every question: what runs is what was checked just before.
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
