/*
 * Keeps the secrets of one run in maps, by file name for signature keys and by number for key
 * parts. A caller first looks for the opened key or part, then gets the password, opens the file
 * and hands the content back to be kept, which erases the password. The returned pointers and
 * references lead into the maps: they survive the adding of other entries, but not the erasing of
 * their own.
 */
#include "sdk/passwords.h"

#include "sdk/pkcs11.h"

namespace sdk {

PasswordSource::PasswordSource() = default;

// Defined here, where pkcs11.h is included, because the header only declares Tokens and unique_ptr
// needs the full type to delete it.
PasswordSource::~PasswordSource() = default;

Tokens& PasswordSource::tokens() {
    if (!m_tokens) m_tokens = std::make_unique<Tokens>();
    return *m_tokens;
}

Result<const Secret*> PasswordSource::SignatureKeyPassword(const std::string& fileName,
                                                           const std::string& prompt) {
    if (const auto it = m_signatureKeyPasswords.find(fileName);
        it != m_signatureKeyPasswords.end()) {
        return &it->second;
    }
    auto answer = Ask(prompt);
    // A failed or cancelled question stores nothing, so the next call asks again.
    if (!answer) return answer.error();
    return &m_signatureKeyPasswords.insert_or_assign(fileName, std::move(*answer)).first->second;
}

void PasswordSource::ForgetSignatureKeyPassword(const std::string& fileName) {
    m_signatureKeyPasswords.erase(fileName);
}

EVP_PKEY* PasswordSource::SignatureKey(const std::string& fileName, const KeyFileMembers& members) {
    const auto it = m_signatureKeys.find(fileName);
    if (it == m_signatureKeys.end()) return nullptr;
    // The members are compared, not just the name, so a file replaced during the run under the
    // same name does not get the old key.
    if (it->second.members == members) return it->second.key.get();
    // Another key file by now: what the old one held is of no further use.
    m_signatureKeys.erase(it);
    return nullptr;
}

EVP_PKEY* PasswordSource::KeepSignatureKey(const std::string& fileName, KeyFileMembers members,
                                           EvpPkeyPtr key) {
    // Ends the life of the Secret that SignatureKeyPassword returned for this file; its pointer
    // must not be used after this call.
    m_signatureKeyPasswords.erase(fileName);
    return m_signatureKeys
        .insert_or_assign(fileName, OpenedSignatureKey{std::move(members), std::move(key)})
        .first->second.key.get();
}

Result<const Secret*> PasswordSource::KeyPartPassword(std::size_t keynum,
                                                      const std::string& prompt) {
    if (const auto it = m_keyPartPasswords.find(keynum);
        it != m_keyPartPasswords.end() && !it->second.empty()) {
        return &it->second;
    }
    auto answer = Ask(prompt);
    if (!answer) return answer.error();
    // An empty entry may already be there, and a plain insert would leave it in place instead of
    // storing the new answer.
    return &m_keyPartPasswords.insert_or_assign(keynum, std::move(*answer)).first->second;
}

const SecureBytes* PasswordSource::KeyPart(std::size_t keynum, const std::string& fileName,
                                           const KeyFileMembers& members) {
    const auto it = m_keyParts.find(keynum);
    if (it == m_keyParts.end()) return nullptr;
    // The same number can stand for another file later in the run, so the file name has to match
    // as well.
    if (it->second.fileName == fileName && it->second.members == members) return &it->second.part;
    m_keyParts.erase(it);
    return nullptr;
}

const SecureBytes& PasswordSource::KeepKeyPart(std::size_t keynum, std::string fileName,
                                               KeyFileMembers members, SecureBytes part) {
    m_keyPartPasswords.erase(keynum);
    return m_keyParts
        .insert_or_assign(keynum,
                          OpenedKeyPart{std::move(fileName), std::move(members), std::move(part)})
        .first->second.part;
}

}  // namespace sdk
