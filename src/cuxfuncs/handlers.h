// The command handlers. Each takes the run the dispatch made for the command
// (the host's context, the journal and the counter memory), the terminal, the
// password source, and the full argument list (element 0 is the command name),
// and returns how the command ended: a Done, or the error that ended it (a
// Stop among them). The dispatch shows it; a handler never prints its own
// ending.
#pragma once

#include <string>
#include <vector>

#include "cuxfuncs/steps/done.h"
#include "sdk/passwords.h"
#include "sdk/result.h"
#include "sdk/run.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

using Args = std::vector<std::string>;

// Works with the terminal alone: the run, the password source and the arguments are ignored, so
// extra arguments are not refused here. It looks only at whether the listing failed, so a listing
// with no parts in it still ends as a plain Said.
[[nodiscard]] sdk::Result<Done> Mklist(const sdk::CommandRun& run, sdk::UI& ui,
                                       sdk::PasswordSource& secrets, const Args& args);
// Wants exactly one argument after the name, --random or --value; anything else prints the usage.
// A typed part that does not decode comes back as a Said, not as an error, so a Done does not by
// itself mean that a file was written.
[[nodiscard]] sdk::Result<Done> Mkadd(const sdk::CommandRun& run, sdk::UI& ui,
                                      sdk::PasswordSource& secrets, const Args& args);
// Refuses every argument, because the part is chosen by KEYNUM at a prompt. The Done can stand for
// a deleted part, a declined question, an unknown KEYNUM, an empty list or a usage message, so a
// caller has to look at which Done it got.
[[nodiscard]] sdk::Result<Done> Mkrm(const sdk::CommandRun& run, sdk::UI& ui,
                                     sdk::PasswordSource& secrets, const Args& args);
[[nodiscard]] sdk::Result<Done> Skeylist(const sdk::CommandRun& run, sdk::UI& ui,
                                         sdk::PasswordSource& secrets, const Args& args);
// The arguments pick one of two paths: none makes a key file under a new password, --pkcs11
// registers a token key without asking for a new password here. Both write a key file and then
// note it for the run.
[[nodiscard]] sdk::Result<Done> Skeyadd(const sdk::CommandRun& run, sdk::UI& ui,
                                        sdk::PasswordSource& secrets, const Args& args);
[[nodiscard]] sdk::Result<Done> Skeyrm(const sdk::CommandRun& run, sdk::UI& ui,
                                       sdk::PasswordSource& secrets, const Args& args);
[[nodiscard]] sdk::Result<Done> Skeysel(const sdk::CommandRun& run, sdk::UI& ui,
                                        sdk::PasswordSource& secrets, const Args& args);
[[nodiscard]] sdk::Result<Done> Dlist(const sdk::CommandRun& run, sdk::UI& ui,
                                      sdk::PasswordSource& secrets, const Args& args);
[[nodiscard]] sdk::Result<Done> Dadd(const sdk::CommandRun& run, sdk::UI& ui,
                                     sdk::PasswordSource& secrets, const Args& args);
[[nodiscard]] sdk::Result<Done> Dremove(const sdk::CommandRun& run, sdk::UI& ui,
                                        sdk::PasswordSource& secrets, const Args& args);
[[nodiscard]] sdk::Result<Done> DAlist(const sdk::CommandRun& run, sdk::UI& ui,
                                       sdk::PasswordSource& secrets, const Args& args);
[[nodiscard]] sdk::Result<Done> DAAdd(const sdk::CommandRun& run, sdk::UI& ui,
                                      sdk::PasswordSource& secrets, const Args& args);
[[nodiscard]] sdk::Result<Done> DARemove(const sdk::CommandRun& run, sdk::UI& ui,
                                         sdk::PasswordSource& secrets, const Args& args);
[[nodiscard]] sdk::Result<Done> Dcompare(const sdk::CommandRun& run, sdk::UI& ui,
                                         sdk::PasswordSource& secrets, const Args& args);
[[nodiscard]] sdk::Result<Done> Dexitimp(const sdk::CommandRun& run, sdk::UI& ui,
                                         sdk::PasswordSource& secrets, const Args& args);
[[nodiscard]] sdk::Result<Done> Dthr(const sdk::CommandRun& run, sdk::UI& ui,
                                     sdk::PasswordSource& secrets, const Args& args);
// The current common threshold decides how many must sign: going from 2 to 3 takes 2 signers,
// while units at 0 going to 3 take 3. The attributes sent to each unit are those read from the
// first one, with both thresholds and some permission bits changed; permissions 0x20002, for
// example, become 0x40.
[[nodiscard]] sdk::Result<Done> Dthrset(const sdk::CommandRun& run, sdk::UI& ui,
                                        sdk::PasswordSource& secrets, const Args& args);
// Reads the attributes of all units before zeroizing the first, so a failed query ends the command
// with none zeroized. With thresholds 0, 2 and 2, the administrator check covers the last two
// units, and the first is sent an empty key list.
[[nodiscard]] sdk::Result<Done> Dzeroize(const sdk::CommandRun& run, sdk::UI& ui,
                                         sdk::PasswordSource& secrets, const Args& args);
[[nodiscard]] sdk::Result<Done> Dmk(const sdk::CommandRun& run, sdk::UI& ui,
                                    sdk::PasswordSource& secrets, const Args& args);
[[nodiscard]] sdk::Result<Done> DmkClearCurrent(const sdk::CommandRun& run, sdk::UI& ui,
                                                sdk::PasswordSource& secrets, const Args& args);
[[nodiscard]] sdk::Result<Done> DmkClearNew(const sdk::CommandRun& run, sdk::UI& ui,
                                            sdk::PasswordSource& secrets, const Args& args);
[[nodiscard]] sdk::Result<Done> DmkCommitNew(const sdk::CommandRun& run, sdk::UI& ui,
                                             sdk::PasswordSource& secrets, const Args& args);
[[nodiscard]] sdk::Result<Done> DmkSetImmed(const sdk::CommandRun& run, sdk::UI& ui,
                                            sdk::PasswordSource& secrets, const Args& args);
[[nodiscard]] sdk::Result<Done> DMKLoad(const sdk::CommandRun& run, sdk::UI& ui,
                                        sdk::PasswordSource& secrets, const Args& args);
[[nodiscard]] sdk::Result<Done> DSetBTC(const sdk::CommandRun& run, sdk::UI& ui,
                                        sdk::PasswordSource& secrets, const Args& args);

}  // namespace cuxfuncs
