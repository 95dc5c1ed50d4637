// The selection change behind `cryptounit-add` and `cryptounit-rm`, which differ
// only in their texts and in the value the flag is set to.
#pragma once

#include "cuxfuncs/steps/done.h"
#include "sdk/result.h"
#include "sdk/run.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

struct SelectionTexts {
    const char* prompt;
    bool target;  // the Selected value the command sets
};

// The listing, the question, then DOMAINS with the numbers given set to
// `texts.target`; done, the command ends with "OK" and the units listed again.
[[nodiscard]] sdk::Result<Done> ChangeSelection(const sdk::CommandRun& run, sdk::UI& ui,
                                                const SelectionTexts& texts);

}  // namespace cuxfuncs
