// The service's JSON answers: the body decoder and the three answer readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/httpRequests.h"
#include "sdk/rest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    auto answer = sdk::DecodeJSONAnswer(body);
    if (!answer) return 0;
    static_cast<void>(common::ReadCryptoInstancesResponse(*answer));
    static_cast<void>(common::ReadDomainsResponse(*answer));
    static_cast<void>(common::ReadHTPResponse(*answer));
    return 0;
}
