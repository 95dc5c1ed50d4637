// cryptounit-admin-add: installs the administrator of one workstation signature
// key in every selected crypto unit.
#include <cstdint>
#include <string>
#include <vector>

#include "common/keyfiles.h"
#include "common/location.h"
#include "common/tokenkeys.h"
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/adminkeys.h"
#include "cuxfuncs/steps/journalnotes.h"
#include "cuxfuncs/steps/precheck.h"
#include "cuxfuncs/steps/prompts.h"
#include "cuxfuncs/steps/sigkeys.h"
#include "cuxfuncs/steps/unitfates.h"
#include "qx40cmds/domainAdminCmds.h"
#include "qx40cmds/verbError.h"

namespace cuxfuncs {

namespace {

// The module's answer when the administrator is installed there already.
constexpr std::int64_t kAdminAlreadyInstalled = 256;

// The key file the user picks by KEYNUM; empty when there is no key file to
// pick (the listing has said why).
sdk::Result<std::string> chooseKeyFile(sdk::UI& ui) {
    auto files = displaySigkeyFiles(ui, true);
    if (!files) return files.error();
    if (files->empty()) return std::string();
    auto answer =
        Ask(ui, "\nEnter the KEYNUM of the administrator signature key you wish to load:\n");
    if (!answer) return answer.error();
    const auto keynum = common::ParseDecimalInt64(*answer);
    if (!keynum) return sdk::Error("Invalid KEYNUM.  You must enter a number.");
    if (*keynum < 1 || static_cast<std::uint64_t>(*keynum) > files->size()) {
        return sdk::Error("The specified KEYNUM was not found.");
    }
    return (*files)[static_cast<std::size_t>(*keynum - 1)];
}

// This password is asked even when the key also signs the command: signing opens
// its files through the run's password source on its own. A key on a token is signed with there,
// its PIN asked once for the whole run, this certificate and the command's signatures alike.
sdk::Result<sdk::Bytes> adminCertificate(sdk::PasswordSource& secrets, const std::string& keyFile) {
    auto fields = common::ReadKeyFileFields(keyFile);
    if (!fields) return fields.error();
    if (common::IsTokenKeyFile(*fields)) {
        return AdminCertificateFromTokenKey(secrets, keyFile, *fields);
    }
    auto password = secrets.Ask("Enter the password for the administrator signature key file:\n");
    if (!password) return password.error();
    return AdminCertificateFromKeyFile(keyFile, *fields, *password);
}

}  // namespace

sdk::Result<Done> DAAdd(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
                        const Args&) {
    auto units = OpenSelectedUnits(run);
    if (!units) return units.error();
    auto thr = PassThresholdGate(run, *units, ThresholdKind::Signature, GateRule::ZeroAllowed);
    if (!thr) return thr.error();
    auto signers = CheckInstalledAdmins(run, *units, *thr);
    if (!signers) return InstalledAdminError(signers.error(), *thr);

    auto keyFile = chooseKeyFile(ui);
    if (!keyFile) return keyFile.error();
    if (keyFile->empty()) return Done::Said();
    auto cert = adminCertificate(secrets, *keyFile);
    if (!cert) return cert.error();
    NoteAdministratorCertificate(run, *cert);

    bool installedBefore = false;
    // A unit that has the administrator already counts as done, but only on
    // the word of its module: a signed refusal bound to this request. The
    // service can write an unsigned one with any code.
    if (sdk::Status st = ForEachUnitWithFate(
            run, ui, *units,
            [&](std::size_t, const common::DomainEntry& unit) -> sdk::Result<common::UnitFate> {
                sdk::Status added = qx40cmds::AddDomainAdmin(run, secrets, unit, *cert, *signers);
                if (added) return common::UnitFate::Changed;
                const auto verb = qx40cmds::VouchedVerbError(added.error());
                if (!verb || verb->ReturnCode() != kAdminAlreadyInstalled) {
                    return added.error();
                }
                installedBefore = true;
                return common::UnitFate::Unchanged;
            });
        !st) {
        return st.error();
    }

    if (!installedBefore) {
        return Done::Ok("The crypto unit administrator was added to the selected crypto units.");
    }
    if (units->size() == 1) {
        ui.Warn(
            "WARNING: A crypto unit administrator already exists with the selected signature key.");
        return Done::Said("No action taken.");
    }
    ui.Warn(
        "WARNING: A crypto unit administrator with the selected signature key already existed on "
        "one or more selected crypto units.");
    return Done::Said(
        "The crypto unit administrator was added to any crypto units where it did not exist.");
}

}  // namespace cuxfuncs
