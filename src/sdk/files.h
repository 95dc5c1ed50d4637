// Whole-file reading and atomic whole-file writing.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <utility>

#include "sdk/bytes.h"
#include "sdk/result.h"

namespace sdk {

// Closes the descriptor on every way out.
class Fd {
  public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (m_fd >= 0) ::close(m_fd);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }
    // Closes now, for the callers that must see the result of close.
    int close() {
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

  private:
    int m_fd;
};

// What ReadWholeFile reads at most unless told otherwise: far beyond any
// workstation file but the crypto-unit records, which name limits of their own.
inline constexpr std::size_t kMaxReadBytes = 16 * 1024 * 1024;

// Reads the whole file. The error text names the path and the system's reason;
// a file that does not exist is ErrorKind::NotFound. Only a regular file of at
// most `maxBytes` is read: a device, a pipe or a folder is refused without
// reading, and a larger file fails with "PATH is larger than N MiB, the limit
// for this file; it was not read."
Result<std::string> ReadWholeFile(const std::string& path, std::size_t maxBytes = kMaxReadBytes);

// "16 MiB", "4 KiB" or "100 bytes": a size limit as the error texts give it.
std::string SizeText(std::size_t bytes);

// Writes the file whole: a temporary file in the same folder, flushed to disk,
// then renamed over the target, and the folder flushed too, so an interruption
// never leaves a truncated file. The new file gets exactly `mode` (the umask
// does not widen or narrow it).
Status WriteFileAtomic(const std::string& path, ByteView data, mode_t mode);
inline Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
    return WriteFileAtomic(path, AsBytes(data), mode);
}

// Like WriteFileAtomic, for a file that must be new: it never replaces a file
// of that name, even one that appeared a moment before. False when such a file
// exists (nothing was written then).
[[nodiscard]] Result<bool> PublishNewFile(const std::string& path, ByteView data, mode_t mode);
inline Result<bool> PublishNewFile(const std::string& path, std::string_view data, mode_t mode) {
    return PublishNewFile(path, AsBytes(data), mode);
}

}  // namespace sdk
