#include "sdk/secure.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define CUX_SECURE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define CUX_SECURE_ASAN 1
#endif
#endif

namespace sdk {
namespace {

std::size_t pageSize() {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

// At least one page, so that even an empty request has pages of its own.
std::size_t wholePages(std::size_t bytes) {
    const std::size_t page = pageSize();
    if (bytes > SIZE_MAX - page) throw std::bad_alloc();
    return bytes == 0 ? page : (bytes + page - 1) / page * page;
}

// OpenSSL puts more than keys there: every thread's random generators, every
// TLS context's ticket keys and every handshake's ephemeral key. A listing
// with 64 queries side by side needs between 32 and 64 KiB of it, a signing
// key about 1 KiB more and its PEM text a few KiB while it is read. A full
// heap fails the allocation (and with it the connection) instead of falling
// back, hence an order of magnitude to spare. Pages are locked as they are
// first touched, so what is never used costs no memory.
constexpr std::size_t kOpensslSecureHeap = 1024 * 1024;
constexpr std::size_t kOpensslSecureMinimum = 16;

}  // namespace

bool UseOpensslSecureHeap() {
    if (CRYPTO_secure_malloc_initialized() == 1) return true;
    // 2 means set up but not locked (a low locked-memory limit): still used.
    return CRYPTO_secure_malloc_init(kOpensslSecureHeap, kOpensslSecureMinimum) != 0;
}

void* AllocateSecurePages(std::size_t bytes) {
    const std::size_t total = wholePages(bytes);
    void* p = std::aligned_alloc(pageSize(), total);
    if (!p) throw std::bad_alloc();
    // Both are protections on top of the wipe: a kernel that refuses them (or
    // a locked-memory limit already reached) leaves the buffer usable as it is.
    (void)::madvise(p, total, MADV_DONTDUMP);
    (void)::mlock(p, total);
#ifdef CUX_SECURE_ASAN
    // The rest of the last page is not the caller's: keep overruns into it visible.
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(p) + bytes, total - bytes);
#endif
    return p;
}

void FreeSecurePages(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    const std::size_t page = pageSize();
    const std::size_t total = bytes == 0 ? page : (bytes + page - 1) / page * page;
#ifdef CUX_SECURE_ASAN
    ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(p) + bytes, total - bytes);
#endif
    OPENSSL_cleanse(p, bytes);
    (void)::munlock(p, total);
    // The pages go back to the general heap, where they are ordinary memory again.
    (void)::madvise(p, total, MADV_DODUMP);
    std::free(p);
}

}  // namespace sdk
