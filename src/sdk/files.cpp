#include "sdk/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace sdk {

static std::string sysText(const std::string& op, const std::string& path, int err) {
    return op + " " + path + ": " + std::strerror(err);
}

std::string SizeText(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024;
    if (bytes >= kKiB * kKiB && bytes % (kKiB * kKiB) == 0) {
        return std::to_string(bytes / (kKiB * kKiB)) + " MiB";
    }
    if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

Result<std::string> ReadWholeFile(const std::string& path, std::size_t maxBytes) {
    // Without O_NONBLOCK, opening a named pipe would wait for a writer for ever;
    // a regular file reads the same either way.
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        const int err = errno;
        return Error(sysText("open", path, err),
                     err == ENOENT ? ErrorKind::NotFound : ErrorKind::Other);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Error(sysText("read", path, errno));
    // A device or a pipe can be endless (/dev/zero) or block for ever.
    if (!S_ISREG(st.st_mode)) return Error("read " + path + ": not a regular file");
    const std::string tooLarge = path + " is larger than " + SizeText(maxBytes) +
                                 ", the limit for this file; it was not read.";
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) return Error(tooLarge);
    std::string out;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error(sysText("read", path, errno));
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (static_cast<std::size_t>(n) > maxBytes - out.size()) return Error(tooLarge);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

namespace {

std::filesystem::path folderOf(const std::string& path) {
    const std::filesystem::path target(path);
    return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

// A temporary file next to `path` holding `data` with exactly `mode`, flushed to
// disk; its name is returned.
Result<std::string> writeTemporary(const std::string& path, ByteView data, mode_t mode) {
    const std::filesystem::path target(path);
    std::string tmpl =
        (folderOf(path) / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    Fd fd(::mkstemp(tmpl.data()));
    if (fd.get() < 0) return Error(sysText("open", path, errno));
    auto fail = [&](const std::string& op) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        return Error(sysText(op, path, err));
    };
    if (::fchmod(fd.get(), mode) != 0) return fail("chmod");
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return fail("write");
    if (fd.close() != 0) return fail("write");
    return tmpl;
}

// A rename is on disk only once the folder that holds the name is: without
// this, a power cut can bring back the old file, or no file at all.
Status syncFolder(const std::string& path) {
    const Fd dir(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder we may write but not read cannot be opened to sync; the rename
    // itself has succeeded.
    if (dir.get() < 0) return {};
    // Some file systems cannot sync a folder (EINVAL); they have nothing to flush.
    if (::fsync(dir.get()) != 0 && errno != EINVAL) return Error(sysText("sync", path, errno));
    return {};
}

}  // namespace

Status WriteFileAtomic(const std::string& path, ByteView data, mode_t mode) {
    auto tmp = writeTemporary(path, data, mode);
    if (!tmp) return tmp.error();
    if (::rename(tmp->c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp->c_str());
        return Error(sysText("rename", path, err));
    }
    return syncFolder(path);
}

Result<bool> PublishNewFile(const std::string& path, ByteView data, mode_t mode) {
    auto tmp = writeTemporary(path, data, mode);
    if (!tmp) return tmp.error();
    int rc = ::renameat2(AT_FDCWD, tmp->c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the no-replace rename: a hard link cannot replace
        // an existing name either.
        rc = ::link(tmp->c_str(), path.c_str());
        if (rc == 0) ::unlink(tmp->c_str());
    }
    if (rc != 0) {
        const int err = errno;
        ::unlink(tmp->c_str());
        if (err == EEXIST) return false;
        return Error(sysText("rename", path, err));
    }
    if (Status st = syncFolder(path); !st) return st.error();
    return true;
}

}  // namespace sdk
