// The request texts the answer binding reads back: arbitrary texts, and the
// input as the payload of a well-formed request text, so that the records
// inside are reached.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qx40cmds/answerBinding.h"
#include "qx40cmds/qx40cprb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)qx40cmds::ExpectAnswerTo(text);
    const sdk::ByteView payload(data, size);
    (void)qx40cmds::ExpectAnswerTo(qx40cmds::NewXPNUMRequest(3, 5, payload));
    return 0;
}
