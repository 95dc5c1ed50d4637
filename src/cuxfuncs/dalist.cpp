// cryptounit-admins: the administrators of the selected crypto units.
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/domainadmins.h"
#include "cuxfuncs/steps/precheck.h"

namespace cuxfuncs {

sdk::Result<Done> DAlist(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& /*secrets*/,
                         const Args&) {
    auto units = OpenSelectedUnits(run);
    if (!units) return units.error();
    auto admins = listDomainAdmins(run, ui, *units, true);
    if (!admins) return admins.error();
    return Done::Said();
}

}  // namespace cuxfuncs
