// The pages behind secret containers: kept out of core dumps and, within the
// locked-memory limit, locked in memory.
#include "sdk/secure.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The VmFlags line of the mapping that holds `address`, as " dd lo ..." (each
// flag with a blank before it), or "" when no mapping holds it.
std::string vmFlagsOf(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t lo = 0, hi = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> lo >> dash >> hi && dash == '-' &&
            line.find(':') > line.find(' ')) {
            inside = lo <= at && at < hi;
            continue;
        }
        if (inside && line.starts_with("VmFlags:")) return line.substr(8) + " ";
    }
    return "";
}

// AddressSanitizer takes mlock over and does nothing, so a sanitised build
// cannot show the lock.
bool locksAllowed() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#endif
    rlimit lim{};
    return ::getrlimit(RLIMIT_MEMLOCK, &lim) == 0 &&
           (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= 1024 * 1024);
}

}  // namespace

TEST(SecurePages, SecretsAreLeftOutOfCoreDumpsAndLocked) {
    const struct {
        const char* why;
        std::size_t size;
    } cases[] = {{"a short password", 9}, {"a key part", 32}, {"a key file over a page", 9000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        sdk::SecureBytes secret(c.size, 0x5a);
        for (const std::size_t at : {std::size_t{0}, c.size - 1}) {
            const std::string flags = vmFlagsOf(secret.data() + at);
            ASSERT_FALSE(flags.empty()) << "no mapping holds the buffer";
            EXPECT_NE(flags.find(" dd "), std::string::npos) << flags;
            if (locksAllowed()) {
                EXPECT_NE(flags.find(" lo "), std::string::npos) << flags;
            }
        }
    }
}

TEST(SecurePages, GrowingKeepsEveryBufferMarked) {
    sdk::Secret password;
    for (int i = 0; i < 5000; ++i) password.mutableBytes().push_back(static_cast<std::uint8_t>(i));
    EXPECT_NE(vmFlagsOf(password.bytes().data()).find(" dd "), std::string::npos);
    EXPECT_EQ(password.bytes()[4999], static_cast<std::uint8_t>(4999 & 0xff));
}

// The marks are for secrets only: freed secure pages go back to the heap as
// ordinary memory, and an ordinary allocation never carries them.
TEST(SecurePages, FreedPagesAndOrdinaryMemoryAreNotMarked) {
    const std::uint8_t* freed = nullptr;
    {
        const sdk::SecureBytes secret(64, 1);
        freed = secret.data();
        ASSERT_NE(vmFlagsOf(freed).find(" dd "), std::string::npos);
    }
    // The heap keeps the freed pages mapped; only their marks go.
    const std::string afterFree = vmFlagsOf(freed);
    if (!afterFree.empty()) {
        EXPECT_EQ(afterFree.find(" dd "), std::string::npos) << afterFree;
    }

    const std::string plain(100, 'x');
    const std::string flags = vmFlagsOf(plain.data());
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.find(" dd "), std::string::npos) << flags;
}
