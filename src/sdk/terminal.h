// The terminal object: every message, table and prompt of a command passes
// here, and the terminal as a run's password source.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/console.h"
#include "sdk/passwords.h"
#include "sdk/result.h"
#include "sdk/secure.h"
#include "sdk/table.h"
#include "sdk/writer.h"

namespace sdk {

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
    // One line on how a long command is getting on, for a person watching it:
    // shown on the error output when that is a terminal, and nowhere else, so
    // that standard output, a pipe, a file and the journal stay as they are.
    virtual void Progress(std::string_view line) = 0;
};

class TerminalUI : public UI {
  public:
    // Standard input, Output() and ErrOutput(); progress lines when standard
    // error is a terminal.
    TerminalUI();
    TerminalUI(int inFd, Writer& out, Writer& errOut, bool showProgress = false)
        : m_in(inFd), m_out(&out), m_errOut(&errOut), m_progress(showProgress) {}

    void Say(std::string_view text) override;
    void Warn(std::string_view text) override;
    void Ok() override;
    void Failed(std::string_view text) override;
    sdk::Prompt Prompt(std::string message, PromptOptions options) override;
    std::unique_ptr<PrintableTable> Table(std::vector<std::string> headers) override;
    void Progress(std::string_view line) override;

  private:
    int m_in;
    Writer* m_out;
    Writer* m_errOut;
    bool m_progress;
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
