#include "sdk/passwords.h"

#include "sdk/pkcs11.h"

namespace sdk {

PasswordSource::PasswordSource() = default;

PasswordSource::~PasswordSource() = default;

Tokens& PasswordSource::tokens() {
    if (!m_tokens) m_tokens = std::make_unique<Tokens>();
    return *m_tokens;
}

Result<const Secret*> PasswordSource::SignatureKeyPassword(const std::string& fileName,
                                                           const std::string& prompt) {
    if (const auto it = m_signatureKeys.find(fileName); it != m_signatureKeys.end()) {
        return &it->second;
    }
    auto answer = Ask(prompt);
    if (!answer) return answer.error();
    return &m_signatureKeys.insert_or_assign(fileName, std::move(*answer)).first->second;
}

void PasswordSource::ForgetSignatureKeyPassword(const std::string& fileName) {
    m_signatureKeys.erase(fileName);
}

Result<const Secret*> PasswordSource::KeyPartPassword(std::size_t keynum,
                                                      const std::string& prompt) {
    if (const auto it = m_keyParts.find(keynum); it != m_keyParts.end() && !it->second.empty()) {
        return &it->second;
    }
    auto answer = Ask(prompt);
    if (!answer) return answer.error();
    return &m_keyParts.insert_or_assign(keynum, std::move(*answer)).first->second;
}

}  // namespace sdk
