// cryptounits: lists the crypto units of the targeted resource group, each
// crypto module's identity checked, and rewrites DOMAINS; or, with --context
// KEY, prints one value of the host's context instead.
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/listing.h"
#include "sdk/plugin.h"

namespace cuxfuncs {

sdk::Result<Done> Dlist(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& /*secrets*/,
                        const Args& args) {
    if (args.size() == 3 && args[1] == "--context") {
        sdk::GetContext(run.host, args);
        return Done::Said();
    }
    auto listed = displayDomains(run, ui);
    if (!listed) return listed.error();
    return Done::Said();
}

}  // namespace cuxfuncs
