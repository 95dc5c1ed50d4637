// The selection change behind `cryptounit-add` and `cryptounit-rm`, which differ
// only in their texts and in the value the flag is set to.
#pragma once

#include "sdk/context.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

struct SelectionTexts {
    const char* prompt;
    const char* alreadyPrefix;  // "CRYPTO UNIT NUM " comes before the number
    bool target;
};

void ChangeSelection(sdk::PluginContext& ctx, sdk::UI& ui, const SelectionTexts& texts);

}  // namespace cuxfuncs
