// cryptounit-rm: takes crypto units out of the set to work with.
#include "cuxfuncs/dselect.h"
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/report.h"

namespace cuxfuncs {

void Dremove(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& /*secrets*/,
             const Args& /*args*/) {
    if (sdk::Status st = ChangeSelection(
            run, ui, {"Enter a list of CRYPTO UNIT NUM to remove, separated by spaces:\n", false});
        !st) {
        ShowFailure(ui, st.error());
    }
}

}  // namespace cuxfuncs
