#include "cuxfuncs/dselect.h"
#include "cuxfuncs/handlers.h"

namespace cuxfuncs {

void Dadd(sdk::PluginContext& ctx, const Args& /*args*/) {
    sdk::TerminalUI ui;
    ChangeSelection(ctx, ui,
                    {"Enter a list of CRYPTO UNIT NUM to add, separated by spaces:\n",
                     "CRYPTO UNIT NUM ", true});
}

}  // namespace cuxfuncs
