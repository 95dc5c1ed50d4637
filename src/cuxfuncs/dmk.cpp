// cryptounit-mk: the master key registers of the selected crypto units.
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/mkregisters.h"
#include "cuxfuncs/precheck.h"
#include "cuxfuncs/report.h"

namespace cuxfuncs {

static sdk::Status dmk(sdk::PluginContext& ctx, sdk::UI& ui) {
    auto units = OpenSelectedUnits(ctx);
    if (!units) return units.error();
    return displayMKData(ui, ctx, *units, /*showCurrent=*/true);
}

void Dmk(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& /*secrets*/,
         const Args& /*args*/) {
    if (sdk::Status st = dmk(ctx, ui); !st) ShowFailure(ui, st.error());
}

}  // namespace cuxfuncs
