/*
 * Lists the signature key files as a numbered table and proves that a chosen key can be opened.
 * The position of a file among the valid ones is its KEYNUM, and the same order goes into the
 * table, the SIGKEYS file, the sentence about the current keys and the returned list. These must
 * stay in step, or a number typed by the user would mean another file.
 */
#include "cuxfuncs/steps/sigkeys.h"

#include "common/keyfiles.h"
#include "common/sigkeyfile.h"
#include "common/tokenkeys.h"
#include "sdk/screentext.h"

namespace cuxfuncs {

namespace {

constexpr std::size_t kSkiShown = 30;

// {"1", "3"} becomes "1, 3".
std::string joinKeynums(const std::vector<std::string>& keynums) {
    std::string out;
    for (const auto& k : keynums) {
        if (!out.empty()) out += ", ";
        out += k;
    }
    return out;
}

// Which listed files SELECTED names; a SELECTED that does not parse is deleted so
// that it cannot keep choosing signers.
void sayCurrentKeys(sdk::UI& ui, const std::vector<std::string>& files) {
    common::SelectedFile selected = common::ReadSelected();
    // The result of the removal is ignored; the empty list below then reports that no keys are
    // selected.
    if (selected.state == common::SelectedFile::State::Invalid) {
        (void)common::RemoveWorkstationFile(common::kSelectedFileName);
    }
    std::vector<std::string> keynums;
    if (selected.state == common::SelectedFile::State::Parsed) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto it = selected.keys.find(files[i]);
            // A file counts only if SELECTED has it with a true value. Walking `files` instead of
            // SELECTED gives ascending KEYNUMs and passes over selected files that are not listed:
            // with the first and third chosen, the result is 1 and 3.
            if (it != selected.keys.end() && it->second) keynums.push_back(std::to_string(i + 1));
        }
    }
    if (keynums.empty()) {
        ui.Say("\nNo KEYNUM are selected as current signature keys.");
    } else if (keynums.size() == 1) {
        ui.Say("\nKEYNUM " + keynums[0] + " is selected as the current signature key.");
    } else {
        ui.Say("\nKEYNUM " + joinKeynums(keynums) + " are selected as the current signature keys.");
    }
}

}  // namespace

std::string SigKeyDescription(const common::KeyFileFields& fields) {
    const std::string name = common::FieldOrEmpty(fields, "name");
    // The token's label is reduced to one line without control characters, so that it cannot break
    // up the table row.
    if (!common::IsTokenKeyFile(fields)) return name;
    return name + " (token " +
           sdk::WithoutControlCharactersOnOneLine(common::TokenLabelOf(fields)) + ")";
}

sdk::Result<std::vector<std::string>> displaySigkeyFiles(sdk::UI& ui, bool listBadFiles) {
    auto names = common::ListSigKeyFiles();
    if (!names) return names.error();
    std::vector<std::string> valid;
    std::vector<common::KeyFileFields> fields;
    for (const std::string& name : *names) {
        auto f = common::ReadKeyFileFields(name);
        // A file that cannot be read is treated like one with the wrong format: it gets no KEYNUM,
        // and the listing goes on.
        if (f && common::IsValidSigKeyFile(*f)) {
            valid.push_back(name);
            fields.push_back(std::move(*f));
        } else if (listBadFiles) {
            ui.Warn(name + " does not have the correct format for a signature key.");
        }
    }
    // Having no keys is a success with an empty list; the KEYNUM file is not written on this path.
    if (valid.empty()) {
        ui.Say("No files containing a signature key were found.");
        ui.Say("\nTo create a file containing a signature key, use the '" +
               sdk::CommandColor("nubira cux sigkey-add") + "' command.");
        return valid;
    }
    auto table = ui.Table({"KEYNUM", "DESCRIPTION", "SUBJECT KEY IDENTIFIER"});
    for (std::size_t i = 0; i < valid.size(); ++i) {
        // `fields` was filled together with `valid`, so index i means the same file in both.
        table->Add({std::to_string(i + 1), SigKeyDescription(fields[i]),
                    fields[i].at("ski").substr(0, kSkiShown) + "..."});
    }
    ui.Say("");
    table->Print();
    // Written after the table is printed, so a failure here is returned with the listing already
    // on the screen.
    if (sdk::Status st = common::WriteKeynumFile(common::kSigKeysFileName, valid); !st) {
        return st.error();
    }
    sayCurrentKeys(ui, valid);
    return valid;
}

// `keynum` serves only the prompt; `fn` decides which key is opened. The opened key is dropped on
// return, as only the outcome matters.
sdk::Status verifySigKeyFile(sdk::PasswordSource& secrets, const std::string& keynum,
                             const std::string& fn) {
    auto fields = common::ReadKeyFileFields(fn);
    if (!fields) return fields.error();
    // A key on a token proves itself with its PIN and a signature that its
    // public key verifies (TokenKey::Sign checks each).
    if (common::IsTokenKeyFile(*fields)) {
        auto key = common::OpenTokenKeyFile(secrets, fn, *fields);
        if (!key) return key.error();
        static constexpr std::string_view kTest = "cux: a test of the signature key on a token";
        // The signature itself is not used: that signing succeeded is the proof.
        auto sig = key->Sign(sdk::AsBytes(kTest));
        if (!sig) return sig.error();
        return {};
    }
    auto password = secrets.Ask("Enter the password for KEYNUM " + keynum + ":\n");
    if (!password) return password.error();
    auto key = common::OpenSigKey(fn, *fields, *password);
    if (!key) return key.error();
    return {};
}

sdk::Status ShowSigkeyFilesAgain(sdk::UI& ui) {
    ui.Say("The available signature keys on this workstation are:");
    // Listing again also rewrites the KEYNUM file, so the numbers match the keys left after the
    // change. Files with a wrong format go unmentioned.
    auto listed = displaySigkeyFiles(ui, false);
    if (!listed) return listed.error();
    return {};
}

}  // namespace cuxfuncs
