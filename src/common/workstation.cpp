#include "common/workstation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "sdk/files.h"

namespace common {

namespace {

sdk::Error folderError(const std::string& dir) {
    return sdk::Error(
        "Error accessing the subdirectory defined by the CUXTOOLFILES environment variable.\n\n"
        "Check that the subdirectory exists and is specified correctly by the environment "
        "variable.\n\nCUXTOOLFILES=" +
        dir);
}

// Whoever can write into the folder can replace DOMAINS or CRYPTOMODULES, and
// with them the module key that every answer is checked against: the folder
// must be the user's (or root's) and writable by its owner only.
sdk::Status checkOwnership(const struct stat& st, const std::string& dir) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        return sdk::Error(
            "The subdirectory defined by the CUXTOOLFILES environment variable belongs to "
            "another user.\n\nIt must belong to you (or to root), because its files decide which "
            "crypto modules are trusted.\n\nCUXTOOLFILES=" +
            dir);
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return sdk::Error(
            "The subdirectory defined by the CUXTOOLFILES environment variable can be written by "
            "other users.\n\nRemove their write permission (for example with 'chmod go-w'), "
            "because its files decide which crypto modules are trusted.\n\nCUXTOOLFILES=" +
            dir);
    }
    return {};
}

}  // namespace

sdk::Status CheckSubdir() {
    const char* dir = std::getenv("CUXTOOLFILES");
    if (!dir || !*dir) {
        return sdk::Error(
            "The CUXTOOLFILES environment variable is not defined on this workstation.\n\n"
            "Set the CUXTOOLFILES environment variable to indicate the subdirectory to hold files "
            "used by the Cuxtool plug-in.");
    }
    // The folder that is checked is the folder that is entered: one handle for
    // both, so it cannot be swapped in between.
    const sdk::Fd folder(::open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return folderError(dir);
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) return folderError(dir);
    if (sdk::Status owned = checkOwnership(st, dir); !owned) return owned;
    if (::fchdir(folder.get()) != 0) return folderError(dir);
    return {};
}

}  // namespace common
