/*
 * Runs the tests that stand between a command and its first signed request to the selected crypto
 * units. The sign-in test and the unit list come first, then a threshold gate, whose number tells
 * the administrator check how many key files to find; a check of the new registers can follow.
 * Nothing is kept between calls, so the caller must hand the same unit list to each step. Units
 * are queried one at a time in list order, and a problem comes back as an error with its hint
 * lines, which one small wrapper can print at once.
 */
#include "cuxfuncs/steps/precheck.h"

#include <optional>

#include "common/byteslices.h"
#include "common/keyfiles.h"
#include "common/sigkeyfile.h"
#include "cuxfuncs/steps/report.h"
#include "cuxfuncs/steps/selecteddomains.h"
#include "qx40cmds/queryDomainAdmins.h"
#include "qx40cmds/queryDomainAttributes.h"
#include "qx40cmds/queryDomainInfo.h"
#include "sdk/bytes.h"
#include "sdk/files.h"
#include "sdk/screentext.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

namespace {

// Used both when SELECTED is absent and when it is not valid, so the two cases read the same to
// the user.
const char* const kNoKeysSelected = "No signature keys are selected as current signature keys.";
const char* const kTooFewSelected =
    "Not enough signature keys are selected to meet the signature threshold.";
const char* const kTooFewCommon =
    "Not enough common administrators were found to sign the command.";

// The kind matters as much as the text: InstalledAdminError adds its explanation to this kind
// alone and hands other errors on as they are.
sdk::Error noSigningKeys(const char* text) {
    return sdk::Error(text, sdk::ErrorKind::NoSigningKeys);
}

std::string seeThresholds() {
    return "Run the '" + sdk::CommandColor("nubira cux cryptounit-thrhlds") +
           "' command to see how signature thresholds are set on the selected crypto units.";
}

std::string findFailingUnits() {
    return "Use the '" + sdk::CommandColor("nubira cux cryptounit-compare") +
           "' function to find the failing crypto units.";
}

// The member pointer picks which of the two thresholds is compared, so both public checks share
// this loop. The first unit sets the reference value: thresholds 2, 2, 3, 2 end after three
// queries with `consistent` false and `threshold` 2. A failed query is returned as an error and
// never counts as a disagreement. An empty list sends no query and yields a consistent 0, the same
// answer as imprint mode, so callers depend on OpenSelectedUnits never returning an empty list.
sdk::Result<ThresholdCheck> checkConsistent(const sdk::CommandRun& run,
                                            const std::vector<common::DomainEntry>& domains,
                                            std::uint32_t qx40cmds::DomainAttributes::*threshold) {
    ThresholdCheck check;
    for (std::size_t i = 0; i < domains.size(); ++i) {
        auto rsp = qx40cmds::QueryDomainAttributes(run, domains[i]);
        if (!rsp) return rsp.error();
        const std::uint32_t value = rsp->Attributes.*threshold;
        if (i == 0) {
            check.threshold = value;
        } else if (value != check.threshold) {
            // The units after the first disagreeing one are not asked.
            check.consistent = false;
            return check;
        }
    }
    return check;
}

// The decoded "ski" of a selected key file. The file was named by SELECTED, so a
// file that is missing or damaged ends the command: it must not be passed over
// silently in favour of another key. Errors name the file, never its content.
sdk::Result<sdk::Bytes> selectedKeySki(const std::string& fileName) {
    auto text = sdk::ReadWholeFile(fileName);
    // KeyFileDamaged rather than NoSigningKeys keeps the advice about selecting keys off these
    // errors, since the key is selected and its file is the problem.
    const auto damaged = [](std::string text) {
        return sdk::Error(std::move(text), sdk::ErrorKind::KeyFileDamaged);
    };
    if (!text) return damaged("The selected signature key file " + fileName + " cannot be read.");
    auto fields = common::ParseKeyFileFields(*text);
    if (!fields) {
        return damaged("The selected signature key file " + fileName +
                       " is not a valid signature key file.");
    }
    auto ski = sdk::HexDecode(common::FieldOrEmpty(*fields, "ski"));
    if (!ski) {
        return damaged("The subject key identifier in the selected signature key file " + fileName +
                       " is not hexadecimal.");
    }
    return ski;
}

// Tests one key against the administrator lists of all units, one inner list per unit, and gives
// up at the first list without it. With lists {A, B} and {B, C}, B passes and A fails at the
// second list.
bool installedOnEvery(const sdk::Bytes& ski, const std::vector<std::vector<sdk::Bytes>>& lists) {
    for (const std::vector<sdk::Bytes>& admins : lists) {
        bool found = false;
        for (const sdk::Bytes& a : admins) found = found || a == ski;
        if (!found) return false;
    }
    return true;
}

}  // namespace

