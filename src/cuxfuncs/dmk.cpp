// cryptounit-mk: the master key registers of the selected crypto units.
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/mkregisters.h"
#include "cuxfuncs/steps/precheck.h"

namespace cuxfuncs {

sdk::Result<Done> Dmk(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& /*secrets*/,
                      const Args& /*args*/) {
    auto units = OpenSelectedUnits(run);
    if (!units) return units.error();
    if (sdk::Status st = displayMKData(ui, run, *units, /*showCurrent=*/true); !st) {
        return st.error();
    }
    return Done::Said();
}

}  // namespace cuxfuncs
