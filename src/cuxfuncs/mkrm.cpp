#include <string>

#include "common/keyfiles.h"
#include "common/mkpartfile.h"
#include "common/workstation.h"
#include "cuxfuncs/keycommands.h"
#include "cuxfuncs/mkparts.h"
#include "sdk/plugin.h"

namespace cuxfuncs {

namespace {

constexpr std::size_t kVpShown = 30;

enum class Outcome { Stop, Deleted, NotFound };

Outcome removeChosen(sdk::UI& ui) {
    ui.Say("");
    std::string answer;
    if (sdk::Status st =
            ui.Prompt("Enter the KEYNUM to remove:\n", {.HideDefault = true}).Resolve(answer);
        !st) {
        ui.Failed(st.error().text());
        return Outcome::Stop;
    }
    auto keynums = common::ReadKeynumFile(common::kMkPartsFileName, common::kMkPartSuffix);
    if (!keynums) {
        ui.Failed("A list of available QX40 master key parts was not found.");
        ui.Say("Issue the command '" + sdk::CommandColor("nubira cux mks") +
               "' to create and display a list of the available QX40 master key parts.");
        return Outcome::Stop;
    }
    const auto found = keynums->find(answer);
    if (found == keynums->end()) {
        ui.Failed("The specified KEYNUM was not found.");
        return Outcome::NotFound;
    }
    const std::string fileName = found->second;
    auto fields = common::ReadKeyFileFields(fileName);
    if (!fields) {
        ui.Failed(fields.error().text());
        return Outcome::Stop;
    }
    ui.Warn("Are you sure you want to delete this key part?");
    ui.Say("DESCRIPTION: " + common::FieldOrEmpty(*fields, "desc"));
    ui.Say("VERIFICATION PATTERN: " + common::FieldOrEmpty(*fields, "vp").substr(0, kVpShown) +
           "...");
    std::string confirm;
    if (sdk::Status st = ui.Prompt("Answer [y/N]:\n", {.HideDefault = true}).Resolve(confirm);
        !st) {
        ui.Failed(st.error().text());
        return Outcome::Stop;
    }
    if (confirm != "y") {
        ui.Say("Delete canceled by user.");
        return Outcome::Stop;
    }
    if (sdk::Status st = common::RemoveWorkstationFile(fileName); !st) {
        ui.Failed(st.error().text());
        return Outcome::Stop;
    }
    ui.Ok();
    ui.Say("The key part was deleted.");
    return Outcome::Deleted;
}

}  // namespace

void RunMkrm(sdk::UI& ui, const Args& args) {
    if (args.size() != 1) {
        sdk::PrintUsage(ui, "mk-rm");
        return;
    }
    if (sdk::Status st = common::CheckSubdir(); !st) {
        ui.Failed(st.error().text());
        return;
    }
    auto listed = displayMKFiles(ui, false);
    if (!listed) {
        ui.Failed(listed.error().text());
        return;
    }
    if (listed->empty()) return;
    if (removeChosen(ui) == Outcome::Stop) return;
    ui.Say("The available QX40 master key parts on this workstation are:");
    if (auto again = displayMKFiles(ui, false); !again) ui.Failed(again.error().text());
}

void Mkrm(sdk::PluginContext& /*ctx*/, const Args& args) {
    sdk::TerminalUI ui;
    RunMkrm(ui, args);
}

}  // namespace cuxfuncs
