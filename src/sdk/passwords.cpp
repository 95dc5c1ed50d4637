#include "sdk/passwords.h"

#include <cstdlib>

#include "sdk/askpass.h"

namespace sdk {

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

Result<Secret> TerminalPasswords::Ask(const std::string& prompt) {
    Secret answer;
    sdk::Prompt question =
        m_ui->Prompt(prompt, PromptOptions{.HideInput = true, .HideDefault = true});
    if (Status st = question.Resolve(answer); !st) return st.error();
    return answer;
}

Result<Secret> ProgramPasswords::Ask(const std::string& prompt) {
    // Checked for every question: what runs is what was checked just before.
    auto program = CheckAskpassProgram(m_program);
    if (!program) return program.error();
    return RunAskpass(*program, prompt);
}

std::unique_ptr<PasswordSource> PasswordSourceFor(UI& ui) {
    const char* program = std::getenv("CUX_ASKPASS");
    if (program && *program) return std::make_unique<ProgramPasswords>(program);
    return std::make_unique<TerminalPasswords>(ui);
}

}  // namespace sdk
