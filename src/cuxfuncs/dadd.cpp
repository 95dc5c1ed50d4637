// cryptounit-add: selects crypto units of the listing to work with.
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/selectionchange.h"

namespace cuxfuncs {

sdk::Result<Done> Dadd(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& /*secrets*/,
                       const Args& /*args*/) {
    return ChangeSelection(
        run, ui, {"Enter a list of CRYPTO UNIT NUM to add, separated by spaces:\n", true});
}

}  // namespace cuxfuncs
