#include "sdk/console.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <optional>

#include "sdk/i18n.h"
#include "sdk/screentext.h"

namespace sdk {
namespace {

std::string readErrorText(int err) {
    return err == 0 ? "EOF" : std::strerror(err);
}

bool isLatin1Space(unsigned c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0;
}

// One byte at a time, so nothing past the line is taken from a shared input.
// End of input fails the line even when bytes were read before it.
template <class Buffer>
bool readRawLine(int fd, Buffer& line, int& err) {
    for (;;) {
        unsigned char b = 0;
        const ssize_t n = ::read(fd, &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            return false;
        }
        if (n == 0) {
            err = 0;
            return false;
        }
        if (b == '\n') return true;
        line.push_back(b);
    }
}

// Each byte is taken as the Latin-1 character of that value, then white space
// is trimmed at both ends; the result is UTF-8.
template <class Out>
void latin1Trimmed(const SecureBytes& raw, Out& out) {
    std::size_t from = 0, to = raw.size();
    while (from < to && isLatin1Space(raw[from])) ++from;
    while (to > from && isLatin1Space(raw[to - 1])) --to;
    for (std::size_t i = from; i < to; ++i) {
        const unsigned char c = raw[i];
        if (c < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<unsigned char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<unsigned char>(0x80 | (c & 0x3F)));
        }
    }
}

// Echo off for the guard's lifetime, with the signals of a password prompt
// caught (SignalWatch): the reading loop below decides what each does, with
// the console restored wherever the process stops or ends.
class NoEchoGuard {
  public:
    explicit NoEchoGuard(int fd) : m_fd(fd) {
        if (::tcgetattr(fd, &m_old) != 0) return;
        m_quiet = m_old;
        m_quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        m_watch.emplace(SignalWatch::Scope::JobControl);
        m_active = ::tcsetattr(fd, TCSAFLUSH, &m_quiet) == 0;
    }
    ~NoEchoGuard() {
        if (m_active) ::tcsetattr(m_fd, TCSAFLUSH, &m_old);
        m_watch.reset();
        OPENSSL_cleanse(&m_old, sizeof m_old);
        OPENSSL_cleanse(&m_quiet, sizeof m_quiet);
    }
    NoEchoGuard(const NoEchoGuard&) = delete;
    NoEchoGuard& operator=(const NoEchoGuard&) = delete;

    int wakeFd() const { return m_watch ? m_watch->wakeFd() : -1; }
    int Take() { return m_watch ? m_watch->Take() : 0; }
    // A hang-up or quit ends the process by that signal, and a stop (Ctrl+Z)
    // stops it, each as it would without us, only with the console echoing;
    // once a stopped process is continued, echo goes off again for the rest
    // of the password.
    void Deliver(int sig) {
        if (m_active) ::tcsetattr(m_fd, TCSANOW, &m_old);
        m_watch->Deliver(sig);
        if (m_active) ::tcsetattr(m_fd, TCSANOW, &m_quiet);
    }

