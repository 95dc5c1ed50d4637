// The secrets of one command's run: where they are asked (the terminal, or the
// program that CUX_ASKPASS names), and the passwords the run keeps so that each
// is asked once. The protocol and key-file code takes a source, never the
// terminal; the command's dispatch makes one per run and drops it at the end.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "sdk/result.h"
#include "sdk/secure.h"
#include "sdk/terminal.h"

namespace sdk {

class PasswordSource {
  public:
    virtual ~PasswordSource() = default;

    // One hidden answer to `prompt` (the terminal's prompt text, ending in a
    // line break); an empty answer is an empty Secret. Nothing is kept. A
    // failure to read is an error; a cancel from a password program is a Stop.
    [[nodiscard]] virtual Result<Secret> Ask(const std::string& prompt) = 0;
    // How many times a new password may be asked before the command gives up;
    // 0 for as often as it takes (a person at the terminal).
    virtual unsigned NewPasswordRounds() const = 0;

    // The password of the signature key file `fileName`: the one this run has,
    // or asked with `prompt` and kept for the rest of the run.
    [[nodiscard]] Result<const Secret*> SignatureKeyPassword(const std::string& fileName,
                                                             const std::string& prompt);
    // Drops it (it did not open the file), so that the next use asks again.
    void ForgetSignatureKeyPassword(const std::string& fileName);
    // The password of the key part file chosen as KEYNUM `keynum`, likewise; a
    // kept empty password counts as none.
    [[nodiscard]] Result<const Secret*> KeyPartPassword(std::size_t keynum,
                                                        const std::string& prompt);

  private:
    std::map<std::string, Secret> m_signatureKeys;
    std::map<std::size_t, Secret> m_keyParts;
};

// Asks on the terminal: the prompt, then a line read without echo (Prompt with
// HideInput and HideDefault), exactly as every other question.
class TerminalPasswords final : public PasswordSource {
  public:
    explicit TerminalPasswords(UI& ui) : m_ui(&ui) {}
    [[nodiscard]] Result<Secret> Ask(const std::string& prompt) override;
    unsigned NewPasswordRounds() const override { return 0; }

  private:
    UI* m_ui;
};

// Asks the program CUX_ASKPASS names (askpass.h), which is checked before every
// question. A program that keeps giving a new password that is too short or
// not confirmed must not keep the command going for ever: it gets three rounds.
class ProgramPasswords final : public PasswordSource {
  public:
    explicit ProgramPasswords(std::string program) : m_program(std::move(program)) {}
    [[nodiscard]] Result<Secret> Ask(const std::string& prompt) override;
    unsigned NewPasswordRounds() const override { return 3; }

  private:
    std::string m_program;
};

// The source for a run whose terminal is `ui`: the program CUX_ASKPASS names
// when it is set and not empty, otherwise the terminal.
std::unique_ptr<PasswordSource> PasswordSourceFor(UI& ui);

}  // namespace sdk
