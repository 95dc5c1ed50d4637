#include "common/httpRequests.h"

#include <cstdlib>
#include <string_view>

#include "common/endpoint.h"
#include "sdk/screentext.h"

namespace common {
namespace {

constexpr std::string_view kInstancesPrefix = "Error querying service instances.";
constexpr std::string_view kUnitsPrefix = "Error querying crypto units.";
constexpr std::string_view kHTPPrefix = "Error sending HTPRequest to target service instance.";

std::string statusExplanation(int status) {
    switch (status) {
        case 401:
            return "\nYour access token is invalid, expired, or does not have the necessary "
                   "permissions to access this instance. You may need to log out and log back in "
                   "to the Nubira CLI to refresh your token. If the problem persists, note the "
                   "input and output of this attempt and contact Nubira support.";
        case 404:
            return "\nThe service instance or crypto unit could not be found. Check and ensure "
                   "that you have the correct resource group and region targeted and that you are "
                   "logged into the correct account. If the problem persists, note the input and "
                   "output of this attempt and contact Nubira support.";
        case 500:
            return "\nOrvan Halvex is currently unavailable.  Your request could not be "
                   "processed.  Please try again later.  If the problem persists, note the input "
                   "and output of this attempt and contact Nubira support.";
        default:
            return "";
    }
}

// The refusal's body is the service's own text: it must not drive the terminal.
sdk::Error refusal(std::string_view prefix, const sdk::ErrorResponse& answer) {
    return sdk::Error(std::string(prefix) + "\nStatus code: " + std::to_string(answer.StatusCode) +
                      "\n" + "Message: " + sdk::WithoutControlCharacters(answer.Message) +
                      statusExplanation(answer.StatusCode));
}

// An unknown host is almost always a wrong region or a wrong override, so the
// message says which of the two produced the address.
sdk::Error transportFailure(std::string_view prefix, const sdk::Error& cause, bool explainLookup) {
    // The cause can quote the service (a redirect target, a decoder's view of the answer).
    std::string text =
        std::string(prefix) + "\nMessage: " + sdk::WithoutControlCharacters(cause.text());
    if (explainLookup && cause.kind() == sdk::ErrorKind::HostNotFound) {
        const char* priv = std::getenv("CUX_PRIVATE_ADDR");
        if (priv && *priv) {
            text +=
                "\n\nThe CUX_PRIVATE_ADDR environment variable was used to determine the target "
                "URL for sending requests to the Nubira.  This URL is invalid.  Change or remove "
                "the CUX_PRIVATE_ADDR environment variable.\n\nCUX_PRIVATE_ADDR = ";
            text += priv;
        } else {
            text +=
                "\n\nHalvex may not be available in the region you have selected.\nCheck the "
                "REFERENCE section of the Halvex online documentation to determine the regions "
                "and locations where the service is available.";
        }
    }
    // The client's hint line (a command that may have arrived) stays with it.
    return sdk::Error(std::move(text), cause.kind()).WithHints(cause.hints());
}

sdk::Error answerFault(std::string_view prefix, std::string_view fault) {
    return sdk::Error(std::string(prefix) + "\n" + std::string(fault));
}

// The list of an instance's crypto units takes about 140 bytes per unit: 100,000
// units in one instance are about 14 MB. Every other answer keeps the client's
// limit of 8 MiB (they are a few KiB).
constexpr sdk::TransferLimits kUnitListLimits{32 * 1024 * 1024};

// Sends the request; a 2xx answer comes back decoded, every failure as the
// operation's message.
sdk::Result<nlohmann::json> exchange(const sdk::Request& request, std::string_view prefix,
                                     bool explainLookup, const sdk::TransferLimits& limits = {}) {
    const sdk::Client client(limits);
    auto reply = client.Do(request);
    if (!reply) return transportFailure(prefix, reply.error(), explainLookup);
    if (const auto* refused = std::get_if<sdk::ErrorResponse>(&*reply)) {
        return refusal(prefix, *refused);
    }
    return std::get<nlohmann::json>(std::move(*reply));
}

sdk::Result<sdk::Request> newRequest(sdk::PluginContext& ctx, std::string method,
                                     std::string_view path) {
    auto endpoint = mapAPIEndpoint(ctx);
    if (!endpoint) return endpoint.error();
    sdk::Request request;
    request.method = std::move(method);
    // Identifiers go in as the service gave them: it also reads them back unescaped.
    request.rawUrl = *endpoint + std::string(path);
    request.Set("Content-Type", "application/json");
    request.Set("Authorization", ctx.IAMToken());
    return request;
}

// One member of an answer entry that must be a string: absent and null are
// "not found", any other kind "is not a string". Identifiers and names are
// shown and stored, one line each, so no control character or line feed of the
// service's gets through.
sdk::Result<std::string> stringMember(const nlohmann::json& entry, const std::string& name,
                                      std::string_view prefix) {
    const auto it = entry.find(name);
    if (it == entry.end() || it->is_null()) return answerFault(prefix, name + " not found");
    if (!it->is_string()) return answerFault(prefix, name + " is not a string");
    return sdk::WithoutControlCharactersOnOneLine(it->get_ref<const std::string&>());
}

}  // namespace

sdk::Result<sdk::Request> CreateQueryCryptoInstancesRequest(sdk::PluginContext& ctx) {
    return newRequest(ctx, "GET", "/v1/cux/crypto_instances/" + ctx.CurrentResourceGroup().GUID);
}

sdk::Result<std::vector<std::string>> SubmitQueryCryptoInstancesRequest(
    const sdk::Request& request) {
    auto answer = exchange(request, kInstancesPrefix, true);
    if (!answer) return answer.error();
    return ReadCryptoInstancesResponse(*answer);
}

sdk::Result<sdk::Request> CreateQueryDomainsHttpRequest(sdk::PluginContext& ctx,
                                                        const std::string& instance) {
    return newRequest(ctx, "GET", "/v1/cux/" + instance + "/hsms");
}

sdk::Result<CryptoUnitLists> SubmitQueryDomainsRequest(const sdk::Request& request) {
    auto answer = exchange(request, kUnitsPrefix, false, kUnitListLimits);
    if (!answer) return answer.error();
    return ReadDomainsResponse(*answer);
}

sdk::Result<sdk::Request> CreateSendHTPRequestHttpRequest(sdk::PluginContext& ctx,
                                                          const std::string& instance,
                                                          const std::string& hsm,
                                                          const std::string& htpRequest) {
    // The body is joined as plain text, which is only valid JSON while the
    // request text holds nothing that JSON would have to escape.
    for (const char c : htpRequest) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
            return sdk::Error("The HTP request text holds a character that cannot be sent.");
        }
    }
    auto request = newRequest(ctx, "POST", "/v1/cux/" + instance + "/hsms/" + hsm);
    if (!request) return request.error();
    request->body = "{\"request\":\"" + htpRequest + "\"}";
    return request;
}

