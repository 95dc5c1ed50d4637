#include <string>

#include "common/keyfiles.h"
#include "common/sigkeyfile.h"
#include "common/workstation.h"
#include "cuxfuncs/keycommands.h"
#include "cuxfuncs/sigkeys.h"
#include "sdk/plugin.h"

namespace cuxfuncs {

namespace {

constexpr std::size_t kMaxNameBytes = 30;

sdk::Result<std::string> askAdminName(sdk::UI& ui) {
    const sdk::PromptOptions opts{.HideDefault = true};
    for (;;) {
        // A fresh answer each time: an empty answer must not bring back the last one.
        std::string answer;
        if (sdk::Status st =
                ui.Prompt("Enter an administrator name to be associated with the signature key:\n",
                          opts)
                    .Resolve(answer);
            !st) {
            return st.error();
        }
        std::string name = common::TrimBlanks(answer);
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

sdk::Status skeyadd(sdk::UI& ui) {
    auto name = askAdminName(ui);
    if (!name) return name.error();
    auto password = common::AskNewPassword(ui, "Enter a password to protect the signature key:\n");
    if (!password) return password.error();
    auto content = common::NewP521SigKeyFile(*name, *password);
    if (!content) return content.error();
    auto number = common::find_fn_sigkey();
    if (!number) return number.error();
    return common::WriteWorkstationFile(*number + std::string(common::kSigKeySuffix), *content,
                                        common::kKeyFileMode);
}

}  // namespace

void RunSkeyadd(sdk::UI& ui, const Args& args) {
    if (sdk::Status st = common::CheckSubdir(); !st) {
        ui.Failed(st.error().text());
        return;
    }
    if (args.size() != 1) {
        sdk::PrintUsage(ui, "sigkey-add");
        return;
    }
    if (sdk::Status st = skeyadd(ui); !st) {
        ui.Failed(st.error().text());
        return;
    }
    ui.Ok();
    ui.Say("A signature key was created.");
    ui.Say("The available signature keys on this workstation are:");
    if (auto listed = displaySigkeyFiles(ui, false); !listed) ui.Failed(listed.error().text());
}

void Skeyadd(sdk::PluginContext& /*ctx*/, const Args& args) {
    sdk::TerminalUI ui;
    RunSkeyadd(ui, args);
}

}  // namespace cuxfuncs
