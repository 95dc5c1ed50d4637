// Containers for secrets: every buffer they free is wiped first.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <vector>

namespace sdk {

// Whole pages for secrets, so that their marks cover nothing else: kept out of
// core dumps, and locked in memory while the locked-memory limit allows (past
// it they are simply not locked). Throws std::bad_alloc like operator new.
void* AllocateSecurePages(std::size_t bytes);
// Wipes `bytes` at `p`, then unlocks and frees the pages.
void FreeSecurePages(void* p, std::size_t bytes) noexcept;

// Sets up OpenSSL's secure heap, where OpenSSL keeps the secret numbers of the
// private keys it parses and the PEM text of a key read with its secure flag:
// like the pages above, left out of core dumps, and locked in memory within the
// locked-memory limit. False when it could not be set up; OpenSSL then keeps
// them in its ordinary heap.
bool UseOpensslSecureHeap();

template <class T>
struct CleansingAllocator {
    using value_type = T;
    CleansingAllocator() = default;
    template <class U>
    CleansingAllocator(const CleansingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(AllocateSecurePages(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { FreeSecurePages(p, n * sizeof(T)); }
    friend bool operator==(const CleansingAllocator&, const CleansingAllocator&) { return true; }
};

using SecureBytes = std::vector<std::uint8_t, CleansingAllocator<std::uint8_t>>;

// A password or other typed secret. No stream operator and no conversion to
// std::string on purpose: a short std::string keeps its bytes inside the object
// (small-string optimisation), where no allocator can wipe them.
class Secret {
  public:
    Secret() = default;
    explicit Secret(SecureBytes bytes) : m_bytes(std::move(bytes)) {}
    static Secret FromView(std::string_view text) {
        return Secret(SecureBytes(text.begin(), text.end()));
    }

    std::span<const std::uint8_t> bytes() const { return m_bytes; }
    std::string_view view() const {
        return {reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size()};
    }
    std::size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    SecureBytes& mutableBytes() { return m_bytes; }

  private:
    SecureBytes m_bytes;
};

inline bool SecretsEqual(const Secret& a, const Secret& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.bytes().data(), b.bytes().data(), a.size()) == 0;
}

}  // namespace sdk
