// The three requests made to the crypto service's key-entry endpoint: list the
// service instances of the resource group, list the crypto units of one
// instance, and pass one HTP request text to one crypto unit.
#pragma once

#include <string>
#include <vector>

#include "sdk/context.h"
#include "sdk/rest.h"
#include "sdk/result.h"

namespace common {

// The crypto units of one instance, as three lists of equal length in the order
// of the service's answer.
struct CryptoUnitLists {
    std::vector<std::string> hsmIds;
    std::vector<std::string> locations;
    std::vector<std::string> serialNumbers;
};

[[nodiscard]] sdk::Result<sdk::Request> CreateQueryCryptoInstancesRequest(sdk::PluginContext& ctx);
// The crypto instance ids, in the order of the answer.
[[nodiscard]] sdk::Result<std::vector<std::string>> SubmitQueryCryptoInstancesRequest(
    const sdk::Request& request);

[[nodiscard]] sdk::Result<sdk::Request> CreateQueryDomainsHttpRequest(sdk::PluginContext& ctx,
                                                                      const std::string& instance);
[[nodiscard]] sdk::Result<CryptoUnitLists> SubmitQueryDomainsRequest(const sdk::Request& request);

[[nodiscard]] sdk::Result<sdk::Request> CreateSendHTPRequestHttpRequest(
    sdk::PluginContext& ctx, const std::string& instance, const std::string& hsm,
    const std::string& htpRequest);
// The HTP response text, unchanged.
[[nodiscard]] sdk::Result<std::string> SubmitHTPRequest(const sdk::Request& request);

// The answer readers, apart from the transport so that they can be fuzzed.
// `answer` is the decoded JSON object of a 2xx answer.
[[nodiscard]] sdk::Result<std::vector<std::string>> ReadCryptoInstancesResponse(
    const nlohmann::json& answer);
[[nodiscard]] sdk::Result<CryptoUnitLists> ReadDomainsResponse(const nlohmann::json& answer);
[[nodiscard]] sdk::Result<std::string> ReadHTPResponse(const nlohmann::json& answer);

}  // namespace common
