// Command names to handlers: the one list of what this build can run.
#pragma once

#include <string_view>
#include <vector>

#include "cuxfuncs/handlers.h"

namespace cuxtool {

using Handler = void (*)(sdk::PluginContext&, const cuxfuncs::Args&);

struct Dispatch {
    std::string_view name;
    Handler handler;
};

const std::vector<Dispatch>& DispatchTable();

}  // namespace cuxtool
