// cryptounit-thrhlds: both signature thresholds of the selected crypto units.
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/precheck.h"
#include "cuxfuncs/report.h"
#include "cuxfuncs/thresholds.h"

namespace cuxfuncs {

static sdk::Status dthr(sdk::PluginContext& ctx, sdk::UI& ui) {
    auto units = OpenSelectedUnits(ctx);
    if (!units) return units.error();
    return displayThresholds(ui, ctx, *units);
}

void Dthr(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& /*secrets*/,
          const Args& /*args*/) {
    if (sdk::Status st = dthr(ctx, ui); !st) ShowFailure(ui, st.error());
}

}  // namespace cuxfuncs
