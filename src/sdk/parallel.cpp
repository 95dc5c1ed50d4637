/*
 * Parses the environment afresh on each call, so nothing is cached.
 */
#include "sdk/parallel.h"

#include <cstdlib>
#include <string_view>

namespace sdk {

std::size_t MaxParallel() {
    constexpr std::size_t kDefault = 8;
    const char* v = std::getenv("CUX_MAX_PARALLEL");
    if (v == nullptr) return kDefault;
    const std::string_view s{v};
    // Two characters at most keep n under 100, so it cannot overflow; "064" gives 8.
    if (s.empty() || s.size() > 2) return kDefault;
    std::size_t n = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return kDefault;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n >= 1 && n <= 64 ? n : kDefault;
}

}  // namespace sdk
