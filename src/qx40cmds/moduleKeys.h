// The module keys of one run (sdk/modulekeys.h): a map from a key's text to
// the key built from it, owned by whoever makes the run and gone with it.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "sdk/modulekeys.h"
#include "sdk/ossl.h"
#include "sdk/result.h"

namespace qx40cmds {

class ModuleKeyMap final : public sdk::ModuleKeys {
  public:
    // ModulePublicKey of the text at its first call, the same key after it. A
    // text that is no key is not kept: each call gives its error again.
    [[nodiscard]] sdk::Result<EVP_PKEY*> Key(std::string_view publicKeyHex) override;

    // How many keys were built: one for each text that made one.
    std::size_t Built() const;

  private:
    mutable std::mutex m_mutex;
    std::map<std::string, sdk::EvpPkeyPtr, std::less<>> m_keys;
};

}  // namespace qx40cmds
