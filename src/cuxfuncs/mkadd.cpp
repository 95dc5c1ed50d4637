#include <openssl/rand.h>

#include <string>

#include "common/keyfiles.h"
#include "common/mkpartfile.h"
#include "common/workstation.h"
#include "cuxfuncs/keycommands.h"
#include "cuxfuncs/mkparts.h"
#include "sdk/ossl.h"
#include "sdk/plugin.h"

namespace cuxfuncs {

namespace {

constexpr std::size_t kMaxDescBytes = 30;

// Empty when the user typed something that is not a key part; the message has
// been said then.
sdk::Result<sdk::SecureBytes> askKeyPart(sdk::UI& ui, bool typed) {
    sdk::SecureBytes part;
    if (!typed) {
        part.resize(common::kMkPartBytes);
        if (RAND_priv_bytes(part.data(), static_cast<int>(part.size())) != 1) {
            return sdk::OpensslError("Could not draw a random key part.");
        }
        return part;
    }
    sdk::Secret value;
    if (sdk::Status st =
            ui.Prompt("Enter the key part value:\n", {.HideInput = true, .HideDefault = true})
                .Resolve(value);
        !st) {
        return st.error();
    }
    if (!common::DecodeSecretHex(value.view(), common::kMkPartBytes, part)) {
        ui.Say("Invalid key part.  The key part must be entered as 64 hexadecimal characters.");
        return sdk::SecureBytes{};
    }
    return part;
}

sdk::Result<std::string> askDescription(sdk::UI& ui) {
    for (;;) {
        std::string desc;  // fresh each time; an empty description is accepted
        if (sdk::Status st =
                ui.Prompt("Enter a description for the key part:\n", {.HideDefault = true})
                    .Resolve(desc);
            !st) {
            return st.error();
        }
        if (desc.size() <= kMaxDescBytes) return desc;
        ui.Say("Key part descriptions are limited to 30 characters.\n");
    }
}

// False when the key part was refused (already said) and nothing was written.
sdk::Result<bool> mkadd(sdk::UI& ui, bool typed) {
    auto part = askKeyPart(ui, typed);
    if (!part) return part.error();
    if (part->empty()) return false;
    auto desc = askDescription(ui);
    if (!desc) return desc.error();
    auto password = common::AskNewPassword(ui, "Enter a password to protect the key part:\n");
    if (!password) return password.error();
    auto content = common::NewMkPartFile(*desc, *part, *password);
    if (!content) return content.error();
    auto number = common::find_fn_mkpart();
    if (!number) return number.error();
    if (sdk::Status st = common::WriteWorkstationFile(*number + std::string(common::kMkPartSuffix),
                                                      *content, common::kKeyFileMode);
        !st) {
        return st.error();
    }
    return true;
}

}  // namespace

void RunMkadd(sdk::UI& ui, const Args& args) {
    if (sdk::Status st = common::CheckSubdir(); !st) {
        ui.Failed(st.error().text());
        return;
    }
    if (args.size() != 2 || (args[1] != "--random" && args[1] != "--value")) {
        sdk::PrintUsage(ui, "mk-add");
        return;
    }
    auto written = mkadd(ui, args[1] == "--value");
    if (!written) {
        ui.Failed(written.error().text());
        return;
    }
    if (!*written) return;
    ui.Ok();
    ui.Say("A key part was created.");
    ui.Say("The available QX40 master key parts on this workstation are:");
    if (auto listed = displayMKFiles(ui, false); !listed) ui.Failed(listed.error().text());
}

void Mkadd(sdk::PluginContext& /*ctx*/, const Args& args) {
    sdk::TerminalUI ui;
    RunMkadd(ui, args);
}

}  // namespace cuxfuncs
