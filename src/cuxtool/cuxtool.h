// The plug-in object: the command table the host shows and routes by, and the
// dispatch of a command to its handler.
#pragma once

#include <string>
#include <vector>

#include "sdk/plugin.h"

namespace cuxtool {

class CuxtoolPlugin : public sdk::Plugin {
  public:
    sdk::PluginMetadata GetMetadata() override;
    std::string VersionText() override;
    void Run(sdk::PluginContext& context, const std::vector<std::string>& args) override;
};

}  // namespace cuxtool
