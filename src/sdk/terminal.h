// The terminal object: every message, table and prompt of a command passes here.
#pragma once

#include <signal.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/passwords.h"
#include "sdk/result.h"
#include "sdk/secure.h"

namespace sdk {

// A byte sink; Output and ErrOutput are the process-wide ones over stdout/stderr.
class Writer {
  public:
    virtual ~Writer() = default;
    // A failed write is ignored.
    virtual void Write(std::string_view bytes) = 0;
};

Writer& Output();
Writer& ErrOutput();

// Collects everything written; for tests and for capturing a child's view.
class StringWriter : public Writer {
  public:
    void Write(std::string_view bytes) override { m_text.append(bytes); }
    const std::string& str() const { return m_text; }
    void clear() { m_text.clear(); }

  private:
    std::string m_text;
};

// Decided once, at first use, from NUBIRA_COLOR / VASTEL_COLOR and whether
// standard output is a console.
bool ColorsEnabled();

std::string HeaderColor(std::string_view text);
std::string CommandColor(std::string_view text);
std::string FailureColor(std::string_view text);
std::string SuccessColor(std::string_view text);
std::string EntityNameColor(std::string_view text);
std::string PromptColor(std::string_view text);
std::string TableContentHeaderColor(std::string_view text);
std::string WarningColor(std::string_view text);

// Display width in terminal columns, colour sequences removed.
std::size_t DisplayWidth(std::string_view text);

// Text from the service made safe to show: every control character except tab
// and line feed (C0, DEL and C1, which can move the cursor, retitle the window
// or clear the screen), every format character (Unicode category Cf: the
// bidirectional overrides and isolates, which reorder what follows them, and
// the zero-width characters, which hide in a name), and every byte that is
// not valid UTF-8, becomes U+FFFD. Applied where such text enters the
// program, not where it is shown.
std::string WithoutControlCharacters(std::string_view text);
// The same for a field that is one line by nature (an identifier, a name, a
// field of a status record): a line feed becomes U+FFFD too, so that the text
// cannot start a line of its own, such as a made-up table row.
std::string WithoutControlCharactersOnOneLine(std::string_view text);

// The signals that may arrive while a question waits for its answer, caught
// for the watch's lifetime so that the waiting code decides what they do: the
// handler only notes the signal and wakes a poll on wakeFd(). An interrupt or
// a kill request then ends the question with an error of kind Interrupted,
// never the process; the command ends through its dispatch. One watch at a
// time.
class SignalWatch {
  public:
    enum class Scope {
        Interrupts,  // SIGINT and SIGTERM
        // Also hang-up, quit and stop (SIGHUP, SIGQUIT, SIGTSTP), unless the
        // starter ignores them: for a console whose mode must be put back.
        JobControl,
    };
    explicit SignalWatch(Scope scope = Scope::Interrupts);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // Readable once a caught signal has arrived; -1 when no pipe could be
    // made (a signal then still interrupts a poll under way).
    int wakeFd() const { return m_wakeRead; }
    // The first caught signal that arrived and was not taken yet, or 0.
    int Take();
    // Lets `sig` take its usual course (SIGHUP and SIGQUIT end the process,
    // SIGTSTP stops it until it is continued), then catches it again.
    void Deliver(int sig);

  private:
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::vector<std::pair<int, struct sigaction>> m_restore;
};

struct PromptOptions {
    bool Required = false;
    bool HideInput = false;
    bool HideDefault = false;
    bool NoLoop = false;
};

class Prompt {
  public:
    Prompt(std::string message, PromptOptions options, int inFd, Writer& out)
        : m_message(std::move(message)), m_options(options), m_inFd(inFd), m_out(&out) {}

    // Asks and stores a non-empty answer in `destination`; an empty answer leaves
    // it unchanged. Fails with "Could not read from input: " and the reason.
    Status Resolve(std::string& destination);
    // The same for a hidden answer (HideInput): the bytes are kept as typed.
    Status Resolve(Secret& destination);

  private:
    std::string m_message;
    PromptOptions m_options;
    int m_inFd;
    Writer* m_out;
};

class PrintableTable {
  public:
    PrintableTable(Writer& out, std::vector<std::string> headers);
    void Add(const std::vector<std::string>& cells);
    void Print();

  private:
    Writer* m_writer;
    std::vector<std::string> m_headers;
    bool m_headerPrinted = false;
    std::vector<std::size_t> m_maxSizes;
    std::vector<std::vector<std::string>> m_rows;
};

// Texts are written literally: callers build the finished line, so text that came
// from a file or the network is never used as a format.
class UI {
  public:
    virtual ~UI() = default;
    virtual void Say(std::string_view text) = 0;
    virtual void Warn(std::string_view text) = 0;
    virtual void Ok() = 0;
    virtual void Failed(std::string_view text) = 0;
    virtual sdk::Prompt Prompt(std::string message, PromptOptions options) = 0;
    virtual std::unique_ptr<PrintableTable> Table(std::vector<std::string> headers) = 0;
};

class TerminalUI : public UI {
  public:
    // Standard input, Output() and ErrOutput().
    TerminalUI();
    TerminalUI(int inFd, Writer& out, Writer& errOut)
        : m_in(inFd), m_out(&out), m_errOut(&errOut) {}

    void Say(std::string_view text) override;
    void Warn(std::string_view text) override;
    void Ok() override;
    void Failed(std::string_view text) override;
    sdk::Prompt Prompt(std::string message, PromptOptions options) override;
    std::unique_ptr<PrintableTable> Table(std::vector<std::string> headers) override;

  private:
    int m_in;
    Writer* m_out;
    Writer* m_errOut;
};

// The terminal as a run's password source: the prompt, then a line read
// without echo (Prompt with HideInput and HideDefault), as every other question.
class TerminalPasswords final : public PasswordSource {
  public:
    explicit TerminalPasswords(UI& ui) : m_ui(&ui) {}
    [[nodiscard]] Result<Secret> Ask(const std::string& prompt) override;
    unsigned NewPasswordRounds() const override { return 0; }

  private:
    UI* m_ui;
};

}  // namespace sdk
