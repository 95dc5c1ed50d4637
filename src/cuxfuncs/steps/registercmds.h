// The signed commands that take every selected crypto unit through one step
// together: the master key register transitions (commit, set immediate, clear
// new, clear current) and the control point command. They share their steps
// and differ only in the row that describes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/domains.h"
#include "cuxfuncs/steps/done.h"
#include "cuxfuncs/steps/precheck.h"
#include "qx40cmds/wrappingKeyCmds.h"
#include "sdk/passwords.h"
#include "sdk/result.h"
#include "sdk/run.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

// Asked after the selected units are known and before any of them is queried.
struct Confirmation {
    std::string_view warning;    // shown as a warning
    std::string_view question;   // a plain line before "Answer [y/N]:"
    std::string_view cancelled;  // a plain line when the answer is not "y"
};

// How many administrators sign the command.
enum class Signers {
    Threshold,  // the governing signature threshold
    One,        // one, whatever the threshold
};

enum class RegisterDisplay { None, NewRegister, BothRegisters };

// Sends the command to one unit, signed with `skfiles`.
using SendToUnit = sdk::Status (*)(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                                   const common::DomainEntry& unit,
                                   const std::vector<std::string>& skfiles);

// Sends a command that names the new register's verification pattern (commit,
// set immediate) to one unit, signed with `skfiles`, once `check` has passed
// the pattern the unit reports.
using SendPatternToUnit = sdk::Status (*)(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                                          const common::DomainEntry& unit,
                                          const std::vector<std::string>& skfiles,
                                          const qx40cmds::PatternCheck& check);

struct RegisterCommand {
    std::optional<Confirmation> confirmation;
    GateRule gate = GateRule::NonZero;
    Signers signers = Signers::Threshold;
    // The state every unit's new register must be in (one verification pattern
    // for all); none when the command does not care.
    std::optional<std::uint32_t> requiredNewRegister;
    SendToUnit send = nullptr;
    // In place of `send`: the pattern the unit reports (unsigned) is signed
    // only if it is none a repeated or lone key part leaves (keycombination.h).
    SendPatternToUnit sendPattern = nullptr;
    std::string_view success;
    RegisterDisplay display = RegisterDisplay::None;
};

// Confirmation, signature threshold gate, signing keys, register check, the
// command to each selected unit in order (the first failure ends it; units done
// keep their change); done, the command ends with "OK", the success line and
// the display. A declined confirmation ends with its line and is no failure. A
// command that signs a pattern reads this workstation's key part files first,
// for the patterns it must not sign.
[[nodiscard]] sdk::Result<Done> RunRegisterCommand(const sdk::CommandRun& run, sdk::UI& ui,
                                                   sdk::PasswordSource& secrets,
                                                   const RegisterCommand& command);

}  // namespace cuxfuncs
