// The command handlers. Each takes the context, the terminal and the password
// source the dispatch made for the command's run, and the full argument list
// (element 0 is the command name).
// A handler reports only on the terminal: it runs one inner function that
// returns a Status and shows its failure, if any, with ShowFailure.
#pragma once

#include <string>
#include <vector>

#include "sdk/context.h"
#include "sdk/passwords.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

using Args = std::vector<std::string>;

void Mklist(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void Mkadd(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void Mkrm(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void Skeylist(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void Skeyadd(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void Skeyrm(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void Skeysel(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void Dlist(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void Dadd(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void Dremove(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void DAlist(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void DAAdd(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void DARemove(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void Dcompare(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void Dexitimp(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void Dthr(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void Dthrset(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void Dzeroize(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void Dmk(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void DmkClearCurrent(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets,
                     const Args& args);
void DmkClearNew(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets,
                 const Args& args);
void DmkCommitNew(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets,
                  const Args& args);
void DmkSetImmed(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets,
                 const Args& args);
void DMKLoad(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);
void DSetBTC(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& secrets, const Args& args);

}  // namespace cuxfuncs
