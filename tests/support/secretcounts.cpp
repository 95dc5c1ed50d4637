/*
 * Counts key derivations and secure buffers on their way to the real functions. Linked with
 * --wrap, calls to the wrapped names arrive at the wrappers here, which adjust an atomic counter
 * and pass arguments and results through unchanged. The test reads the counters at the end.
 */
#include "support/secretcounts.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstddef>

namespace {

std::atomic<std::uint64_t> derivations{0};
std::atomic<std::int64_t> held{0};

}  // namespace

// The names the linker gives the wrapped functions and their originals: the
// C symbol of PBKDF2, and the mangled ones of sdk::AllocateSecurePages(std::size_t)
// and sdk::FreeSecurePages(void*, std::size_t).
extern "C" {
int __real_PKCS5_PBKDF2_HMAC(const char* pass, int passlen, const unsigned char* salt, int saltlen,
                             int iter, const EVP_MD* digest, int keylen, unsigned char* out);
void* __real__ZN3sdk19AllocateSecurePagesEm(std::size_t bytes);
void __real__ZN3sdk15FreeSecurePagesEPvm(void* p, std::size_t bytes) noexcept;

int __wrap_PKCS5_PBKDF2_HMAC(const char* pass, int passlen, const unsigned char* salt, int saltlen,
                             int iter, const EVP_MD* digest, int keylen, unsigned char* out) {
    // Counted before the call, so a derivation that fails counts too.
    derivations.fetch_add(1);
    return __real_PKCS5_PBKDF2_HMAC(pass, passlen, salt, saltlen, iter, digest, keylen, out);
}
void* __wrap__ZN3sdk19AllocateSecurePagesEm(std::size_t bytes) {
    void* p = __real__ZN3sdk19AllocateSecurePagesEm(bytes);
    // Counted after the real call, so one left by an exception would add nothing.
    held.fetch_add(1);
    return p;
}
void __wrap__ZN3sdk15FreeSecurePagesEPvm(void* p, std::size_t bytes) noexcept {
    // Freeing null gives nothing back and must not lower the count.
    if (p) held.fetch_sub(1);
    __real__ZN3sdk15FreeSecurePagesEPvm(p, bytes);
}
}

namespace testing_support {

std::uint64_t KeyDerivations() {
    return derivations.load();
}

std::int64_t SecureBuffersHeld() {
    return held.load();
}

}  // namespace testing_support
