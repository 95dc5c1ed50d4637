// The command handlers. Each takes the context and the full argument list
// (element 0 is the command name) and reports only on the terminal.
#pragma once

#include <string>
#include <vector>

#include "sdk/context.h"

namespace cuxfuncs {

using Args = std::vector<std::string>;

void Mklist(sdk::PluginContext& ctx, const Args& args);
void Mkadd(sdk::PluginContext& ctx, const Args& args);
void Mkrm(sdk::PluginContext& ctx, const Args& args);
void Skeylist(sdk::PluginContext& ctx, const Args& args);
void Skeyadd(sdk::PluginContext& ctx, const Args& args);
void Skeyrm(sdk::PluginContext& ctx, const Args& args);
void Skeysel(sdk::PluginContext& ctx, const Args& args);
void Dlist(sdk::PluginContext& ctx, const Args& args);
void Dadd(sdk::PluginContext& ctx, const Args& args);
void Dremove(sdk::PluginContext& ctx, const Args& args);
void DAlist(sdk::PluginContext& ctx, const Args& args);
void DAAdd(sdk::PluginContext& ctx, const Args& args);
void DARemove(sdk::PluginContext& ctx, const Args& args);
void Dcompare(sdk::PluginContext& ctx, const Args& args);
void Dexitimp(sdk::PluginContext& ctx, const Args& args);
void Dthr(sdk::PluginContext& ctx, const Args& args);
void Dthrset(sdk::PluginContext& ctx, const Args& args);
void Dzeroize(sdk::PluginContext& ctx, const Args& args);
void Dmk(sdk::PluginContext& ctx, const Args& args);
void DmkClearCurrent(sdk::PluginContext& ctx, const Args& args);
void DmkClearNew(sdk::PluginContext& ctx, const Args& args);
void DmkCommitNew(sdk::PluginContext& ctx, const Args& args);
void DmkSetImmed(sdk::PluginContext& ctx, const Args& args);
void DMKLoad(sdk::PluginContext& ctx, const Args& args);
void DSetBTC(sdk::PluginContext& ctx, const Args& args);

}  // namespace cuxfuncs
