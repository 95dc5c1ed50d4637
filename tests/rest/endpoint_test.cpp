/*
 * Checks how the service's base URL is chosen from the signed-in context and the environment, and
 * that request builders use that choice. A fake context supplies endpoint and region, while a
 * scoped variable sets or removes the private address, which takes precedence over both. The tests
 * cover the mapping table, then the override, then the form a region must have before it may
 * become part of a host name. Failures are compared by their full text, and the builders must hand
 * the same text on.
 */
#include "common/endpoint.h"

#include <gtest/gtest.h>

#include "common/httpRequests.h"
#include "rest/rest_fixtures.h"

using rest_test::FakeContext;
using rest_test::ScopedEnv;

namespace {

// These texts are compared in full, so rewording a message in the mapping code means changing it
// here too.
constexpr const char* kNoEndpoint = "No API endpoint available to determine target URLs.";
constexpr const char* kNoRegion = "No region set to determine target URLs.";
constexpr const char* kUnknown = "API endpoint not recognized when determining target URLs.";

}  // namespace

TEST(MapAPIEndpoint, FollowsTheTableInOrder) {
    // A private address left in the caller's environment would win over the table and make these
    // cases meaningless. The earlier value comes back when the test ends.
    const ScopedEnv noOverride("CUX_PRIVATE_ADDR", std::nullopt);
    const struct {
        const char* why;
        const char* api;
        const char* region;
        const char* want;  // endpoint, or the error text
    } cases[] = {
        {"former us-south keeps its old label", "https://api.ng.nubira.example", "",
         "https://cux.us-south.halvex.example"},
        {"former eu-de, region ignored", "https://api.eu-de.nubira.example", "jp-tok",
         "https://cux.eu-de.halvex.example"},
        {"former jp-tok", "https://api.jp-tok.nubira.example", "",
         "https://cux.jp-tok.halvex.example"},
        {"staging by prefix", "https://api.stage1.anything.nubira.example", "",
         "https://cux.us-south.test.halvex.example"},
        {"current production, region eu-de matches the former rule", "https://cloud.nubira.example",
         "eu-de", "https://cux.eu-de.halvex.example"},
        {"current production, region outside the former list", "https://cloud.nubira.example",
         "ca-tor", "https://cux.ca-tor.halvex.example"},
        {"current production without a region", "https://cloud.nubira.example", "", kNoRegion},
        {"current test with scheme", "https://test.cloud.nubira.example", "",
         "https://cux.us-south.test.halvex.example"},
        {"current test without scheme", "test.cloud.nubira.example", "",
         "https://cux.us-south.test.halvex.example"},
        {"trailing slash matches nothing", "https://cloud.nubira.example/", "eu-de", kUnknown},
        {"letter case matters", "https://Cloud.nubira.example", "eu-de", kUnknown},
        {"former endpoint with http scheme", "http://api.eu-de.nubira.example", "", kUnknown},
        {"staging prefix must be at the start", "xhttps://api.stage1.nubira.example", "", kUnknown},
        {"no endpoint", "", "eu-de", kNoEndpoint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new context for each case keeps values from leaking between rows. An empty region
        // makes HasTargetedRegion false, and an empty endpoint does the same for HasAPIEndpoint.
        FakeContext ctx;
        ctx.apiEndpoint = c.api;
        ctx.region = c.region;
        const auto got = common::mapAPIEndpoint(ctx);
        // One comparison serves both outcomes: an unexpected success puts a URL where an error
        // text is wanted, and the reverse, so either mismatch fails.
        EXPECT_EQ(got ? *got : got.error().text(), c.want);
    }
}

TEST(MapAPIEndpoint, PrivateAddressWinsAndIsUsedAsWritten) {
    // With no token, endpoint or region, this context can succeed only through the private
    // address.
    FakeContext signedOut;
    signedOut.token.clear();
    {
        const ScopedEnv priv("CUX_PRIVATE_ADDR", "https://127.0.0.1:9443/");
        const auto got = common::mapAPIEndpoint(signedOut);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, "https://127.0.0.1:9443/");
        const auto req = common::CreateQueryDomainsHttpRequest(signedOut, "inst");
        ASSERT_TRUE(req);
        // The address is not normalised: its own trailing slash meets the one that starts the
        // path, which gives the double slash.
        EXPECT_EQ(req->rawUrl, "https://127.0.0.1:9443//v1/cux/inst/hsms");
    }
    {
        // The variable is set here, but to an empty string. That has to count as no override, so
        // the lookup goes on to the context and fails for want of an endpoint.
        const ScopedEnv empty("CUX_PRIVATE_ADDR", "");
        const auto got = common::mapAPIEndpoint(signedOut);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), kNoEndpoint);
        // Every request builder passes the failure on unchanged.
        const auto req = common::CreateSendHTPRequestHttpRequest(signedOut, "i", "h", "1;2");
        ASSERT_FALSE(req);
        EXPECT_EQ(req.error().text(), kNoEndpoint);
    }
}

