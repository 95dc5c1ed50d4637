# Turns the trust-anchors JSON file named by CUX_TRUST_ANCHORS into constants
# compiled into cux: ${CMAKE_BINARY_DIR}/generated/cux_trust_anchors.h.
#
# The file holds the public root keys of the crypto-module maker, lower-case hex,
# X and Y as 66-byte big-endian coordinates:
#   {"oa1_root":{"x":"<132 hex>","y":"<132 hex>"},
#    "oa2_roots":[{"ski":"<64 hex>","x":"<132 hex>","y":"<132 hex>"},
#                 {"ski":"<64 hex>","x":"<132 hex>","y":"<132 hex>"}]}
# There is deliberately no default: which roots a build trusts must be a choice.

set(CUX_TRUST_ANCHORS "" CACHE FILEPATH
    "JSON file with the crypto-module maker's public root keys (required)")

if(CUX_TRUST_ANCHORS STREQUAL "")
  message(FATAL_ERROR
    "CUX_TRUST_ANCHORS is not set. Pass -DCUX_TRUST_ANCHORS=<file> naming the JSON file "
    "with the crypto-module maker's public root keys. To build for the local simulator, use "
    "-DCUX_TRUST_ANCHORS=${CMAKE_SOURCE_DIR}/config/simulator-trust-anchors.json "
    "(config/simulator-trust-anchors.json); such a build trusts only simulated modules.")
endif()

# A relative path is taken from the source folder.
get_filename_component(_cux_anchors_file "${CUX_TRUST_ANCHORS}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
if(NOT EXISTS "${_cux_anchors_file}" OR IS_DIRECTORY "${_cux_anchors_file}")
  message(FATAL_ERROR "CUX_TRUST_ANCHORS: the file ${_cux_anchors_file} does not exist.")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_cux_anchors_file}")
file(READ "${_cux_anchors_file}" _cux_anchors_json)

function(_cux_anchors_fail what)
  message(FATAL_ERROR "CUX_TRUST_ANCHORS: ${_cux_anchors_file} is not a valid trust-anchors file: ${what}\n"
    "Expected {\"oa1_root\":{\"x\":\"<132 hex>\",\"y\":\"<132 hex>\"},\"oa2_roots\":["
    "{\"ski\":\"<64 hex>\",\"x\":\"<132 hex>\",\"y\":\"<132 hex>\"},"
    "{\"ski\":\"<64 hex>\",\"x\":\"<132 hex>\",\"y\":\"<132 hex>\"}]} in lower-case hexadecimal.")
endfunction()

# Checks that the JSON value at the given path is an object with exactly the named members.
function(_cux_anchors_object where)
  string(JSON type ERROR_VARIABLE err TYPE "${_cux_anchors_json}" ${ARGN})
  if(err OR NOT type STREQUAL "OBJECT")
    _cux_anchors_fail("${where} must be an object.")
  endif()
endfunction()

function(_cux_anchors_members where expected)
  string(JSON count ERROR_VARIABLE err LENGTH "${_cux_anchors_json}" ${ARGN})
  if(err OR NOT count EQUAL expected)
    _cux_anchors_fail("${where} must have exactly ${expected} members.")
  endif()
endfunction()

# Reads a hex string member, checks its length and case, and sets <outvar> to a C
# initializer list of its bytes.
function(_cux_anchors_hex outvar where digits)
  string(JSON type ERROR_VARIABLE err TYPE "${_cux_anchors_json}" ${ARGN})
  if(err OR NOT type STREQUAL "STRING")
    _cux_anchors_fail("${where} is missing or not a string.")
  endif()
  string(JSON value GET "${_cux_anchors_json}" ${ARGN})
  string(LENGTH "${value}" len)
  if(NOT len EQUAL digits OR NOT value MATCHES "^[0-9a-f]+$")
    _cux_anchors_fail("${where} must be ${digits} lower-case hexadecimal digits.")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${value}")
  string(STRIP "${bytes}" bytes)
  set(${outvar} "${bytes}" PARENT_SCOPE)
