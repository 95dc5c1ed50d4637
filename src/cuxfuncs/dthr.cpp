// cryptounit-thrhlds: both signature thresholds of the selected crypto units.
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/precheck.h"
#include "cuxfuncs/steps/thresholds.h"

namespace cuxfuncs {

sdk::Result<Done> Dthr(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& /*secrets*/,
                       const Args& /*args*/) {
    auto units = OpenSelectedUnits(run);
    if (!units) return units.error();
    if (sdk::Status st = displayThresholds(ui, run, *units); !st) return st.error();
    return Done::Said();
}

}  // namespace cuxfuncs
