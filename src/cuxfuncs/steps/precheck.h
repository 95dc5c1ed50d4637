// The steps every command on the selected crypto units opens with, and the
// checks a signed command must pass before anything is sent: the threshold
// gate, the administrator check that yields the signing keys, and the check of
// the new master key registers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/domains.h"
#include "sdk/result.h"
#include "sdk/run.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

// "Empty", "Valid", "Full Uncommitted", "Full Committed"; "" for other values.
std::string convertMKStatusToString(std::uint32_t status);

// Common command steps 2 and 3: the sign-in test, then the selected crypto units
// (never empty on success; the failure says why there are none).
[[nodiscard]] sdk::Result<std::vector<common::DomainEntry>> OpenSelectedUnits(
    const sdk::CommandRun& run);

struct ThresholdCheck {
    bool consistent = true;
    std::uint32_t threshold = 0;  // the first unit's; 0 for no units
};
// Queries the units in order and stops at the first one whose threshold differs.
[[nodiscard]] sdk::Result<ThresholdCheck> CheckConsistentSigThr(
    const sdk::CommandRun& run, const std::vector<common::DomainEntry>& domains);
[[nodiscard]] sdk::Result<ThresholdCheck> CheckConsistentRevThr(
    const sdk::CommandRun& run, const std::vector<common::DomainEntry>& domains);

enum class ThresholdKind { Signature, Revocation };
enum class GateRule {
    ZeroAllowed,  // consistent is enough; imprint mode (0) passes
    NonZero,      // consistent and out of imprint mode
};
// The threshold gate: the governing threshold, or the gate's report as the error
// (failure text plus hint lines; a failed query keeps its own text).
[[nodiscard]] sdk::Result<std::uint32_t> PassThresholdGate(
    const sdk::CommandRun& run, const std::vector<common::DomainEntry>& domains, ThresholdKind kind,
    GateRule rule);

// The signing key list: `thr` selected signature key files whose administrators
// are installed on every unit; empty, with nothing read, when `thr` is 0. A
// selected key file that cannot be read or whose "ski" is not hexadecimal is an
// error. SELECTED that is not valid JSON is deleted.
[[nodiscard]] sdk::Result<std::vector<std::string>> CheckInstalledAdmins(
    const sdk::CommandRun& run, const std::vector<common::DomainEntry>& domains, std::uint32_t thr);
// The error of CheckInstalledAdmins with the explanation for `neededAdmins`
// signatures as hint lines when it is about the selected keys.
sdk::Error InstalledAdminError(const sdk::Error& err, std::uint32_t neededAdmins);
void ReportInstalledAdminError(sdk::UI& ui, const sdk::Error& err, std::uint32_t neededAdmins);

// The new master key registers of all units are in `expectedStatus` with one
// verification pattern; otherwise the report (with its hint lines) as the error.
[[nodiscard]] sdk::Status CheckPendingWrappingKeyRegister(
    const sdk::CommandRun& run, const std::vector<common::DomainEntry>& domains,
    std::uint32_t expectedStatus);

}  // namespace cuxfuncs
