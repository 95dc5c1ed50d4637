// sigkey-add: generates a signature key and saves it under a password.
#include <string>

#include "common/keyfiles.h"
#include "common/sigkeyfile.h"
#include "common/workstation.h"
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/journalnotes.h"
#include "cuxfuncs/steps/prompts.h"
#include "cuxfuncs/steps/sigkeys.h"
#include "sdk/plugin.h"

namespace cuxfuncs {

namespace {

constexpr std::size_t kMaxNameBytes = 30;

sdk::Result<std::string> askAdminName(sdk::UI& ui) {
    for (;;) {
        auto answer =
            Ask(ui, "Enter an administrator name to be associated with the signature key:\n");
        if (!answer) return answer.error();
        std::string name = common::TrimBlanks(*answer);
        if (name.empty()) {
            ui.Say(
                "You must enter an administrator name.  Administrator names can be up to 30 "
                "characters long.\n");
        } else if (name.size() > kMaxNameBytes) {
            ui.Say("Administrator names are limited to 30 characters.\n");
        } else {
            return name;
        }
    }
}

}  // namespace

sdk::Result<Done> Skeyadd(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
                          const Args& args) {
    if (sdk::Status st = common::CheckSubdir(); !st) return st.error();
    if (args.size() != 1) {
        sdk::PrintUsage(ui, "sigkey-add");
        return Done::Usage();
    }
    auto name = askAdminName(ui);
    if (!name) return name.error();
    auto password = AskNewPassword(ui, secrets, "Enter a password to protect the signature key:\n");
    if (!password) return password.error();
    auto content = common::NewP521SigKeyFile(*name, *password);
    if (!content) return content.error();
    auto written = common::WriteNewKeyFile(common::kSigKeySuffix, *content);
    if (!written) return written.error();
    NoteSignatureKey(run, *written, *content);

    return Done::Ok("A signature key was created.", ShowSigkeyFilesAgain);
}

}  // namespace cuxfuncs