sdk::Result<std::string> SubmitHTPRequest(const sdk::Request& request) {
    auto answer = exchange(request, kHTPPrefix, true);
    if (!answer) return answer.error();
    return ReadHTPResponse(*answer);
}

sdk::Result<std::vector<std::string>> ReadCryptoInstancesResponse(const nlohmann::json& answer) {
    const auto instances = answer.find("instances");
    if (instances == answer.end() || !instances->is_array()) {
        return answerFault(kInstancesPrefix, "Unexpected instances data, not an array.");
    }
    std::vector<std::string> ids;
    for (const nlohmann::json& entry : *instances) {
        if (!entry.is_object()) return answerFault(kInstancesPrefix, "Unexpected instances entry.");
        auto id = stringMember(entry, "crypto_instance_id", kInstancesPrefix);
        if (!id) return id.error();
        ids.push_back(std::move(*id));
    }
    return ids;
}

sdk::Result<CryptoUnitLists> ReadDomainsResponse(const nlohmann::json& answer) {
    const auto hsms = answer.find("hsms");
    if (hsms == answer.end() || !hsms->is_array()) {
        return answerFault(kUnitsPrefix, "Unexpected hsms data, not an array.");
    }
    CryptoUnitLists units;
    for (const nlohmann::json& entry : *hsms) {
        if (!entry.is_object()) return answerFault(kUnitsPrefix, "Unexpected hsms entry.");
        auto hsmId = stringMember(entry, "hsm_id", kUnitsPrefix);
        if (!hsmId) return hsmId.error();
        auto location = stringMember(entry, "location", kUnitsPrefix);
        if (!location) return location.error();
        auto serial = stringMember(entry, "serial_number", kUnitsPrefix);
        if (!serial) return serial.error();
        units.hsmIds.push_back(std::move(*hsmId));
        units.locations.push_back(std::move(*location));
        units.serialNumbers.push_back(std::move(*serial));
    }
    return units;
}

sdk::Result<std::string> ReadHTPResponse(const nlohmann::json& answer) {
    // The answer is read as a map of strings, so any other member kind fails
    // the decoding as a whole; null reads as the empty string.
    for (const auto& [name, value] : answer.items()) {
        if (!value.is_string() && !value.is_null()) {
            return sdk::Error(std::string(kHTPPrefix) + "\nMessage: " + "answer member \"" +
                              sdk::WithoutControlCharacters(name) +
                              "\" is not a string (JSON type: " + value.type_name() + ")");
        }
    }
    const auto response = answer.find("response");
    if (response == answer.end() || !response->is_string() ||
        response->get_ref<const std::string&>().empty()) {
        return answerFault(kHTPPrefix, "No HPTResponse returned.");
    }
    return response->get<std::string>();
}

}  // namespace common
