// The secrets of one command's run: where they are asked (the terminal,
// TerminalPasswords of terminal.h, or the program that CUX_ASKPASS names,
// ProgramPasswords of askpass.h), and what the run keeps so that each is asked
// and each key file opened once: a key file's password only until the file
// opens, then what it held (a signature key, a master key part) for the rest
// of the run. The protocol and key-file code takes a source, never the
// terminal; the command's dispatch makes one per run and drops it at the end,
// whichever way the command ends, and everything it kept with it.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "sdk/ossl.h"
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

    // The members of a key file as it was read (name to text). None of them is
    // secret: the key in the file is sealed.
    using KeyFileMembers = std::map<std::string, std::string>;

    // The password of the signature key file `fileName`: the one this run has,
    // or asked with `prompt` and kept until the file opens with it.
    [[nodiscard]] Result<const Secret*> SignatureKeyPassword(const std::string& fileName,
                                                             const std::string& prompt);
    // Drops it (it did not open the file), so that the next use asks again.
    void ForgetSignatureKeyPassword(const std::string& fileName);
    // The private key this run opened from `fileName`, while the file still
    // holds `members` (as read now); none otherwise, and a key opened from what
    // the file held before is dropped: the file is opened again, its password
    // asked again. Valid until the next call for this file or the end of the run.
    EVP_PKEY* SignatureKey(const std::string& fileName, const KeyFileMembers& members);
    // Keeps `key`, opened from `fileName` holding `members`, for the rest of the
    // run, and drops the file's password, which is no longer needed. OpenSSL
    // holds the key's secret numbers on its secure heap (secure.h) when the
    // program set one up.
    EVP_PKEY* KeepSignatureKey(const std::string& fileName, KeyFileMembers members, EvpPkeyPtr key);

    // The password of the key part file chosen as KEYNUM `keynum`, likewise; a
    // kept empty password counts as none.
    [[nodiscard]] Result<const Secret*> KeyPartPassword(std::size_t keynum,
                                                        const std::string& prompt);
    // The 32 bytes this run opened from the part file chosen as KEYNUM `keynum`,
    // while that is still `fileName` holding `members`; none otherwise (and
    // what was kept is dropped), as for a signature key.
    const SecureBytes* KeyPart(std::size_t keynum, const std::string& fileName,
                               const KeyFileMembers& members);
    // Keeps `part` for the rest of the run and drops the file's password.
    const SecureBytes& KeepKeyPart(std::size_t keynum, std::string fileName, KeyFileMembers members,
                                   SecureBytes part);

    // The tokens this run uses; the module is loaded at their first use.
    Tokens& tokens();

  private:
    struct OpenedSignatureKey {
        KeyFileMembers members;
        EvpPkeyPtr key;
    };
    struct OpenedKeyPart {
        std::string fileName;
        KeyFileMembers members;
        SecureBytes part;
    };

    std::map<std::string, Secret> m_signatureKeyPasswords;
    std::map<std::size_t, Secret> m_keyPartPasswords;
    std::map<std::string, OpenedSignatureKey> m_signatureKeys;
    std::map<std::size_t, OpenedKeyPart> m_keyParts;
    std::unique_ptr<Tokens> m_tokens;
};

}  // namespace sdk
