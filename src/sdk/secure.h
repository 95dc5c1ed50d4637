// Containers for secrets: every buffer they free is wiped first.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace sdk {

template <class T>
struct CleansingAllocator {
    using value_type = T;
    CleansingAllocator() = default;
    template <class U>
    CleansingAllocator(const CleansingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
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
