# Writes ${CMAKE_BINARY_DIR}/generated/cux_version.h from project(cux VERSION …),
# the one place the plug-in's version is set.
set(_cux_version_header "// Generated at configure time from the project version; do not edit.
#pragma once
namespace cux_generated {
inline constexpr int kVersionMajor = ${PROJECT_VERSION_MAJOR};
inline constexpr int kVersionMinor = ${PROJECT_VERSION_MINOR};
inline constexpr int kVersionPatch = ${PROJECT_VERSION_PATCH};
}  // namespace cux_generated
")
# Rewritten only when it changes, so a re-configure rebuilds nothing.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/cux_version.h"
     CONTENT "${_cux_version_header}" @ONLY)
