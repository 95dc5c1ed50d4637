// Where the simulation's root keys are in the source tree this program was
// built from: the default of a world made by a program that is not installed.
#pragma once

#include <string>

namespace sim {

std::string SourceTreeRoots();

}  // namespace sim
