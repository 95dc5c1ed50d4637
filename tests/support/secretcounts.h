// What a test program sees of the secrets its product code handles, counted by
// wrappers that the linker puts around three functions (--wrap; a folder
// declared with SECRET_COUNTS in tests/CMakeLists.txt is linked so): the PBKDF2
// derivations (opening a key file costs one), and the pages for secrets
// (sdk::AllocateSecurePages, every SecureBytes and Secret) handed out and not
// given back yet. The product is not changed for them: its calls go to the
// wrappers, which count and call the real functions.
#pragma once

#include <cstdint>

namespace testing_support {

// PKCS5_PBKDF2_HMAC calls so far, from any thread.
std::uint64_t KeyDerivations();
// Secure allocations made and not yet freed, from any thread.
std::int64_t SecureBuffersHeld();

}  // namespace testing_support
