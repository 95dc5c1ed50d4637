#include "qx40cmds/queryExchange.h"

#include "common/httpRequests.h"

namespace qx40cmds {

UnitIndices IndicesOf(const common::DomainEntry& de) {
    return {static_cast<int>(de.GetCryptoModuleIndex()),
            static_cast<std::uint32_t>(de.GetDomainIndex())};
}

sdk::Result<std::string> ExchangeHTP(sdk::PluginContext& ctx, const common::DomainEntry& de,
                                     const std::string& htpRequest) {
    auto request =
        common::CreateSendHTPRequestHttpRequest(ctx, de.Crypto_instance_id, de.Hsm_id, htpRequest);
    if (!request) return request.error();
    return common::SubmitHTPRequest(*request);
}

}  // namespace qx40cmds
