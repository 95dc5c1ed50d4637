#include "common/workstation.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace common {

sdk::Status CheckSubdir() {
    const char* dir = std::getenv("CUXTOOLFILES");
    if (!dir || !*dir) {
        return sdk::Error(
            "The CUXTOOLFILES environment variable is not defined on this workstation.\n\n"
            "Set the CUXTOOLFILES environment variable to indicate the subdirectory to hold files "
            "used by the Cuxtool plug-in.");
    }
    if (::chdir(dir) != 0) {
        return sdk::Error(
            "Error accessing the subdirectory defined by the CUXTOOLFILES environment variable.\n\n"
            "Check that the subdirectory exists and is specified correctly by the environment "
            "variable.\n\nCUXTOOLFILES=" +
            std::string(dir));
    }
    return {};
}

}  // namespace common
