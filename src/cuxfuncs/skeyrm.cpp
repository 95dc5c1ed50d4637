#include <string>

#include "common/keyfiles.h"
#include "common/sigkeyfile.h"
#include "common/workstation.h"
#include "cuxfuncs/keycommands.h"
#include "cuxfuncs/sigkeys.h"
#include "sdk/files.h"
#include "sdk/plugin.h"

namespace cuxfuncs {

namespace {

constexpr std::size_t kSkiShown = 30;

// The deleted key is no longer a current signature key.
sdk::Status dropFromSelected(const std::string& fileName) {
    auto text = sdk::ReadWholeFile(common::kSelectedFileName);
    if (!text) return {};
    common::SelectedFile selected = common::ReadSelected();
    if (selected.state != common::SelectedFile::State::Parsed) {
        return sdk::Error("The file SELECTED cannot be updated: " + selected.problem + ".");
    }
    selected.keys.erase(fileName);
    if (selected.keys.empty()) return common::RemoveWorkstationFile(common::kSelectedFileName);
    return common::WriteSelected(selected.keys);
}

}  // namespace

void RunSkeyrm(sdk::UI& ui, const Args& args) {
    if (args.size() != 1) {
        sdk::PrintUsage(ui, "sigkey-rm");
        return;
    }
    if (sdk::Status st = common::CheckSubdir(); !st) {
        ui.Failed(st.error().text());
        return;
    }
    auto listed = displaySigkeyFiles(ui, false);
    if (!listed) {
        ui.Failed(listed.error().text());
        return;
    }
    if (listed->empty()) return;

    ui.Say("");
    std::string answer;
    if (sdk::Status st =
            ui.Prompt("Enter the KEYNUM to remove:\n", {.HideDefault = true}).Resolve(answer);
        !st) {
        ui.Failed(st.error().text());
        return;
    }
    auto keynums = common::ReadKeynumFile(common::kSigKeysFileName, common::kSigKeySuffix);
    if (!keynums) {
        ui.Failed("A list of available signature keys on this workstation was not found.");
        ui.Say("Issue the command '" + sdk::CommandColor("nubira cux sigkeys") +
               "' to create and display a list of the available signature keys.");
        return;
    }
    // Exactly as typed: "01" is not KEYNUM 1.
    const auto found = keynums->find(answer);
    if (found == keynums->end()) {
        ui.Failed("The specified KEYNUM was not found.");
        return;
    }
    const std::string fileName = found->second;
    auto fields = common::ReadKeyFileFields(fileName);
    if (!fields) {
        ui.Failed(fields.error().text());
        return;
    }
    ui.Warn(
        "It is safe to delete a signature key only after zeroizing all crypto units where the key "
        "is used, or after creating a replacement signature key and installing it in all crypto "
        "units where the key being deleted is used.");
    ui.Say("Are you sure this signature key can be deleted?");
    ui.Say("NAME: " + common::FieldOrEmpty(*fields, "name"));
    ui.Say("SUBJECT KEY IDENTIFIER: " + common::FieldOrEmpty(*fields, "ski").substr(0, kSkiShown) +
           "...");
    std::string confirm;
    if (sdk::Status st = ui.Prompt("Answer [y/N]:\n", {.HideDefault = true}).Resolve(confirm);
        !st) {
        ui.Failed(st.error().text());
        return;
    }
    if (confirm != "y") {
        ui.Say("Delete canceled by user.");
        return;
    }
    if (sdk::Status st = common::RemoveWorkstationFile(fileName); !st) {
        ui.Failed(st.error().text());
        return;
    }
    if (sdk::Status st = dropFromSelected(fileName); !st) {
        ui.Failed(st.error().text());
        return;
    }
    ui.Ok();
    ui.Say("The signature key was deleted.");
    ui.Say("The available signature keys on this workstation are:");
    if (auto again = displaySigkeyFiles(ui, false); !again) ui.Failed(again.error().text());
}

void Skeyrm(sdk::PluginContext& /*ctx*/, const Args& args) {
    sdk::TerminalUI ui;
    RunSkeyrm(ui, args);
}

}  // namespace cuxfuncs
