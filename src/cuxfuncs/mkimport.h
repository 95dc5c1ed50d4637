// One master key part on its way into one crypto unit: opened from its file
// with its password, encrypted under the unit's importer key and wrapped in its
// own signed request. The part is in clear on the workstation only while it is
// being encrypted, and the parts are never combined here: the unit does that.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "qx40cmds/adminRecords.h"
#include "qx40cmds/importWK.h"
#include "sdk/bytes.h"
#include "sdk/result.h"
#include "sdk/secure.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

// A key part file chosen by its KEYNUM in the listing of the load.
struct KeyPartFile {
    std::size_t keynum = 0;
    std::string fileName;
};

// keyNumPWMap: the password of each key part file by KEYNUM, for one run of the
// load, so that each is asked once however many units are loaded. An empty
// entry counts as absent.
using KeyNumPasswords = std::map<std::size_t, sdk::Secret>;

// The encoded AdminReq that carries `part` to the unit of `latest`: an import
// block with the identifiers and next counter of `latest`, its RecipientInfo
// holding the part encrypted under `importer` (RSA, PKCS #1 v1.5, fresh
// padding), signed by `skfiles`. The part's password is taken from
// `keyNumPWMap` or asked and kept there.
[[nodiscard]] sdk::Result<sdk::Bytes> KeyPartAdminReq(sdk::UI& ui, const KeyPartFile& part,
                                                      const qx40cmds::ImporterKey& importer,
                                                      const qx40cmds::AdminRspBlk& latest,
                                                      const std::vector<std::string>& skfiles,
                                                      KeyNumPasswords& keyNumPWMap);

}  // namespace cuxfuncs
