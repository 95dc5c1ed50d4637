#include <map>
#include <set>
#include <string>

#include "common/keyfiles.h"
#include "common/location.h"
#include "common/sigkeyfile.h"
#include "common/workstation.h"
#include "cuxfuncs/keycommands.h"
#include "cuxfuncs/sigkeys.h"
#include "sdk/plugin.h"

namespace cuxfuncs {

namespace {

// The chosen KEYNUMs in ascending order, each once; or the failure to show.
sdk::Result<std::set<std::int64_t>> parseKeynums(const std::string& answer,
                                                 const common::KeynumMap& keynums) {
    std::set<std::int64_t> chosen;
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = answer.find(' ', start);
        const std::string piece = common::TrimBlanks(
            answer.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (!piece.empty()) {
            auto n = common::ParseDecimalInt64(piece);
            if (!n) return sdk::Error("Invalid KEYNUM.  '" + piece + "' is not a valid KEYNUM.");
            if (!keynums.contains(std::to_string(*n))) {
                return sdk::Error("KEYNUM " + std::to_string(*n) + " is not a valid KEYNUM.");
            }
            chosen.insert(*n);
        }
        if (space == std::string::npos) break;
        start = space + 1;
    }
    if (chosen.empty()) return sdk::Error("No KEYNUM values entered.");
    return chosen;
}

sdk::Status skeysel(sdk::UI& ui, std::string& named, std::size_t& count) {
    auto listed = displaySigkeyFiles(ui, false);
    if (!listed) return listed.error();
    if (listed->empty()) return {};
    auto keynums = common::ReadKeynumFile(common::kSigKeysFileName, common::kSigKeySuffix);
    if (!keynums) return keynums.error();

    ui.Say("");
    std::string answer;
    if (sdk::Status st =
            ui.Prompt("Enter the KEYNUM values to select as current signature keys, separated by "
                      "spaces:\n",
                      {.HideDefault = true})
                .Resolve(answer);
        !st) {
        return st;
    }
    auto chosen = parseKeynums(answer, *keynums);
    if (!chosen) return chosen.error();

    // Every key is proven before SELECTED changes, so one wrong password selects none.
    std::map<std::string, bool> selected;
    for (const std::int64_t n : *chosen) {
        const std::string keynum = std::to_string(n);
        const std::string& file = keynums->at(keynum);
        if (sdk::Status st = verifySigKeyFile(ui, keynum, file); !st) return st;
        selected.emplace(file, true);
        if (!named.empty()) named += ", ";
        named += keynum;
    }
    if (sdk::Status st = common::WriteSelected(selected); !st) return st;
    count = chosen->size();
    return {};
}

}  // namespace

sdk::Status verifySigKeyFile(sdk::UI& ui, const std::string& keynum, const std::string& fn) {
    auto fields = common::ReadKeyFileFields(fn);
    if (!fields) return fields.error();
    sdk::Secret password;
    if (sdk::Status st = ui.Prompt("Enter the password for KEYNUM " + keynum + ":\n",
                                   {.HideInput = true, .HideDefault = true})
                             .Resolve(password);
        !st) {
        return st;
    }
    auto key = common::OpenSigKey(fn, *fields, password);
    if (!key) return key.error();
    return {};
}

void RunSkeysel(sdk::UI& ui, const Args& args) {
    if (args.size() != 1) {
        sdk::PrintUsage(ui, "sigkey-sel");
        return;
    }
    if (sdk::Status st = common::CheckSubdir(); !st) {
        ui.Failed(st.error().text());
        return;
    }
    std::string named;
    std::size_t count = 0;
    if (sdk::Status st = skeysel(ui, named, count); !st) {
        ui.Failed(st.error().text());
        return;
    }
    if (count == 0) return;  // nothing was listed
    ui.Ok();
    if (count == 1) {
        ui.Say("KEYNUM " + named + " has been made the current signature key.");
    } else {
        ui.Say("KEYNUM " + named + " have been made the current signature keys.");
    }
}

void Skeysel(sdk::PluginContext& /*ctx*/, const Args& args) {
    sdk::TerminalUI ui;
    RunSkeysel(ui, args);
}

}  // namespace cuxfuncs
