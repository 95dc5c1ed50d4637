#include "cuxfuncs/dselect.h"
#include "cuxfuncs/handlers.h"

namespace cuxfuncs {

void Dremove(sdk::PluginContext& ctx, const Args& /*args*/) {
    sdk::TerminalUI ui;
    ChangeSelection(ctx, ui,
                    {"Enter a list of CRYPTO UNIT NUM to remove, separated by spaces:\n",
                     "CRYPTO UNIT NUM ", false});
}

}  // namespace cuxfuncs