// The text also completes the "Required status:" hint of CheckPendingWrappingKeyRegister, so a new
// state needs a case here to be named there.
std::string convertMKStatusToString(std::uint32_t status) {
    switch (status) {
        case qx40cmds::MK_STATUS_EMPTY:
            return "Empty";
        case qx40cmds::CMK_STATUS_VALID:
            return "Valid";
        case qx40cmds::NMK_STATUS_FULL_UNCOMMITTED:
            return "Full Uncommitted";
        case qx40cmds::NMK_STATUS_FULL_COMMITTED:
            return "Full Committed";
        default:
            return "";
    }
}

// The sign-in test comes first because GetSelectedDomains already acts on the workstation: it
// changes the current folder and reads DOMAINS. Without a sign-in neither happens.
sdk::Result<std::vector<common::DomainEntry>> OpenSelectedUnits(const sdk::CommandRun& run) {
    if (!run.host.IsLoggedIn()) return NotLoggedIn();
    return GetSelectedDomains();
}

sdk::Result<ThresholdCheck> CheckConsistentSigThr(const sdk::CommandRun& run,
                                                  const std::vector<common::DomainEntry>& domains) {
    return checkConsistent(run, domains, &qx40cmds::DomainAttributes::SignatureThreshold);
}

sdk::Result<ThresholdCheck> CheckConsistentRevThr(const sdk::CommandRun& run,
                                                  const std::vector<common::DomainEntry>& domains) {
    return checkConsistent(run, domains, &qx40cmds::DomainAttributes::RevocationSignatureThreshold);
}

// Turns a ThresholdCheck into a number the caller can use, or into a report. Units that all have 0
// pass with 0 under ZeroAllowed and fail under NonZero; units with 2, 2, 3 fail under both rules.
sdk::Result<std::uint32_t> PassThresholdGate(const sdk::CommandRun& run,
                                             const std::vector<common::DomainEntry>& domains,
                                             ThresholdKind kind, GateRule rule) {
    auto check = kind == ThresholdKind::Signature ? CheckConsistentSigThr(run, domains)
                                                  : CheckConsistentRevThr(run, domains);
    if (!check) return check.error();
    if (rule == GateRule::NonZero) {
        // Both halves are needed: units with 2 and 0 leave `threshold` at 2, which is not zero,
        // and only `consistent` shows that one of them is still in imprint mode.
        if (check->consistent && check->threshold != 0) return check->threshold;
        return sdk::Error("Invalid initial state")
            .WithHints({"All selected crypto units must be out of imprint mode with the same "
                        "signature threshold value to run this command.",
                        seeThresholds()});
    }
    // Only ZeroAllowed gets this far. A 0 returned here later makes CheckInstalledAdmins return an
    // empty signer list.
    if (check->consistent) return check->threshold;
    if (kind == ThresholdKind::Signature) {
        return sdk::Error("Inconsistent signature threshold value.")
            .WithHints({"To run this command the signature threshold value must be set the same "
                        "on all selected crypto units.",
                        seeThresholds()});
    }
    return sdk::Error("Inconsistent revocation signature threshold value.")
        .WithHints({"To run this command the revocation signature threshold value must be set the "
                    "same on all selected crypto units.",
                    seeThresholds()});
}

