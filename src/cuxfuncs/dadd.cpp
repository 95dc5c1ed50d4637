// cryptounit-add: selects crypto units of the listing to work with.
#include "cuxfuncs/dselect.h"
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/report.h"

namespace cuxfuncs {

void Dadd(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& /*secrets*/,
          const Args& /*args*/) {
    if (sdk::Status st = ChangeSelection(
            run, ui, {"Enter a list of CRYPTO UNIT NUM to add, separated by spaces:\n", true});
        !st) {
        ShowFailure(ui, st.error());
    }
}

}  // namespace cuxfuncs
