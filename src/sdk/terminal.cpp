/*
 * Sends finished text to one of two byte sinks: plain lines, warnings, the OK mark and tables go
 * to the output writer, failures and progress lines to the error writer. Prompts read from the
 * input descriptor and are shown on the output writer. The password source holds no stream of its
 * own and asks through the UI it was given.
 */
#include "sdk/terminal.h"

#include <unistd.h>

#include "sdk/i18n.h"
#include "sdk/screentext.h"

namespace sdk {

TerminalUI::TerminalUI()
    : m_in(STDIN_FILENO),
      m_out(&Output()),
      m_errOut(&ErrOutput()),
      m_progress(::isatty(STDERR_FILENO) == 1) {}

void TerminalUI::Progress(std::string_view line) {
    if (!m_progress) return;
    std::string text(line);
    text += '\n';
    m_errOut->Write(text);
}

void TerminalUI::Say(std::string_view text) {
    std::string line(text);
    line += '\n';
    m_out->Write(line);
}

void TerminalUI::Warn(std::string_view text) {
    Say(WarningColor(text));
}

void TerminalUI::Ok() {
    m_out->Write(SuccessColor(T("OK")) + "\n");
}

void TerminalUI::Failed(std::string_view text) {
    std::string out = FailureColor(T("FAILED")) + "\n";
    out.append(text).append("\n\n");
    m_errOut->Write(out);
}

sdk::Prompt TerminalUI::Prompt(std::string message, PromptOptions options) {
    return sdk::Prompt(std::move(message), options, m_in, *m_out);
}

std::unique_ptr<PrintableTable> TerminalUI::Table(std::vector<std::string> headers) {
    return std::make_unique<PrintableTable>(*m_out, std::move(headers));
}

Result<Secret> TerminalPasswords::Ask(const std::string& prompt) {
    Secret answer;
    sdk::Prompt question =
        m_ui->Prompt(prompt, PromptOptions{.HideInput = true, .HideDefault = true});
    // A question that cannot be resolved hands its error on, so a half-filled answer is not
    // returned.
    if (Status st = question.Resolve(answer); !st) return st.error();
    return answer;
}
}  // namespace sdk
