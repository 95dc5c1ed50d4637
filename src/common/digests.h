// The digests of data in memory.
#pragma once

#include "sdk/bytes.h"

namespace common {

sdk::Bytes Sha256(sdk::ByteView data);
sdk::Bytes Sha512(sdk::ByteView data);

}  // namespace common
