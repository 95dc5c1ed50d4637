// The crypto modules' public keys a run checks answers with. A key is built
// from its hexadecimal text (the curve set up, the point decoded and checked)
// once per run and shared by the answer checks of every unit of its module,
// also from the listing's parallel queries. The dispatch hands the run's keys
// on in the run (sdk/run.h; qx40cmds/moduleKeys.h builds them); with none,
// every answer check builds the key it needs.
#pragma once

#include <openssl/evp.h>

#include <string_view>

#include "sdk/result.h"

namespace sdk {

class ModuleKeys {
  public:
    virtual ~ModuleKeys() = default;

    // The key of `publicKeyHex` (qx40cmds::ModulePublicKey), built at the first
    // call for that text; the error that one gives for a text that is no key.
    // The key stays valid, and unchanged, as long as this object; it is only
    // ever read. Safe from several threads.
    [[nodiscard]] virtual Result<EVP_PKEY*> Key(std::string_view publicKeyHex) = 0;
};

}  // namespace sdk
