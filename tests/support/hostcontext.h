// The cux context over the host configuration a test has set up, as the
// program builds it, except that a configuration file that cannot be read or
// created fails the test instead of ending the test program.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "sdk/configuration.h"

namespace testing_support {

inline std::unique_ptr<sdk::PluginContext> CuxContext() {
    return sdk::InitPluginContext(
        "cux", [](const sdk::Error& e) { ADD_FAILURE() << "configuration error: " << e.text(); });
}

}  // namespace testing_support
