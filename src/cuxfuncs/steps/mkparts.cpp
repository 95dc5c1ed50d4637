/*
 * Numbers the valid master key part files, shows them in a table and stores the same numbering in
 * MKPARTS. Each file found is read and checked first, and only those that pass get a number, so
 * invalid files leave no gaps in the KEYNUMs.
 */
#include "cuxfuncs/steps/mkparts.h"

#include "common/keyfiles.h"
#include "common/mkpartfile.h"

namespace cuxfuncs {

namespace {

constexpr std::size_t kVpHalf = 32;

}  // namespace

sdk::Result<std::vector<std::string>> displayMKFiles(sdk::UI& ui, bool listBadFiles) {
    auto names = common::ListMkPartFiles();
    if (!names) return names.error();
    if (names->empty()) {
        ui.Say("\nNo files containing an QX40 master key part were found.");
        return std::vector<std::string>{};
    }
    std::vector<std::string> valid;
    std::vector<common::KeyFileFields> fields;
    for (const std::string& name : *names) {
        auto f = common::ReadKeyFileFields(name);
        // `valid` and `fields` grow together, so index i means the same file in both.
        if (f && common::IsValidMkPartFile(*f)) {
            valid.push_back(name);
            fields.push_back(std::move(*f));
        } else if (listBadFiles) {
            ui.Warn(name + " does not have the correct format for an QX40 master key part.");
        }
    }
    if (valid.empty()) {
        ui.Say("\nNo valid files containing an QX40 master key part were found.");
        return valid;
    }
    auto table = ui.Table({"KEYNUM", "DESCRIPTION", "VERIFICATION PATTERN"});
    for (std::size_t i = 0; i < valid.size(); ++i) {
        // at() and the substr from digit 32 throw on a missing or shorter pattern, so this loop
        // relies on the validity check above.
        const std::string vp = fields[i].at("vp");
        table->Add({std::to_string(i + 1), common::FieldOrEmpty(fields[i], "desc"),
                    vp.substr(0, kVpHalf)});
        table->Add({"", "", vp.substr(kVpHalf)});
    }
    ui.Say("");
    table->Print();
    // KEYNUM i + 1 on screen is position i of this vector, so it must not be reordered in between.
    if (sdk::Status st = common::WriteKeynumFile(common::kMkPartsFileName, valid); !st) {
        return st.error();
    }
    return valid;
}

sdk::Status ShowMKFilesAgain(sdk::UI& ui) {
    ui.Say("The available QX40 master key parts on this workstation are:");
    auto listed = displayMKFiles(ui, false);
    if (!listed) return listed.error();
    return {};
}

}  // namespace cuxfuncs
