// cryptounit-mk: the master key registers of the selected crypto units.
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/mkregisters.h"
#include "cuxfuncs/precheck.h"
#include "cuxfuncs/report.h"

namespace cuxfuncs {

static sdk::Status dmk(const sdk::CommandRun& run, sdk::UI& ui) {
    auto units = OpenSelectedUnits(run);
    if (!units) return units.error();
    return displayMKData(ui, run, *units, /*showCurrent=*/true);
}

void Dmk(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& /*secrets*/,
         const Args& /*args*/) {
    if (sdk::Status st = dmk(run, ui); !st) ShowFailure(ui, st.error());
}

}  // namespace cuxfuncs
