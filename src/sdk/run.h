// One command's run as the dispatch makes it: the host's context, and what the
// run keeps of its own, handed to the handler and from there down to every
// query and command as one explicit parameter. Nothing finds them any other
// way: no context decorator, no password cache, no global.
#pragma once

#include "sdk/context.h"

namespace sdk {

// sdk/journaling.h, sdk/counters.h and sdk/modulekeys.h; only pointers are
// handed on here, so that the headers every handler includes do not pull in
// the JSON library.
class RunJournal;
class CounterMemory;
class ModuleKeys;

struct CommandRun {
    // The user's sign-in state and targets, as the host configuration has them.
    PluginContext& host;
    // The ceremony journal (CUX_JOURNAL) for a command the table journals;
    // none: nothing is journaled.
    RunJournal* journal = nullptr;
    // The transaction counters this workstation has seen (COUNTERS); none:
    // answers are held to no floor (a run that keeps no workstation state).
    CounterMemory* counters = nullptr;
    // The module keys built so far in this run, shared by the answer checks
    // of every unit of a module; none: each answer check builds its own.
    ModuleKeys* moduleKeys = nullptr;
};

}  // namespace sdk
