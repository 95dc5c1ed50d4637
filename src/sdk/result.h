// Errors as values. An Error carries the finished sentence the user will see;
// errors reported by a crypto module also carry its return and reason codes,
// and the few failures a caller acts on carry a kind, so that no code has to
// recognise a failure by its wording.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Reading the value of a failed Result, or the error of a success, is a
// mistake of the calling code, never of the input. It ends the process at
// once, with a line on the error output, in every build: a test fails on the
// spot, and a release build aborts rather than go on with memory that holds
// something else (which the standard library would leave undefined, or turn
// into an exception that nothing here catches). Nothing is thrown.
[[noreturn]] inline void MisusedResult(const char* what) noexcept {
    std::fputs("internal error: ", stderr);
    std::fputs(what, stderr);
    std::fputs("\n", stderr);
    std::abort();
}

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_v(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return *valuePtr(); }
    const T& value() const& { return *valuePtr(); }
    T&& value() && { return std::move(*valuePtr()); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return valuePtr(); }
    const T* operator->() const { return valuePtr(); }

    const Error& error() const {
        const Error* e = std::get_if<1>(&m_v);
        if (e == nullptr) MisusedResult("the error of a successful Result was read.");
        return *e;
    }

  private:
    T* valuePtr() {
        T* v = std::get_if<0>(&m_v);
        if (v == nullptr) MisusedResult("the value of a failed Result was read.");
        return v;
    }
    const T* valuePtr() const {
        const T* v = std::get_if<0>(&m_v);
        if (v == nullptr) MisusedResult("the value of a failed Result was read.");
        return v;
    }

    std::variant<T, Error> m_v;
};

// Success or an Error.
class [[nodiscard]] Status {
  public:
    Status() = default;
    Status(Error error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const {
        if (!m_error) MisusedResult("the error of a successful Status was read.");
        return *m_error;
    }

  private:
    std::optional<Error> m_error;
};

}  // namespace sdk
