#include "qx40cmds/moduleKeys.h"

#include <utility>

#include "qx40cmds/adminRsp.h"

namespace qx40cmds {

sdk::Result<EVP_PKEY*> ModuleKeyMap::Key(std::string_view publicKeyHex) {
    // A key is built under the lock, so that two of the listing's threads
    // asking for one module's key at once build it once. Building one takes
    // about 15 microseconds; the signature checks that use it, about 400 each,
    // run outside the lock.
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (const auto it = m_keys.find(publicKeyHex); it != m_keys.end()) return it->second.get();
    auto built = ModulePublicKey(publicKeyHex);
    if (!built) return built.error();
    EVP_PKEY* key = built->get();
    m_keys.emplace(std::string(publicKeyHex), std::move(*built));
    return key;
}

std::size_t ModuleKeyMap::Built() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_keys.size();
}

}  // namespace qx40cmds
