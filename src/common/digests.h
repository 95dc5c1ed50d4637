// The digests of data in memory.
#pragma once

#include "sdk/bytes.h"

namespace common {

// OpenSSL fails these only when it cannot allocate its context (or has no
// SHA-2 at all). That ends in std::bad_alloc, as any other allocation that
// fails does, rather than in a digest of zeros that a caller would take for
// the real one.
sdk::Bytes Sha256(sdk::ByteView data);
sdk::Bytes Sha512(sdk::ByteView data);

}  // namespace common
