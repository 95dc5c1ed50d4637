// cryptounit-admins: the administrators of the selected crypto units.
#include "cuxfuncs/domainadmins.h"
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/precheck.h"
#include "cuxfuncs/report.h"

namespace cuxfuncs {

namespace {

sdk::Status daList(sdk::PluginContext& ctx, sdk::UI& ui) {
    // Unlike adding or removing administrators, listing passes no threshold gate and collects no
    // signers, so the password source stays unused.
    auto units = OpenSelectedUnits(ctx);
    if (!units) return units.error();
    // Only failure matters here; cryptounit-admin-rm keeps the list to find the chosen ADMIN NUM.
    auto admins = listDomainAdmins(ctx, ui, *units, true);
    if (!admins) return admins.error();
    return {};
}

}  // namespace

void DAlist(sdk::PluginContext& ctx, sdk::UI& ui, sdk::PasswordSource& /*secrets*/, const Args&) {
    if (sdk::Status st = daList(ctx, ui); !st) ShowFailure(ui, st.error());
}

}  // namespace cuxfuncs