  private:
    int m_fd;
    bool m_active = false;
    struct termios m_old {};
    struct termios m_quiet {};
    std::optional<SignalWatch> m_watch;
};

enum class LineEnd { Read, Failed, Interrupted };

// A console line without echo, kept as typed: carriage returns dropped, a
// backspace takes back the byte before it, end of input ends a non-empty line.
// The prompt is shown only once echo is off, so nothing typed after it appears
// on the screen. An interrupt or a kill request ends the line unread.
LineEnd readPassword(int fd, Writer& out, std::string_view prompt, SecureBytes& line, int& err) {
    NoEchoGuard guard(fd);
    out.Write(prompt);
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {guard.wakeFd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            err = errno;
            return LineEnd::Failed;
        }
        if (const int sig = guard.Take(); sig != 0) {
            if (sig == SIGINT || sig == SIGTERM) return LineEnd::Interrupted;
            guard.Deliver(sig);
            continue;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
        unsigned char b = 0;
        const ssize_t n = ::read(fd, &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            return LineEnd::Failed;
        }
        if (n == 0) {
            err = 0;
            return line.empty() ? LineEnd::Failed : LineEnd::Read;
        }
        if (b == '\n') return LineEnd::Read;
        if (b == '\r') continue;
        if (b == '\b' || b == 0x7f) {
            if (!line.empty()) line.pop_back();
            continue;
        }
        line.push_back(b);
    }
}

Error interrupted() {
    return Error("The password entry was interrupted.", ErrorKind::Interrupted);
}

// What a caught signal leaves for the watch: which signals arrived, and the
// pipe that wakes the poll of the code that waits. Only the handler and the
// one live watch touch them.
constexpr int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
volatile sig_atomic_t g_arrived[std::size(kCaughtSignals)] = {};
volatile sig_atomic_t g_wakeWriteFd = -1;

// Notes the signal and nothing else: async-signal-safe by construction.
extern "C" void noteSignal(int sig) {
    const int savedErrno = errno;
    for (std::size_t i = 0; i < std::size(kCaughtSignals); ++i) {
        if (kCaughtSignals[i] == sig) g_arrived[i] = 1;
    }
    if (const int fd = g_wakeWriteFd; fd >= 0) {
        const char byte = 0;
        (void)!::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

SignalWatch::SignalWatch(Scope scope) {
    for (auto& a : g_arrived) a = 0;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_wakeRead = fds[0];
        m_wakeWrite = fds[1];
        g_wakeWriteFd = m_wakeWrite;
    }
    struct sigaction sa {};
    sa.sa_handler = noteSignal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a poll or read that the signal interrupts returns, and
    // the caller looks at what arrived.
    const std::size_t count = scope == Scope::JobControl ? std::size(kCaughtSignals) : 2;
    for (std::size_t i = 0; i < count; ++i) {
        const int sig = kCaughtSignals[i];
        struct sigaction old {};
        ::sigaction(sig, &sa, &old);
        // A hang-up, quit or stop that the starter chose to ignore (nohup, a
        // shell without job control) stays ignored.
        if (sig != SIGINT && sig != SIGTERM && old.sa_handler == SIG_IGN) {
            ::sigaction(sig, &old, nullptr);
            continue;
        }
        m_restore.push_back({sig, old});
    }
}

SignalWatch::~SignalWatch() {
    for (const auto& [sig, old] : m_restore) ::sigaction(sig, &old, nullptr);
    g_wakeWriteFd = -1;
    if (m_wakeRead >= 0) ::close(m_wakeRead);
    if (m_wakeWrite >= 0) ::close(m_wakeWrite);
}

int SignalWatch::Take() {
    char drained[16];
    while (m_wakeRead >= 0 && ::read(m_wakeRead, drained, sizeof drained) > 0) {
    }
    for (std::size_t i = 0; i < std::size(kCaughtSignals); ++i) {
        if (g_arrived[i] != 0) {
            g_arrived[i] = 0;
            return kCaughtSignals[i];
        }
    }
    return 0;
}

void SignalWatch::Deliver(int sig) {
    struct sigaction dfl {};
    struct sigaction mine {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, &mine);
    // Delivered to this thread before raise returns: a hang-up or quit ends
    // the process here, a stop returns once the process is continued.
    ::raise(sig);
    ::sigaction(sig, &mine, nullptr);
}

Status Prompt::Resolve(std::string& destination) {
    const std::string prompt = m_message + PromptColor(">") + " ";
    const bool console = ::isatty(m_inFd) == 1;
    SecureBytes raw;
    int err = 0;
    std::string answer;
    if (m_options.HideInput && console) {
        const LineEnd end = readPassword(m_inFd, *m_out, prompt, raw, err);
        if (end == LineEnd::Interrupted) return interrupted();
        m_out->Write("\n");
        if (end == LineEnd::Failed) {
            return Error(T("Could not read from input: ") + readErrorText(err));
        }
        answer.assign(raw.begin(), raw.end());
    } else {
        m_out->Write(prompt);
        const bool ok = readRawLine(m_inFd, raw, err);
        if (m_options.HideInput) m_out->Write("\n");
        if (!ok) return Error(T("Could not read from input: ") + readErrorText(err));
        latin1Trimmed(raw, answer);
        if (!m_options.HideInput && !console) m_out->Write(answer + "\n");
    }
    if (!answer.empty()) destination = std::move(answer);
    return {};
}

Status Prompt::Resolve(Secret& destination) {
    const std::string prompt = m_message + PromptColor(">") + " ";
    const bool console = ::isatty(m_inFd) == 1;
    SecureBytes raw;
    SecureBytes answer;
    int err = 0;
    if (console) {
        const LineEnd end = readPassword(m_inFd, *m_out, prompt, raw, err);
        if (end == LineEnd::Interrupted) return interrupted();
        m_out->Write("\n");
        if (end == LineEnd::Failed) {
            return Error(T("Could not read from input: ") + readErrorText(err));
        }
        answer = std::move(raw);
    } else {
        // A secret is never echoed, whatever the options say.
        m_out->Write(prompt);
        const bool ok = readRawLine(m_inFd, raw, err);
        m_out->Write("\n");
        if (!ok) return Error(T("Could not read from input: ") + readErrorText(err));
        latin1Trimmed(raw, answer);
    }
    if (!answer.empty()) destination = Secret(std::move(answer));
    return {};
}
}  // namespace sdk
