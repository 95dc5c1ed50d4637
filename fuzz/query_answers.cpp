// The query answer readers over arbitrary response texts and outputs.
#include <cstdint>
#include <string>

#include "qx40cmds/adminRsp.h"
#include "qx40cmds/queryDomainAdmins.h"
#include "qx40cmds/queryDomainAttributes.h"
#include "qx40cmds/queryDomainControlPoints.h"
#include "qx40cmds/queryDomainInfo.h"

// The results are discarded: a reader may accept or refuse the input, and only a crash or a
// sanitizer report counts as a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const sdk::ByteView bytes(data, size);
    (void)qx40cmds::ReadDomainAttributes(bytes);
    (void)qx40cmds::ControlPointIsSet(bytes, static_cast<std::uint32_t>(size * 3));
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)qx40cmds::QueryDomainInfoRsp(text);
    qx40cmds::AdminRspBlk block;
    // Copies the input into the block. The last reader takes the block by move, so that call has
    // to stay last.
    block.CmdOutput.assign(bytes.begin(), bytes.end());
    (void)qx40cmds::QueryDomainAdminsListRsp(block);
    (void)qx40cmds::QueryDomainAdminRsp(std::move(block));
    return 0;
}
