// HTP response texts as the service returns them, through the status record
// and the CPRB down to the payload; also request texts as the emulated service
// reads them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qx40cmds/qx40cprb.h"
#include "support/answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto parsed = qx40cmds::ParseResponse(text)) {
        volatile std::size_t sink = parsed->Info.ErrorText.size() + parsed->CPRB.size();
        (void)sink;
    }
    if (auto payload = qx40cmds::GetRspPayload(text)) {
        volatile std::size_t sink = payload->size();
        (void)sink;
    }
    if (auto req = testing_support::ParseXPNUMRequest(text)) {
        volatile std::size_t sink = req->Payload.size();
        (void)sink;
    }
    return 0;
}
