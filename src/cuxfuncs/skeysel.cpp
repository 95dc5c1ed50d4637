// sigkey-sel: chooses the signature keys that sign commands, each proven by its
// password.
#include <map>
#include <set>
#include <string>

#include "common/keyfiles.h"
#include "common/location.h"
#include "common/sigkeyfile.h"
#include "common/workstation.h"
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/prompts.h"
#include "cuxfuncs/steps/sigkeys.h"
#include "sdk/plugin.h"

namespace cuxfuncs {

namespace {

// The chosen KEYNUMs in ascending order, each once; or the failure to show.
sdk::Result<std::set<std::int64_t>> parseKeynums(const std::string& answer,
                                                 const common::KeynumMap& keynums) {
    // The set sorts and drops repeats: the answer "3 1 3" becomes 1, 3, and key 3 is verified
    // once.
    std::set<std::int64_t> chosen;
    for (const std::string& piece : SplitAnswer(answer)) {
        auto n = common::ParseDecimalInt64(piece);
        if (!n) return sdk::Error("Invalid KEYNUM.  '" + piece + "' is not a valid KEYNUM.");
        // The map is keyed by text, so the parsed number is turned back into plain decimal before
        // the lookup instead of using the piece as typed.
        if (!keynums.contains(std::to_string(*n))) {
            return sdk::Error("KEYNUM " + std::to_string(*n) + " is not a valid KEYNUM.");
        }
        chosen.insert(*n);
    }
    // Refusing an answer without numbers here means that Skeysel never writes an empty selection.
    if (chosen.empty()) return sdk::Error("No KEYNUM values entered.");
    return chosen;
}

// Puts the separator before each number except the first, so 1 and 3 become "1, 3".
std::string joined(const std::set<std::int64_t>& numbers) {
    std::string out;
    for (const std::int64_t n : numbers) {
        if (!out.empty()) out += ", ";
        out += std::to_string(n);
    }
    return out;
}

}  // namespace

sdk::Result<Done> Skeysel(const sdk::CommandRun& /*run*/, sdk::UI& ui, sdk::PasswordSource& secrets,
                          const Args& args) {
    if (args.size() != 1) {
        sdk::PrintUsage(ui, "sigkey-sel");
        return Done::Usage();
    }
    if (sdk::Status st = common::CheckSubdir(); !st) return st.error();
    auto listed = displaySigkeyFiles(ui, false);
    if (!listed) return listed.error();
    if (listed->empty()) return Done::Said();
    // This one map serves both the check of the answer and the lookup of file names below, so the
    // two cannot disagree about a KEYNUM.
    auto keynums = common::ReadKeynumFile(common::kSigKeysFileName, common::kSigKeySuffix);
    if (!keynums) return keynums.error();

    ui.Say("");
    auto answer = Ask(
        ui, "Enter the KEYNUM values to select as current signature keys, separated by spaces:\n");
    if (!answer) return answer.error();
    auto chosen = parseKeynums(*answer, *keynums);
    if (!chosen) return chosen.error();

    // Every key is proven before SELECTED changes, so one wrong password selects none.
    std::map<std::string, bool> selected;
    for (const std::int64_t n : *chosen) {
        const std::string keynum = std::to_string(n);
        // The lookup cannot throw, because parseKeynums let through only numbers found in this
        // same map.
        const std::string& file = keynums->at(keynum);
        if (sdk::Status st = verifySigKeyFile(secrets, keynum, file); !st) return st.error();
        selected.emplace(file, true);
    }
    // The map was built from this answer alone, without reading the earlier selection. Keys
    // selected before and not named again are therefore no longer selected.
    if (sdk::Status st = common::WriteSelected(selected); !st) return st.error();

    // parseKeynums has ruled out an empty set, so the plural sentence below stands for two or more
    // keys.
    if (chosen->size() == 1) {
        return Done::Ok("KEYNUM " + joined(*chosen) + " has been made the current signature key.");
    }
    return Done::Ok("KEYNUM " + joined(*chosen) + " have been made the current signature keys.");
}

}  // namespace cuxfuncs
