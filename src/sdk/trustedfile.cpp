#include "sdk/trustedfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace sdk {

namespace {

struct FreeMalloced {
    void operator()(char* p) const noexcept { std::free(p); }
};

std::string named(const TrustedFileRole& role, const std::string& given) {
    return "The " + role.what + " " + given + " that " + role.variable + " names";
}

// The name the user gave, and where it leads when that is somewhere else.
std::string named(const TrustedFileRole& role, const std::string& given,
                  const std::string& resolved) {
    if (resolved == given) return named(role, given);
    return named(role, given) + " (" + resolved + ")";
}

bool othersMayWrite(const struct stat& st) {
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool ownerTrusted(const struct stat& st) {
    return st.st_uid == ::geteuid() || st.st_uid == 0;
}

struct Folder {
    std::string path;
    struct stat st {};
};

// The pieces of an absolute, resolved path: "/a/b/c" gives a, b and c.
std::vector<std::string> piecesOf(const std::string& path) {
    std::vector<std::string> out;
    std::size_t from = 1;
    while (from <= path.size()) {
        std::size_t end = path.find('/', from);
        if (end == std::string::npos) end = path.size();
        if (end > from) out.push_back(path.substr(from, end - from));
        from = end + 1;
    }
    return out;
}

}  // namespace

Result<TrustedFile> OpenTrustedFile(const std::string& given, const TrustedFileRole& role) {
    if (given.empty() || given.front() != '/') {
        return Error(role.variable + " must name the " + role.what +
                     " by its absolute path, which \"" + given + "\" is not.");
    }
    const std::unique_ptr<char, FreeMalloced> real{::realpath(given.c_str(), nullptr)};
    if (!real) {
        return Error(named(role, given) + " cannot be used: " + std::strerror(errno) + ".");
    }
    const std::string path(real.get());
    const std::string name = named(role, given, path);
    const auto failure = [&name](int err) {
        return Error(name + " cannot be used: " + std::strerror(err) + ".");
    };
    // From the root down, never through a link: a folder that was swapped for a
    // link after the path was resolved fails here instead of leading elsewhere.
    const std::vector<std::string> pieces = piecesOf(path);
    if (pieces.empty()) return Error(name + " is not a regular file.");
    std::vector<Folder> folders;
    Fd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return failure(errno);
    Folder root{"/", {}};
    if (::fstat(folder.get(), &root.st) != 0) return failure(errno);
    folders.push_back(root);
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        Fd next(::openat(folder.get(), pieces[i].c_str(),
                         O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return failure(errno);
        Folder f{(folders.size() == 1 ? "" : folders.back().path) + "/" + pieces[i], {}};
        if (::fstat(next.get(), &f.st) != 0) return failure(errno);
        folders.push_back(std::move(f));
        folder = std::move(next);
    }
    const std::string& last = pieces.back();
    // Above the standard descriptors, so that making a child's standard input,
    // output and error can never close it.
    Fd opened(::openat(folder.get(), last.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (opened.get() < 0) return failure(errno);
    Fd file(opened.get() > STDERR_FILENO
                ? std::move(opened)
                : Fd(::fcntl(opened.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1)));
    if (file.get() < 0) return failure(errno);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return failure(errno);

    if (!S_ISREG(st.st_mode)) return Error(name + " is not a regular file.");
    // Whoever can change the file chooses what it does as this user.
    if (!ownerTrusted(st)) {
        return Error(name + " belongs to another user.  It must belong to you (or to root).");
    }
    if (othersMayWrite(st)) {
        return Error(name +
                     " can be changed by other users.  Remove their write permission (for "
                     "example with 'chmod go-w').");
    }
    if (role.executable &&
        ::faccessat(folder.get(), last.c_str(), X_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
        return Error(name + " is not executable.");
    }
    // Whoever can write a folder on the way can put another file in this one's
    // place, or another folder in place of the next one.
    const bool ours = st.st_uid == ::geteuid();
    for (const Folder& f : folders) {
        if (!ownerTrusted(f.st)) {
            return Error(name + " is in the folder " + f.path +
                         ", which belongs to another user.  Every folder on its path must belong "
                         "to you (or to root).");
        }
        if (!othersMayWrite(f.st)) continue;
        // In a sticky folder only an entry's owner (and the folder's, and
        // root) may rename or remove it.
        if ((f.st.st_mode & S_ISVTX) != 0 && ours) continue;
        if ((f.st.st_mode & S_ISVTX) != 0) {
            return Error(name + " is in the folder " + f.path +
                         ", which other users can write.  In such a folder only a file of your "
                         "own is accepted.");
        }
        return Error(name + " is in the folder " + f.path +
                     ", which other users can change.  Every folder on its path must be writable "
                     "by its owner only (for example with 'chmod go-w').");
    }
    return TrustedFile{std::move(file), path, st.st_uid};
}

}  // namespace sdk
