#include "common/endpoint.h"

#include <array>
#include <cstdlib>
#include <string_view>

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

std::string keyEntryEndpoint(std::string_view region, std::string_view domain) {
    std::string url(kHttps);
    url.append(kKeyEntryFirstLabel).append(".").append(region).append(".").append(domain);
    return url;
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
        // Taken as the host has it: regions added later work without a change here.
        return keyEntryEndpoint(ctx.CurrentRegion().Name, kProductionDomain);
    }
    if (api == kCurrentTestAPIHost ||
        (api.starts_with(kHttps) && api.substr(kHttps.size()) == kCurrentTestAPIHost)) {
        return keyEntryEndpoint(kTestRegion, kTestDomain);
    }
    return sdk::Error("API endpoint not recognized when determining target URLs.");
}

}  // namespace common
