// Whole-file reading and atomic whole-file writing.
#pragma once

#include <sys/types.h>

#include <string>

#include "sdk/bytes.h"
#include "sdk/result.h"

namespace sdk {

// Reads the whole file. The error text names the path and the system's reason.
Result<std::string> ReadWholeFile(const std::string& path);

// Writes the file whole: a temporary file in the same folder, flushed to disk,
// then renamed over the target, so an interruption never leaves a truncated
// file. The new file gets exactly `mode` (the umask does not widen or narrow it).
Status WriteFileAtomic(const std::string& path, ByteView data, mode_t mode);
inline Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
    return WriteFileAtomic(path, AsBytes(data), mode);
}

}  // namespace sdk
