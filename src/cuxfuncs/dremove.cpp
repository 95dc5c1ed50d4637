// cryptounit-rm: takes crypto units out of the set to work with.
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/selectionchange.h"

namespace cuxfuncs {

sdk::Result<Done> Dremove(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& /*secrets*/,
                          const Args& /*args*/) {
    return ChangeSelection(
        run, ui, {"Enter a list of CRYPTO UNIT NUM to remove, separated by spaces:\n", false});
}

}  // namespace cuxfuncs
