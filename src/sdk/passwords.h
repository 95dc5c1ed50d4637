// The secrets of one command's run: where they are asked (the terminal,
// TerminalPasswords of terminal.h, or the program that CUX_ASKPASS names,
// ProgramPasswords of askpass.h), and the passwords the run keeps so that each
// is asked once. The protocol and key-file code takes a source, never the
// terminal; the command's dispatch makes one per run and drops it at the end.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "sdk/result.h"
#include "sdk/secure.h"

namespace sdk {

class Tokens;

class PasswordSource {
  public:
    PasswordSource();
    // Logs out of the run's tokens and finalizes their module.
    virtual ~PasswordSource();
    PasswordSource(const PasswordSource&) = delete;
    PasswordSource& operator=(const PasswordSource&) = delete;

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

    // The tokens this run uses; the module is loaded at their first use.
    Tokens& tokens();

  private:
    std::map<std::string, Secret> m_signatureKeys;
    std::map<std::size_t, Secret> m_keyParts;
    std::unique_ptr<Tokens> m_tokens;
};

}  // namespace sdk