// The region goes into a host name, so only a name gets there: anything that
// could carry a user, a port, a path or another host is refused, naming it,
// before a request is made.
TEST(MapAPIEndpoint, TheRegionIsOneLabelOrNothingIsSent) {
    const ScopedEnv noOverride("CUX_PRIVATE_ADDR", std::nullopt);
    // Takes the region as the message displays it, which differs from the input when a control
    // character has been replaced.
    const auto refused = [](const std::string& shown) {
        return "The region \"" + shown +
               "\" that the host configuration targets is not a region name: a region name is "
               "one label of lower-case letters, digits and hyphens, at most 63 characters.  No "
               "request was sent.";
    };
    // The longest label accepted. One more character must tip it into the refusal, so the pair of
    // cases fixes the limit from both sides.
    const std::string longest(63, 'a');
    // The expected text of the line feed case is split before "de" because d and e are hexadecimal
    // digits, which the compiler would otherwise read as part of the preceding escape.
    const struct {
        const char* why;
        std::string region;
        std::string want;  // the endpoint, or the error text
    } cases[] = {
        {"a region of the former list", "eu-de", "https://cux.eu-de.halvex.example"},
        {"digits and hyphens", "ap-1-x", "https://cux.ap-1-x.halvex.example"},
        {"63 characters", longest, "https://cux." + longest + ".halvex.example"},
        {"64 characters", longest + "a", refused(longest + "a")},
        {"a user, a host, a port and a path", "x@127.0.0.1:8443/steal?",
         refused("x@127.0.0.1:8443/steal?")},
        {"two labels", "eu-de.evil", refused("eu-de.evil")},
        {"capitals", "EU-DE", refused("EU-DE")},
        {"a blank", "eu de", refused("eu de")},
        {"a fragment", "eu-de#", refused("eu-de#")},
        {"a percent escape", "eu%2ede", refused("eu%2ede")},
        {"a letter outside ASCII", "eu-d\xc3\xa9", refused("eu-d\xc3\xa9")},
        {"a line feed is shown replaced", "eu\nde",
         refused("eu\xef\xbf\xbd"
                 "de")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FakeContext ctx;
        // This endpoint takes its host name from the region, so each row's region reaches the
        // check.
        ctx.apiEndpoint = "https://cloud.nubira.example";
        ctx.region = c.region;
        const auto got = common::mapAPIEndpoint(ctx);
        EXPECT_EQ(got ? *got : got.error().text(), c.want);
        // Every request builder stops there: no URL is made from it.
        const auto req = common::CreateQueryCryptoInstancesRequest(ctx);
        // A successful URL goes on with a path, so only its start is compared: for "eu-de" the
        // first 32 characters. A failure is compared whole.
        EXPECT_EQ(req ? req->rawUrl.substr(0, c.want.size()) : req.error().text(), c.want);
    }
}
