/*
 * Turns a unit's stored location into the two indices of a request text, and posts finished
 * request texts to that unit. The two steps are independent: callers put the indices into the text
 * first, then hand it over with the same domain entry, whose instance and HSM identifiers address
 * the service.
 */
#include "qx40cmds/queryExchange.h"

#include "common/httpRequests.h"
#include "common/location.h"

namespace qx40cmds {

sdk::Result<UnitIndices> IndicesOf(const common::DomainEntry& de, LocationReading reading) {
    if (reading == LocationReading::Lenient) {
        auto location = common::ParseLocation(de.Location);
        if (!location) return location.error();
        return UnitIndices{static_cast<int>(location->CMIndex),
                           static_cast<std::uint32_t>(location->DomainIndex)};
    }
    // The module index is read first, so its error is the one reported when both pieces are
    // damaged.
    auto cm = common::ReadCryptoModuleIndex(de.Location);
    if (!cm) return cm.error();
    auto domain = common::ReadDomainIndex(de.Location);
    if (!domain) return domain.error();
    return UnitIndices{static_cast<int>(*cm), static_cast<std::uint32_t>(*domain)};
}

sdk::Result<std::string> ExchangeHTP(sdk::PluginContext& ctx, const common::DomainEntry& de,
                                     const std::string& htpRequest, const Delivery& delivery) {
    auto request =
        common::CreateSendHTPRequestHttpRequest(ctx, de.Crypto_instance_id, de.Hsm_id, htpRequest);
    if (!request) return request.error();
    // The delivery rules must be on the request before it is submitted, since SubmitHTPRequest
    // receives nothing else.
    request->atMostOnce = delivery.atMostOnce;
    request->hintIfLost = delivery.hintIfLost;
    return common::SubmitHTPRequest(*request);
}

}  // namespace qx40cmds
