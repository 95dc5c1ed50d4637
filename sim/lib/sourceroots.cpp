#include "lib/sourceroots.h"

namespace sim {

// The one file compiled with a path of the source tree (sim/CMakeLists.txt),
// so that the compiler cache serves every other file to a clone elsewhere.
std::string SourceTreeRoots() {
    return CUX_SIM_DEFAULT_ROOTS;
}

}  // namespace sim
