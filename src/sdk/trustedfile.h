// A file that the user names in an environment variable and that cux then
// runs or loads: whoever can change it, or swap it for another, acts as the
// user (a password program chooses the passwords it answers). So the file is
// opened once, the open file is checked, and that same open file is what runs
// or is loaded; a name that leads elsewhere a moment later changes nothing.
#pragma once

#include <sys/types.h>

#include <string>

#include "sdk/files.h"
#include "sdk/result.h"

namespace sdk {

// What the file is to the user, for the texts: "CUX_ASKPASS must name the
// password program by its absolute path", "The password program P that
// CUX_ASKPASS names is not executable."
struct TrustedFileRole {
    std::string variable;  // "CUX_ASKPASS"
    std::string what;      // "password program"
    bool executable;       // whether it must be executable (a program, not a library)
};

struct TrustedFile {
    // Opened with O_PATH and close-on-exec: it reads nothing and keeps no
    // other process from running, but it is the checked file for as long as
    // it is open. A library is loaded through "/proc/self/fd/N" of it.
    Fd fd;
    std::string path;  // where the name led, all symbolic links resolved
    uid_t owner = 0;
};

// `given` must be an absolute path. Its symbolic links are resolved once; then
// the resolved path is walked from the root one name at a time, each looked
// up in the folder opened just before and none followed as a link, so every
// name is read from a folder that was checked first. Accepted is a regular
// file (executable by this user when role.executable) that belongs to this
// user or root and that neither its group nor others can write, every folder
// on its way belonging to this user or root and writable by its owner only.
// A sticky folder that others can write (as /tmp) is accepted only for a file
// of this user's own, which no one else can then rename or remove. Otherwise
// an error that says which condition fails.
[[nodiscard]] Result<TrustedFile> OpenTrustedFile(const std::string& given,
                                                  const TrustedFileRole& role);

}  // namespace sdk
