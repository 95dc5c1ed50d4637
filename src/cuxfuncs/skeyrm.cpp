// sigkey-rm: removes a signature key chosen by KEYNUM, and its selection.
#include <string>

#include "common/keyfiles.h"
#include "common/sigkeyfile.h"
#include "common/tokenkeys.h"
#include "common/workstation.h"
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/keyremoval.h"
#include "cuxfuncs/steps/sigkeys.h"
#include "sdk/files.h"
#include "sdk/pkcs11.h"
#include "sdk/plugin.h"
#include "sdk/screentext.h"

namespace cuxfuncs {

namespace {

// Counts characters of the hexadecimal text. A shorter or missing "ski" does no harm, because
// substr stops at the end of the string.
constexpr std::size_t kSkiShown = 30;

// The same file name and suffix that Skeysel passes to ReadKeynumFile, so both commands work from
// one numbering.
const KeyNumbering kSigKeys{common::kSigKeysFileName, common::kSigKeySuffix,
                            "A list of available signature keys on this workstation was not found.",
                            "nubira cux sigkeys", "the available signature keys"};

// The deleted key is no longer a current signature key.
sdk::Status dropFromSelected(const std::string& fileName) {
    // When SELECTED cannot be read there is no entry to drop, and the removal goes on to succeed.
    // The text is not used further; ReadSelected does the parsing.
    auto text = sdk::ReadWholeFile(common::kSelectedFileName);
    if (!text) return {};
    common::SelectedFile selected = common::ReadSelected();
    // A SELECTED that does not parse is left as it stands instead of being overwritten. The key
    // file is already deleted by then, so the command ends with this error although the key is
    // gone.
    if (selected.state != common::SelectedFile::State::Parsed) {
        return sdk::Error("The file SELECTED cannot be updated: " + selected.problem + ".");
    }
    // Erasing a name that is not in the map does nothing, so a key that was not selected leaves
    // the other entries as they were.
    selected.keys.erase(fileName);
    // Dropping the last entry removes the file, so no empty selection is written.
    if (selected.keys.empty()) return common::RemoveWorkstationFile(common::kSelectedFileName);
    return common::WriteSelected(selected.keys);
}

// "the token "Admin card" (serial …)" as the key file's URI names it, or the
// URI itself when it cannot be read.
std::string tokenShown(const common::KeyFileFields& fields) {
    const std::string text = common::FieldOrEmpty(fields, common::kPkcs11Member);
    auto uri = common::ParseTokenKeyUri(text);
    // Text that did not parse as a URI comes straight from the key file, so control characters are
    // taken out before it reaches the screen.
    if (!uri) return sdk::WithoutControlCharactersOnOneLine(text);
    return sdk::TokenName(uri->token);
}

}  // namespace

sdk::Result<Done> Skeyrm(const sdk::CommandRun& /*run*/, sdk::UI& ui,
                         sdk::PasswordSource& /*secrets*/, const Args& args) {
    if (args.size() != 1) {
        sdk::PrintUsage(ui, "sigkey-rm");
        return Done::Usage();
    }
    if (sdk::Status st = common::CheckSubdir(); !st) return st.error();
    auto listed = displaySigkeyFiles(ui, false);
    if (!listed) return listed.error();
    // With no keys to choose from, the command ends here without asking for a KEYNUM.
    if (listed->empty()) return Done::Said();

    auto fileName = AskKeyToRemove(ui, kSigKeys);
    if (!fileName) return fileName.error();
    // Two levels are checked: the result fails when asking failed, while an empty value inside a
    // good result means that no key matches the KEYNUM.
    if (!*fileName) return sdk::Error("The specified KEYNUM was not found.");
    // Read before the deletion, because the closing sentence still needs the token's name once the
    // file is gone.
    auto fields = common::ReadKeyFileFields(**fileName);
    if (!fields) return fields.error();
    ui.Warn(
        "It is safe to delete a signature key only after zeroizing all crypto units where the key "
        "is used, or after creating a replacement signature key and installing it in all crypto "
        "units where the key being deleted is used.");
    ui.Say("Are you sure this signature key can be deleted?");
    ui.Say("NAME: " + common::FieldOrEmpty(*fields, "name"));
    ui.Say("SUBJECT KEY IDENTIFIER: " + common::FieldOrEmpty(*fields, "ski").substr(0, kSkiShown) +
           "...");
    const bool onToken = common::IsTokenKeyFile(*fields);
    if (onToken) ui.Say("TOKEN: " + tokenShown(*fields));
    auto deleted = ConfirmAndDelete(ui, **fileName);
    if (!deleted) return deleted.error();
    // A declined confirmation returns before SELECTED is touched, so the key stays selected if it
    // was.
    if (!*deleted) return Done::Declined(kDeleteCancelled);
    // Comes after the deletion, so a deletion that fails or is declined cannot cost a key its
    // selection.
    if (sdk::Status st = dropFromSelected(**fileName); !st) return st.error();
    // Only the file goes: cux never deletes a key on a token.
    if (onToken) {
        return Done::Ok("The signature key file was deleted.  The key itself stays on its token, " +
                            tokenShown(*fields) + ".",
                        ShowSigkeyFilesAgain);
    }
    return Done::Ok("The signature key was deleted.", ShowSigkeyFilesAgain);
}

}  // namespace cuxfuncs
