// Tokens (smart cards, USB tokens, network HSMs) reached through the PKCS #11
// module that CUX_PKCS11_MODULE names. Loading a module runs its code in this
// process, so it is opened and checked as a password program is
// (trustedfile.h), and the checked file is the one loaded. One Tokens object
// belongs to one command's run (its password source owns it): it loads the
// module at its first use, keeps one session per token it logged in to, so that
// each PIN is asked once, and logs out, closes and finalizes the module when
// the run ends.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/bytes.h"
#include "sdk/result.h"

namespace sdk {

class PasswordSource;

inline constexpr const char* kPkcs11ModuleVariable = "CUX_PKCS11_MODULE";

// A token as a key's URI names it: each text as the token reports it, without
// its blank padding; an empty text matches any token.
struct TokenMatch {
    std::string label;
    std::string manufacturer;
    std::string model;
    std::string serial;
};

// A token that is present, as its slot reports it (texts without padding).
struct TokenFound {
    CK_SLOT_ID slot = 0;
    std::string label;
    std::string manufacturer;
    std::string model;
    std::string serial;
    CK_FLAGS flags = 0;
};

// The fixed-width texts of the PKCS #11 records are padded with blanks (some
// modules pad with zero bytes) and not ended by a zero byte: the text without
// its padding.
std::string PaddedText(const CK_UTF8CHAR* field, std::size_t width);

// "the token "Admin card" (serial 33cb58c5b0281439)", for the texts; the
// token's own texts with their control characters made harmless.
std::string TokenName(const TokenMatch& token);
std::string TokenName(const TokenFound& token);

// The name of a PKCS #11 return value ("CKR_PIN_INCORRECT"), or its number in
// hexadecimal when it has no name here.
std::string CkrName(CK_RV rv);

class Pkcs11Module;

// One session on one token; while its run lasts, the token is logged in.
class TokenSession {
  public:
    TokenSession(std::shared_ptr<Pkcs11Module> module, TokenFound token, CK_SESSION_HANDLE handle,
                 bool readWrite);
    ~TokenSession();
    TokenSession(const TokenSession&) = delete;
    TokenSession& operator=(const TokenSession&) = delete;

    const TokenFound& token() const { return m_token; }
    bool readWrite() const { return m_readWrite; }

    // The objects that match every attribute of `match` (at most kMaxObjects).
    [[nodiscard]] Result<std::vector<CK_OBJECT_HANDLE>> Find(
        const std::vector<CK_ATTRIBUTE>& match);
    // An attribute's value; none when the object has no such attribute or does
    // not give it out (a sensitive value).
    [[nodiscard]] Result<std::optional<Bytes>> Attribute(CK_OBJECT_HANDLE object,
                                                         CK_ATTRIBUTE_TYPE type);
    // The signature of `data` with `key` by the mechanism (no parameter), as
    // the token gives it.
    [[nodiscard]] Result<Bytes> Sign(CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key,
                                     ByteView data);
    // A new key pair made on the token: (public key, private key).
    [[nodiscard]] Result<std::pair<CK_OBJECT_HANDLE, CK_OBJECT_HANDLE>> GenerateKeyPair(
        CK_MECHANISM_TYPE mechanism, std::vector<CK_ATTRIBUTE> publicTemplate,
        std::vector<CK_ATTRIBUTE> privateTemplate);

    // What a search returns at most: a token holds a few keys, and a module
    // that keeps answering must not keep us searching.
    static constexpr std::size_t kMaxObjects = 1024;

  private:
    std::shared_ptr<Pkcs11Module> m_module;
    TokenFound m_token;
    CK_SESSION_HANDLE m_handle;
    bool m_readWrite;
};

class Tokens {
  public:
    Tokens();
    ~Tokens();
    Tokens(const Tokens&) = delete;
    Tokens& operator=(const Tokens&) = delete;

    // The one present token that matches `match`, loading the module first if
    // this run has not yet. No token, or several: an error that names the
    // token (and, for a token whose serial number differs from the one asked
    // for, says so).
    [[nodiscard]] Result<TokenFound> Find(const TokenMatch& match);

    // A session on that token, logged in as its user: the one this run has
    // (read-write when `readWrite`), or a new one, the PIN asked through `pins`
    // with "Enter the PIN of the token "…" (serial …):\n". A PIN the token
    // refuses is not kept ("The PIN is not correct for the token …",
    // WrongPassword): the next use asks again. A locked PIN ends the command
    // with a sentence naming the token.
    [[nodiscard]] Result<TokenSession*> LoggedIn(const TokenMatch& match, PasswordSource& pins,
                                                 bool readWrite = false);

  private:
    [[nodiscard]] Result<std::shared_ptr<Pkcs11Module>> module();

    std::shared_ptr<Pkcs11Module> m_module;
    std::vector<std::unique_ptr<TokenSession>> m_sessions;
};

}  // namespace sdk
