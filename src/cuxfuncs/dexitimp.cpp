// cryptounit-exit-impr: kept only to point to the threshold command, which is
// how a crypto unit leaves imprint mode. It needs no sign-in and no workstation.
#include "cuxfuncs/handlers.h"
#include "sdk/screentext.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

sdk::Result<Done> Dexitimp(const sdk::CommandRun& /*run*/, sdk::UI& ui,
                           sdk::PasswordSource& /*secrets*/, const Args& /*args*/) {
    ui.Warn("This function is deprecated.");
    ui.Say("");
    return Done::Said("Use the '" + sdk::CommandColor("nubira cux cryptounit-thrhld-set") +
                      "' function instead to set the signature thresholds to a value greater "
                      "than zero to exit imprint mode.");
}

}  // namespace cuxfuncs
