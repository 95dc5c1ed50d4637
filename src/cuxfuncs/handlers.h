// The command handlers. Each takes the run the dispatch made for the command
// (the host's context, the journal and the counter memory), the terminal, the
// password source, and the full argument list (element 0 is the command name).
// A handler reports only on the terminal: it runs one inner function that
// returns a Status and shows its failure, if any, with ShowFailure.
#pragma once

#include <string>
#include <vector>

#include "sdk/passwords.h"
#include "sdk/run.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

using Args = std::vector<std::string>;

void Mklist(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
            const Args& args);
void Mkadd(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void Mkrm(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void Skeylist(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
              const Args& args);
void Skeyadd(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
             const Args& args);
void Skeyrm(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
            const Args& args);
void Skeysel(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
             const Args& args);
void Dlist(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void Dadd(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void Dremove(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
             const Args& args);
void DAlist(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
            const Args& args);
void DAAdd(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void DARemove(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
              const Args& args);
void Dcompare(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
              const Args& args);
void Dexitimp(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
              const Args& args);
void Dthr(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void Dthrset(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
             const Args& args);
void Dzeroize(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
              const Args& args);
void Dmk(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void DmkClearCurrent(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
                     const Args& args);
void DmkClearNew(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
                 const Args& args);
void DmkCommitNew(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
                  const Args& args);
void DmkSetImmed(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
                 const Args& args);
void DMKLoad(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
             const Args& args);
void DSetBTC(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
             const Args& args);

}  // namespace cuxfuncs
