// cryptounit-admins: the administrators of the selected crypto units.
#include "cuxfuncs/domainadmins.h"
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/precheck.h"
#include "cuxfuncs/report.h"

namespace cuxfuncs {

namespace {

sdk::Status daList(const sdk::CommandRun& run, sdk::UI& ui) {
    auto units = OpenSelectedUnits(run);
    if (!units) return units.error();
    auto admins = listDomainAdmins(run, ui, *units, true);
    if (!admins) return admins.error();
    return {};
}

}  // namespace

void DAlist(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& /*secrets*/,
            const Args&) {
    if (sdk::Status st = daList(run, ui); !st) ShowFailure(ui, st.error());
}

}  // namespace cuxfuncs
