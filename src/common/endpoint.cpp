#include "common/endpoint.h"

#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "sdk/ossl.h"
#include "sdk/screentext.h"

namespace common {
namespace {

// All host names of the platform and of the crypto service live here, and
// nowhere else in the program.
struct FormerEndpoint {
    std::string_view apiEndpoint;
    std::string_view region;
};

// Each region once had an API host of its own; us-south kept an older label.
constexpr std::array<FormerEndpoint, 7> kFormerProductionAPIs{{
    {"https://api.ng.nubira.example", "us-south"},
    {"https://api.eu-de.nubira.example", "eu-de"},
    {"https://api.eu-gb.nubira.example", "eu-gb"},
    {"https://api.au-syd.nubira.example", "au-syd"},
    {"https://api.us-east.nubira.example", "us-east"},
    {"https://api.ch-ctu.nubira.example", "ch-ctu"},
    {"https://api.jp-tok.nubira.example", "jp-tok"},
}};
// Every staging API host starts with these labels, whatever follows.
constexpr std::string_view kStagingAPIPrefix = "https://api.stage1.";
constexpr std::string_view kCurrentProductionAPI = "https://cloud.nubira.example";
// The host writes the test endpoint with or without its scheme.
constexpr std::string_view kCurrentTestAPIHost = "test.cloud.nubira.example";

constexpr std::string_view kHttps = "https://";
// Key-entry endpoints: "https://cux." + region + "." + service domain.
constexpr std::string_view kKeyEntryFirstLabel = "cux";
constexpr std::string_view kProductionDomain = "halvex.example";
constexpr std::string_view kTestDomain = "test.halvex.example";
constexpr std::string_view kTestRegion = "us-south";

constexpr std::size_t kMaxLabel = 63;

using CurlUrlPtr = std::unique_ptr<CURLU, sdk::FreeWith<&curl_url_cleanup>>;
using CurlText = std::unique_ptr<char, sdk::FreeWith<&curl_free>>;

// One DNS label as regions are named: lower-case letters, digits and hyphens.
bool isRegionName(std::string_view region) {
    if (region.empty() || region.size() > kMaxLabel) return false;
    for (const char c : region) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

// The host configuration is not ours: a region such as "x@host:port/path?"
// would otherwise put the requests, and the access token with them, where it
// says.
sdk::Status checkRegion(std::string_view region) {
    if (isRegionName(region)) return {};
    return sdk::Error("The region \"" + sdk::WithoutControlCharactersOnOneLine(region) +
                      "\" that the host configuration targets is not a region name: a region "
                      "name is one label of lower-case letters, digits and hyphens, at most 63 "
                      "characters.  No request was sent.");
}

// The base URL from its parts, by libcurl's own URL builder: the host goes in
// as a host and nothing else.
sdk::Result<std::string> keyEntryEndpoint(std::string_view region, std::string_view domain) {
    if (sdk::Status st = checkRegion(region); !st) return st.error();
    std::string host(kKeyEntryFirstLabel);
    host.append(".").append(region).append(".").append(domain);
    const CurlUrlPtr url{curl_url()};
    if (!url) return sdk::Error("Out of memory.");
    if (curl_url_set(url.get(), CURLUPART_SCHEME, "https", 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK) {
        return sdk::Error("The key-entry endpoint for region " + std::string(region) +
                          " could not be formed.");
    }
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) text = nullptr;
    const CurlText owned{text};
    if (!owned) {
        return sdk::Error("The key-entry endpoint for region " + std::string(region) +
                          " could not be formed.");
    }
    std::string base(owned.get());
    // libcurl writes the empty path as "/"; the base has none, since every
    // request path starts with one.
    if (base.ends_with('/')) base.pop_back();
    return base;
}

}  // namespace

sdk::Result<std::string> mapAPIEndpoint(sdk::PluginContext& ctx) {
    // The override also serves users who are not signed in, on purpose: it is
    // how a private or emulated service is reached.
    if (const char* priv = std::getenv("CUX_PRIVATE_ADDR"); priv && *priv) return std::string(priv);
    if (!ctx.HasAPIEndpoint()) {
        return sdk::Error("No API endpoint available to determine target URLs.");
    }
    const std::string api = ctx.APIEndpoint();
    for (const FormerEndpoint& former : kFormerProductionAPIs) {
        if (api == former.apiEndpoint) return keyEntryEndpoint(former.region, kProductionDomain);
    }
    if (api.starts_with(kStagingAPIPrefix)) return keyEntryEndpoint(kTestRegion, kTestDomain);
    if (api == kCurrentProductionAPI) {
        if (!ctx.HasTargetedRegion()) {
            return sdk::Error("No region set to determine target URLs.");
        }
        // Any region name the host has, so that regions added later work
        // without a change here; but only a name.
        return keyEntryEndpoint(ctx.CurrentRegion().Name, kProductionDomain);
    }
    if (api == kCurrentTestAPIHost ||
        (api.starts_with(kHttps) && api.substr(kHttps.size()) == kCurrentTestAPIHost)) {
        return keyEntryEndpoint(kTestRegion, kTestDomain);
    }
    return sdk::Error("API endpoint not recognized when determining target URLs.");
}

}  // namespace common
