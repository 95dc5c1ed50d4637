// Errors as values. An Error carries the finished sentence the user will see;
// errors reported by a crypto module also carry its return and reason codes,
// and the few failures a caller acts on carry a kind, so that no code has to
// recognise a failure by its wording.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace sdk {

struct VerbCodes {
    std::uint64_t returnCode = 0;
    std::uint64_t reasonCode = 0;
    // The codes came in a block whose module signature verified and that is
    // bound to the request: only then may a caller act on them.
    bool vouched = false;
};

// What a caller may have to tell apart. Everything it does not act on is Other.
enum class ErrorKind {
    Other,
    // A key file's envelope did not open: almost always a mistyped password,
    // which the run then forgets.
    WrongPassword,
    // A key file lacks what opening it needs, or a selected key file is missing
    // or unreadable: no password would help.
    KeyFileDamaged,
    // Too few selected signature keys, or too few whose administrators are
    // installed, to sign the command.
    NoSigningKeys,
    // The service's host name does not resolve.
    HostNotFound,
    // The file to read does not exist (as a workstation file before its first
    // writing).
    NotFound,
    // The command ends here with exit status 2 and the text on the error
    // output: the password program cancelled, a workstation file cannot be
    // written, stored data is damaged. The dispatch ends the process; nothing
    // below it does.
    Stop,
    // A Stop the user asked for at a password prompt (an interrupt or a kill
    // request): exit status 2 as well, but nothing is shown, since the user
    // knows. The text is for the journal.
    Interrupted,
};

// Stop or Interrupted: the command ends with exit status 2.
inline bool IsStop(ErrorKind kind) {
    return kind == ErrorKind::Stop || kind == ErrorKind::Interrupted;
}

class Error {
  public:
    explicit Error(std::string text) : m_text(std::move(text)) {}
    Error(std::string text, ErrorKind kind) : m_text(std::move(text)), m_kind(kind) {}
    Error(std::string text, VerbCodes codes) : m_text(std::move(text)), m_codes(codes) {}

    const std::string& text() const { return m_text; }
    ErrorKind kind() const { return m_kind; }
    // Present only for failures the crypto module reported.
    const std::optional<VerbCodes>& codes() const { return m_codes; }

    // Plain lines shown after the failure report: what to run or check next.
    const std::vector<std::string>& hints() const { return m_hints; }
    Error WithHints(std::vector<std::string> lines) && {
        m_hints = std::move(lines);
        return std::move(*this);
    }

  private:
    std::string m_text;
    ErrorKind m_kind = ErrorKind::Other;
    std::optional<VerbCodes> m_codes;
    std::vector<std::string> m_hints;
};

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_v(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_v); }
    const T& value() const& { return std::get<0>(m_v); }
    T&& value() && { return std::get<0>(std::move(m_v)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(m_v); }

  private:
    std::variant<T, Error> m_v;
};

// Success or an Error.
class [[nodiscard]] Status {
  public:
    Status() = default;
    Status(Error error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *m_error; }

  private:
    std::optional<Error> m_error;
};

}  // namespace sdk
