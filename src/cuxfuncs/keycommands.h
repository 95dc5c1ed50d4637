// The seven workstation commands on a given terminal: the handlers in
// handlers.h run these on the standard terminal; tests run them on a scripted one.
#pragma once

#include "cuxfuncs/handlers.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

void RunSkeyadd(sdk::UI& ui, const Args& args);
void RunSkeylist(sdk::UI& ui, const Args& args);
void RunSkeyrm(sdk::UI& ui, const Args& args);
void RunSkeysel(sdk::UI& ui, const Args& args);
void RunMkadd(sdk::UI& ui, const Args& args);
void RunMklist(sdk::UI& ui, const Args& args);
void RunMkrm(sdk::UI& ui, const Args& args);

}  // namespace cuxfuncs