endfunction()

string(JSON _cux_type ERROR_VARIABLE _cux_err TYPE "${_cux_anchors_json}")
if(_cux_err)
  _cux_anchors_fail("it is not JSON (${_cux_err}).")
endif()
_cux_anchors_object("the top level")
_cux_anchors_members("the top level" 2)
_cux_anchors_object("oa1_root" oa1_root)
_cux_anchors_members("oa1_root" 2 oa1_root)
_cux_anchors_hex(_cux_oa1_x "oa1_root.x" 132 oa1_root x)
_cux_anchors_hex(_cux_oa1_y "oa1_root.y" 132 oa1_root y)
string(JSON _cux_type ERROR_VARIABLE _cux_err TYPE "${_cux_anchors_json}" oa2_roots)
if(_cux_err OR NOT _cux_type STREQUAL "ARRAY")
  _cux_anchors_fail("oa2_roots is missing or not an array.")
endif()
_cux_anchors_members("oa2_roots" 2 oa2_roots)
foreach(_i 0 1)
  _cux_anchors_object("oa2_roots[${_i}]" oa2_roots ${_i})
  _cux_anchors_members("oa2_roots[${_i}]" 3 oa2_roots ${_i})
  _cux_anchors_hex(_cux_oa2_ski${_i} "oa2_roots[${_i}].ski" 64 oa2_roots ${_i} ski)
  _cux_anchors_hex(_cux_oa2_x${_i} "oa2_roots[${_i}].x" 132 oa2_roots ${_i} x)
  _cux_anchors_hex(_cux_oa2_y${_i} "oa2_roots[${_i}].y" 132 oa2_roots ${_i} y)
endforeach()

set(_cux_anchors_header "// Generated at configure time from ${_cux_anchors_file}; do not edit.
#pragma once
#include <cstdint>
namespace cux_generated {
inline constexpr std::uint8_t kOA1RootX[66] = {${_cux_oa1_x}};
inline constexpr std::uint8_t kOA1RootY[66] = {${_cux_oa1_y}};
inline constexpr std::uint8_t kOA2Root1SKI[32] = {${_cux_oa2_ski0}};
inline constexpr std::uint8_t kOA2Root1X[66] = {${_cux_oa2_x0}};
inline constexpr std::uint8_t kOA2Root1Y[66] = {${_cux_oa2_y0}};
inline constexpr std::uint8_t kOA2Root2SKI[32] = {${_cux_oa2_ski1}};
inline constexpr std::uint8_t kOA2Root2X[66] = {${_cux_oa2_x1}};
inline constexpr std::uint8_t kOA2Root2Y[66] = {${_cux_oa2_y1}};
}  // namespace cux_generated
")
# Rewritten only when it changes, so a re-configure does not rebuild the verifiers.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/cux_trust_anchors.h"
     CONTENT "${_cux_anchors_header}" @ONLY)

# Whether any root the build trusts is one of the simulator's, whose private
# halves are published: such a build must say so wherever it is shipped (the
# package's version and description, the manual page).
set(CUX_TRUSTS_SIMULATION OFF)
file(READ "${CMAKE_SOURCE_DIR}/config/simulator-trust-anchors.json" _cux_sim_json)
string(JSON _cux_sim_x GET "${_cux_sim_json}" oa1_root x)
set(_cux_sim_xs "${_cux_sim_x}")
foreach(_i 0 1)
  string(JSON _cux_sim_x GET "${_cux_sim_json}" oa2_roots ${_i} x)
  list(APPEND _cux_sim_xs "${_cux_sim_x}")
endforeach()
foreach(_cux_x IN ITEMS _cux_oa1_x _cux_oa2_x0 _cux_oa2_x1)
  string(REGEX REPLACE "0x|,| " "" _cux_x_hex "${${_cux_x}}")
  if(_cux_x_hex IN_LIST _cux_sim_xs)
    set(CUX_TRUSTS_SIMULATION ON)
  endif()
endforeach()
