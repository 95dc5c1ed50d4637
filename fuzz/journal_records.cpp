// The readers behind the journal's request records: the input as the payload
// of a request text (the import record and the request kind), as a request
// text itself, as administrators' SignerInfos and as a signer's public key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qx40cmds/journalRecords.h"
#include "qx40cmds/qx40cprb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const sdk::ByteView input(data, size);
    const std::string wrapped = qx40cmds::NewXPNUMRequest(3, 5, input);
    const std::vector<qx40cmds::KeyPartLabel> labels = {{1, "one", "00"}, {2, "two", "00"}};
    for (std::size_t n = 0; n <= labels.size(); ++n) {
        (void)qx40cmds::ImportRecord(
            wrapped, std::vector<qx40cmds::KeyPartLabel>(labels.begin(), labels.begin() + n));
    }
    (void)qx40cmds::RequestKind(wrapped);
    (void)qx40cmds::ReadRequestText(std::string(reinterpret_cast<const char*>(data), size));
    if (auto infos = qx40cmds::ReadAdminSignerInfos(input)) {
        for (const auto& info : *infos) {
            (void)qx40cmds::VerifyAdminSignature(info, input,
                                                 input.first(std::min<std::size_t>(size, 64)));
        }
    }
    (void)qx40cmds::AdminPublicKeyKind(input);
    return 0;
}
