// A password program (CUX_ASKPASS): a program the user names that answers a
// password prompt in place of the terminal, as a password manager's command
// line or a dialog can. The secret comes back over a pipe; the program gets the
// prompt and nothing else of ours.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "sdk/passwords.h"
#include "sdk/result.h"
#include "sdk/secure.h"
#include "sdk/terminal.h"
#include "sdk/trustedfile.h"

namespace sdk {

// The longest first line accepted as an answer.
inline constexpr std::size_t kMaxAskpassAnswer = 4096;

// The program that `program` (CUX_ASKPASS) names, opened and checked as
// OpenTrustedFile (trustedfile.h) checks an executable: an absolute path whose
// symbolic links are resolved, to a regular file that this user may execute,
// owned by this user or root and writable by neither its group nor others, in
// folders that only this user or root can change. What runs is the file that
// was opened and checked, not whatever the name leads to by then. Otherwise an
// error that says which condition fails.
[[nodiscard]] Result<TrustedFile> CheckAskpassProgram(const std::string& program);

// Runs `program` (as CheckAskpassProgram opened it: that very file, a script
// with "#!" included), without a shell, with `prompt` as its one argument, the
// environment of this process, standard input from /dev/null (the answers that
// are not secret still come from ours), and standard error shared; it gets no
// other descriptor of ours, except that a script keeps the one its
// interpreter reads it through. The answer is the first line it writes (its
// line feed, and a carriage return before it, removed); at most
// kMaxAskpassAnswer bytes. An exit status other than 0, or an end by a signal,
// is a cancel: an error of kind Stop. An interrupt or kill request while it
// runs ends it and is an error of kind Interrupted, as at the terminal's
// password prompt.
[[nodiscard]] Result<Secret> RunAskpass(const TrustedFile& program, const std::string& prompt);

// Asks the program that CUX_ASKPASS names, opened and checked again before
// every question. A program that keeps giving a new password that is too
// short or not confirmed must not keep the command going for ever: it gets
// three rounds.
class ProgramPasswords final : public PasswordSource {
  public:
    explicit ProgramPasswords(std::string program) : m_program(std::move(program)) {}
    [[nodiscard]] Result<Secret> Ask(const std::string& prompt) override;
    unsigned NewPasswordRounds() const override { return 3; }

  private:
    std::string m_program;
};

// The password source of a run whose terminal is `ui`: the program CUX_ASKPASS
// names when it is set and not empty, otherwise the terminal.
std::unique_ptr<PasswordSource> PasswordSourceFor(UI& ui);

}  // namespace sdk
