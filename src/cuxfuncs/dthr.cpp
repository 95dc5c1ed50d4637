// cryptounit-thrhlds: both signature thresholds of the selected crypto units.
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/precheck.h"
#include "cuxfuncs/report.h"
#include "cuxfuncs/thresholds.h"

namespace cuxfuncs {

static sdk::Status dthr(const sdk::CommandRun& run, sdk::UI& ui) {
    auto units = OpenSelectedUnits(run);
    if (!units) return units.error();
    return displayThresholds(ui, run, *units);
}

void Dthr(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& /*secrets*/,
          const Args& /*args*/) {
    if (sdk::Status st = dthr(run, ui); !st) ShowFailure(ui, st.error());
}

}  // namespace cuxfuncs