// Works from local tests to remote ones: the selection file, the number of keys in it, the
// administrator lists of the units, and last the key files. With `thr` 2 and selected files a, b,
// c, where the administrator of a is missing on one unit, the result is b and c.
sdk::Result<std::vector<std::string>> CheckInstalledAdmins(
    const sdk::CommandRun& run, const std::vector<common::DomainEntry>& domains,
    std::uint32_t thr) {
    // Imprint mode: commands go out unsigned, and SELECTED is not even read.
    if (thr == 0) return std::vector<std::string>{};
    const common::SelectedFile selected = common::ReadSelected();
    if (selected.state == common::SelectedFile::State::Absent) {
        return noSigningKeys(kNoKeysSelected);
    }
    // The outcome of the removal is ignored because the command fails either way.
    if (selected.state == common::SelectedFile::State::Invalid) {
        // A damaged selection must not go on choosing signers.
        (void)common::RemoveWorkstationFile(common::kSelectedFileName);
        return noSigningKeys(kNoKeysSelected);
    }
    // Counting before the units are asked means that a selection which is too small costs no
    // query.
    if (selected.keys.size() < thr) return noSigningKeys(kTooFewSelected);

    // The lists are fetched once, before the first key file is opened, and then serve for all
    // keys; otherwise the units would have to be asked again for each key.
    std::vector<std::vector<sdk::Bytes>> admins;
    for (const common::DomainEntry& de : domains) {
        auto list = qx40cmds::QueryDomainAdmins(run, de);
        if (!list) return list.error();
        admins.push_back(std::move(*list));
    }
    // Which of more than `thr` usable keys sign is left open; SELECTED's name
    // order makes the choice repeatable.
    std::vector<std::string> usable;
    for (const auto& [fileName, flag] : selected.keys) {
        auto ski = selectedKeySki(fileName);
        if (!ski) return ski.error();
        if (!installedOnEvery(*ski, admins)) continue;
        usable.push_back(fileName);
        // Stopping at exactly `thr` names gives the command the number of signatures it needs. Key
        // files later in the order are not opened, so a damaged one among them does not fail the
        // command.
        if (usable.size() == thr) return usable;
    }
    return noSigningKeys(kTooFewCommon);
}

// Failed queries and damaged key files pass through unchanged, because advice on selecting keys
// would not help there. `neededAdmins` should be the `thr` given to CheckInstalledAdmins, or the
// explanation names the wrong number.
sdk::Error InstalledAdminError(const sdk::Error& err, std::uint32_t neededAdmins) {
    if (err.kind() != sdk::ErrorKind::NoSigningKeys) return err;
    std::string explanation;
    if (neededAdmins == 1) {
        explanation =
            "In order to run this command, at least one signature key must be selected as a "
            "current signature key and the administrator corresponding to this signature key must "
            "be installed on the target crypto units.";
    } else {
        explanation = "In order to run this command, at least " + std::to_string(neededAdmins) +
                      " signature keys must be selected as current signature keys and a common set "
                      "of administrators corresponding to these signature keys must be installed "
                      "on the target crypto units.";
    }
    // Works on a copy, so the caller's error stays as it was and the text saying which test failed
    // is kept above the hints.
    return sdk::Error(err).WithHints(
        {explanation, "",
         "To see what signature keys are selected as current signature keys, use the command '" +
             sdk::CommandColor("nubira cux sigkeys") + "'.",
         "To see what administrators are installed on the target crypto units, use the command '" +
             sdk::CommandColor("nubira cux cryptounit-admins") + "'."});
}

// Prints at once, so a caller that also returns the error to be shown would report it twice.
void ReportInstalledAdminError(sdk::UI& ui, const sdk::Error& err, std::uint32_t neededAdmins) {
    ShowFailure(ui, InstalledAdminError(err, neededAdmins));
}

// Compares each unit with the required state and with the pattern of the first unit. If three
// units are in the required state with patterns P, P, Q, the third one fails the check. The first
// problem ends it, and later units are not queried.
sdk::Status CheckPendingWrappingKeyRegister(const sdk::CommandRun& run,
                                            const std::vector<common::DomainEntry>& domains,
                                            std::uint32_t expectedStatus) {
    // Empty until the first unit has passed the state test, so the reference pattern comes from a
    // register in the required state.
    std::optional<sdk::Bytes> firstVP;
    for (const common::DomainEntry& de : domains) {
        auto info = qx40cmds::QueryDomainInfo(run, de);
        if (!info) return info.error();
        // The state is tested first: a unit in the wrong state is reported as
        // such even when its pattern differs too.
        if (info->NewMKStatus != expectedStatus) {
            return sdk::Error(
                       "The new master key register in one or more of the selected crypto units "
                       "is not in the required state for the operation.")
                .WithHints({"Required status: " + convertMKStatusToString(expectedStatus), "",
                            findFailingUnits(), "",
                            "You may need to work with crypto units individually to fix this."});
        }
        if (!firstVP) {
            firstVP = info->NewMKVP;
        } else if (!common::ByteSlicesAreEqual(firstVP, info->NewMKVP)) {
            return sdk::Error(
                       "The verification pattern of the new master key register is not the same "
                       "for all selected crypto units.")
                .WithHints({"To use a group command to update the new master key register, the "
                            "status and verification pattern of the register must be the same for "
                            "all selected crypto units.",
                            "", findFailingUnits(), "",
                            "You may need to work with crypto units individually to fix this."});
        }
    }
    return {};
}

}  // namespace cuxfuncs
