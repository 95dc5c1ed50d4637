# Writes ${CMAKE_BINARY_DIR}/generated/cux_version.h from project(cux VERSION …),
# the one place the plug-in's version is set, and sets CUX_VERSION_TEXT, the
# version as every program and page of this build shows it.
#
# A build that trusts the simulator's published roots (CUX_TRUSTS_SIMULATION,
# from TrustAnchors.cmake, included before this) says so in its version,
# X.Y.Z~simulation: in --version, the metadata, the journal, the manual pages
# and the packages. "~" sorts below the release, so a real package replaces it.
set(CUX_VERSION_TEXT ${PROJECT_VERSION})
set(_cux_simulation_build false)
if(CUX_TRUSTS_SIMULATION)
  string(APPEND CUX_VERSION_TEXT "~simulation")
  set(_cux_simulation_build true)
endif()
set(_cux_version_header "// Generated at configure time from the project version; do not edit.
#pragma once
namespace cux_generated {
inline constexpr int kVersionMajor = ${PROJECT_VERSION_MAJOR};
inline constexpr int kVersionMinor = ${PROJECT_VERSION_MINOR};
inline constexpr int kVersionPatch = ${PROJECT_VERSION_PATCH};
// The version as shown: \"${CUX_VERSION_TEXT}\".
inline constexpr const char* kVersionText = \"${CUX_VERSION_TEXT}\";
// Whether a root key this build trusts is one of the simulator's, whose
// private halves are published: such a build reaches only this computer.
inline constexpr bool kSimulationBuild = ${_cux_simulation_build};
}  // namespace cux_generated
")
# Rewritten only when it changes, so a re-configure rebuilds nothing.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/cux_version.h"
     CONTENT "${_cux_version_header}" @ONLY)
