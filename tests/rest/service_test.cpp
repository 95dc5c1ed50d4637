// The three service requests against real local servers: HTTPS with a
// certificate authority made for the test run, and plain http on loopback.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/httpRequests.h"
#include "lib/tls_ca.h"
#include "rest/rest_fixtures.h"
#include "sdk/rest.h"
#include "support/loopback.h"
#include "support/testing.h"

using rest_test::FakeContext;
using rest_test::ScopedEnv;
using testing_support::JsonAnswer;
using testing_support::LoopbackServer;
using testing_support::Received;

namespace {

// Openings of the error texts, one for each request. The expectations start with one of these and
// add "\nStatus code: ...", "\nMessage: ..." or a plain line, so a failure told under the wrong
// request's opening does not match.
const std::string kInst = "Error querying service instances.";
const std::string kUnits = "Error querying crypto units.";
const std::string kHTP = "Error sending HTPRequest to target service instance.";
// This explanation and the two for 404 and 500 begin with a line break and go straight after the
// server's own message. With an empty 404 body the text therefore reads "Message: " and the
// explanation follows on the next line.
const std::string k401 =
    "\nYour access token is invalid, expired, or does not have the necessary permissions to "
    "access this instance. You may need to log out and log back in to the Nubira CLI to refresh "
    "your token. If the problem persists, note the input and output of this attempt and contact "
    "Nubira support.";
const std::string k404 =
    "\nThe service instance or crypto unit could not be found. Check and ensure that you have the "
    "correct resource group and region targeted and that you are logged into the correct "
    "account. If the problem persists, note the input and output of this attempt and contact "
    "Nubira support.";
const std::string k500 =
    "\nOrvan Halvex is currently unavailable.  Your request could not be processed.  Please try "
    "again later.  If the problem persists, note the input and output of this attempt and "
    "contact Nubira support.";
// Ends in "= " because the address that failed is appended to it. It is expected for an unknown
// host when the variable gave the address; kRegionHelp is the counterpart for an address built
// from the region.
const std::string kPrivateAddrHelp =
    "\n\nThe CUX_PRIVATE_ADDR environment variable was used to determine the target URL for "
    "sending requests to the Nubira.  This URL is invalid.  Change or remove the CUX_PRIVATE_ADDR "
    "environment variable.\n\nCUX_PRIVATE_ADDR = ";
const std::string kRegionHelp =
    "\n\nHalvex may not be available in the region you have selected.\nCheck the REFERENCE "
    "section of the Halvex online documentation to determine the regions and locations where the "
    "service is available.";

// Two servers, one with TLS and one without, serve the whole suite. The answer set last goes out
// for every request until a test sets another, and the list of received requests grows from test
// to test. Tests therefore set their answer first and compare counts with one taken at their own
// start, not with zero.
class ServiceRequests : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The tests must reach their own servers directly, never through a proxy.
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
            // This changes the environment of the whole test process and is not undone in
            // TearDownTestSuite.
            unsetenv(name);
        }
        // Held through static pointers, since googletest builds a new fixture object for each test
        // while the certificates and servers are made once.
        s_dir = new testing_support::TempDir();
        // A second, unrelated authority. Its certificate is needed later as the one trusted
        // authority that did not sign the server's certificate.
        s_otherDir = new testing_support::TempDir();
        auto files = sim::WriteTestTlsFiles(s_dir->path());
        // A failed ASSERT leaves this function at once, so the server pointers stay null.
        // TearDownTestSuite still works then, because delete on a null pointer does nothing.
        ASSERT_TRUE(files) << files.error().text();
        auto other = sim::WriteTestTlsFiles(s_otherDir->path());
        ASSERT_TRUE(other) << other.error().text();
        // Must be filled before the TLS server is made, which takes its certificate and key from
        // here, and before the first fixture object, whose m_caFile reads caCert.
        s_files = *files;
        s_otherCa = other->caCert;
        s_https = new LoopbackServer(JsonAnswer(200, ""),
                                     LoopbackServer::Tls{s_files.serverCert, s_files.serverKey});
        s_http = new LoopbackServer(JsonAnswer(200, ""));
    }
    static void TearDownTestSuite() {
        delete s_https;
        delete s_http;
        delete s_dir;
        delete s_otherDir;
    }

    // Only the authority of this run is trusted, as a workstation that was
    // given a private authority through the variables.
    ScopedEnv m_caFile{"SSL_CERT_FILE", s_files.caCert};
    // No value means the variable is removed. A certificate folder inherited from the environment
    // could otherwise add authorities to the one in SSL_CERT_FILE.
    ScopedEnv m_caDir{"SSL_CERT_DIR", std::nullopt};

    static std::string httpsBase() {
        return "https://127.0.0.1:" + std::to_string(s_https->port());
    }
    static std::string httpBase(const std::string& host) {
        return "http://" + host + ":" + std::to_string(s_http->port());
    }

    static inline testing_support::TempDir* s_dir = nullptr;
    static inline testing_support::TempDir* s_otherDir = nullptr;
    static inline sim::TlsFiles s_files;
    static inline std::string s_otherCa;
    static inline LoopbackServer* s_https = nullptr;
    static inline LoopbackServer* s_http = nullptr;
};

// Lets the tables below name a request as data; run() turns the value into the matching pair of
// create and submit calls.
enum class Op { Instances, Units, HTP };

// Runs one of the three requests against `base`; the text is the result's
// error text, or a rendering of its value.
std::string run(Op op, const std::string& base) {
    // Stays in force until the function returns, so it covers both the building of the request and
    // its submission. The submission needs it too, since the explanation for an unknown host
    // depends on this variable.
    const ScopedEnv priv("CUX_PRIVATE_ADDR", base);
    // The expected paths and headers rest on this context's defaults, such as the resource group
    // rg-0001 and the access token.
    FakeContext ctx;
    switch (op) {
        case Op::Instances: {
            // Building and submitting can both fail, and both errors come back in the same way, so
            // a test does not depend on which step noticed the problem.
            auto req = common::CreateQueryCryptoInstancesRequest(ctx);
            if (!req) return req.error().text();
            auto ids = common::SubmitQueryCryptoInstancesRequest(*req);
            if (!ids) return ids.error().text();
            // An empty list gives "ids:" with no blank after it, and the ids b and a give "ids: b
            // a". The order of the list is kept visible on purpose.
            std::string out = "ids:";
            for (const auto& id : *ids) out += " " + id;
            return out;
        }
        case Op::Units: {
            auto req = common::CreateQueryDomainsHttpRequest(ctx, "inst-1");
            if (!req) return req.error().text();
            auto units = common::SubmitQueryDomainsRequest(*req);
            if (!units) return units.error().text();
            std::string out = "units:";
            // The three lists are parallel: index i in each belongs to the same unit. One unit
            // becomes "h2|[l1]|s2", which would show a value that slipped to a neighbouring unit.
            for (std::size_t i = 0; i < units->hsmIds.size(); ++i) {
                out += " " + units->hsmIds[i] + "|" + units->locations[i] + "|" +
                       units->serialNumbers[i];
            }
            return out;
        }
        case Op::HTP: {
            // The two ids go into the path, the last text into the JSON body. Here that makes POST
            // /v1/cux/inst-1/hsms/hsm-2 with "1;2;AB" as the request member.
            auto req = common::CreateSendHTPRequestHttpRequest(ctx, "inst-1", "hsm-2", "1;2;AB");
            if (!req) return req.error().text();
            auto rsp = common::SubmitHTPRequest(*req);
            if (!rsp) return rsp.error().text();
            return "response: " + *rsp;
        }
    }
    // Not reached for the three values of Op, since each case returns; it gives the function a
    // result on every path.
    return "";
}

}  // namespace

TEST_F(ServiceRequests, SendExactlyTheRequestLineHeadersAndBody) {
    // Other tests may already have sent requests to the shared server, so the three of this test
    // are found at before, before + 1 and before + 2.
    const std::size_t before = s_https->received().size();
    s_https->answer(JsonAnswer(200, R"({"instances":[]})"));
    // ASSERT rather than EXPECT: if one request failed to arrive, the indexes used below would
    // point at the wrong entries or past the end.
    ASSERT_EQ(run(Op::Instances, httpsBase()), "ids:");
    s_https->answer(JsonAnswer(200, R"({"hsms":[]})"));
    ASSERT_EQ(run(Op::Units, httpsBase()), "units:");
    s_https->answer(JsonAnswer(200, R"({"response":"x"})"));
    ASSERT_EQ(run(Op::HTP, httpsBase()), "response: x");
    const auto got = s_https->received();
    ASSERT_EQ(got.size(), before + 3);

    const std::string host = "127.0.0.1:" + std::to_string(s_https->port());
    // The whole map is compared, so a header that the HTTP library adds by itself fails the test
    // just like a missing one. Content-Type is expected on the GET requests too, although they
    // have no body.
    std::map<std::string, std::string> getHeaders{{"Accept", "application/json"},
                                                  {"Authorization", "Bearer eyJ.test.token"},
                                                  {"Content-Type", "application/json"},
                                                  {"Host", host},
                                                  {"User-Agent", "cux"}};
    const Received& instances = got[before];
    EXPECT_EQ(instances.method + " " + instances.target + " " + instances.version,
              "GET /v1/cux/crypto_instances/rg-0001 HTTP/1.1");
    EXPECT_EQ(instances.headers, getHeaders);
    EXPECT_EQ(instances.body, "");

    const Received& units = got[before + 1];
    EXPECT_EQ(units.method + " " + units.target, "GET /v1/cux/inst-1/hsms");
    EXPECT_EQ(units.headers, getHeaders);

    const Received& htp = got[before + 2];
    EXPECT_EQ(htp.method + " " + htp.target, "POST /v1/cux/inst-1/hsms/hsm-2");
    // The POST differs from the GET requests by its length header alone, so the expectation is
    // derived from theirs.
    auto postHeaders = getHeaders;
    // The length of {"request":"1;2;AB"}: 9 for the quoted name, 8 for the quoted value, and 3 for
    // the braces and the colon, which makes 20.
    postHeaders["Content-Length"] = "20";
    EXPECT_EQ(htp.headers, postHeaders);
    EXPECT_EQ(htp.body, R"({"request":"1;2;AB"})");
}

TEST_F(ServiceRequests, WithoutResourceGroupTheInstanceListEndsInASlash) {
    const ScopedEnv priv("CUX_PRIVATE_ADDR", httpsBase());
    FakeContext ctx;
    // No resource group is not an error when the request is built. The path just ends after its
    // last slash, and since the request is never submitted, the server's answer plays no part.
    ctx.resourceGroup.clear();
    const auto req = common::CreateQueryCryptoInstancesRequest(ctx);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->method, "GET");
    EXPECT_EQ(req->rawUrl, httpsBase() + "/v1/cux/crypto_instances/");
}

// The ids and units are listed against their sorted order, b before a and h2 before h1, so that
// sorting them anywhere would be noticed. Members the program does not know, such as x and y, must
// not disturb the reading.
TEST_F(ServiceRequests, ReadAnswersInTheirOrder) {
    s_https->answer(JsonAnswer(
        200,
        R"({"instances":[{"crypto_instance_id":"b","x":1},{"crypto_instance_id":"a"}],"y":2})"));
    EXPECT_EQ(run(Op::Instances, httpsBase()), "ids: b a");
    s_https->answer(JsonAnswer(
        200, R"({"hsms":[{"hsm_id":"h2","location":"[l1]","serial_number":"s2"},)"
             R"({"hsm_id":"h1","location":"[l2]","serial_number":"s1","other":null}]})"));
    EXPECT_EQ(run(Op::Units, httpsBase()), "units: h2|[l1]|s2 h1|[l2]|s1");
    // This answer is read more strictly than the two lists: further members may be strings or
    // null, as here, but a number such as "extra":5 is refused in the failure table below.
    s_https->answer(JsonAnswer(200, R"({"response":"00;1;ABCD","note":"n","other":null})"));
    EXPECT_EQ(run(Op::HTP, httpsBase()), "response: 00;1;ABCD");
}

TEST_F(ServiceRequests, ReportEveryFailureInItsOwnWords) {
    // Each row gives the server's status and body and the complete text expected from run(). For
    // HTP with 500 and "down" that is kHTP, "\nStatus code: 500\nMessage: down" and then k500;
    // with 503 the text stops after the body. A status other than 200 is reported without looking
    // into the body, while the rows with 200 fail on what the body holds.
    const struct {
        Op op;
        int status;
        const char* body;
        std::string want;
    } cases[] = {
        // Refusals by status; only 401, 404 and 500 are explained.
        {Op::Instances, 401, "token expired",
         kInst + "\nStatus code: 401\nMessage: token expired" + k401},
        {Op::Units, 403, "forbidden", kUnits + "\nStatus code: 403\nMessage: forbidden"},
        {Op::Units, 404, "", kUnits + "\nStatus code: 404\nMessage: " + k404},
        {Op::HTP, 500, "down", kHTP + "\nStatus code: 500\nMessage: down" + k500},
        {Op::HTP, 503, "busy", kHTP + "\nStatus code: 503\nMessage: busy"},
        {Op::Instances, 302, "", kInst + "\nStatus code: 302\nMessage: "},
        // Bodies that cannot be decoded.
        {Op::HTP, 200, "", kHTP + "\nMessage: empty response body"},
        {Op::Units, 200, "", kUnits + "\nMessage: empty response body"},
        {Op::HTP, 200, R"({"response":"1234","extra":5})",
         kHTP + "\nMessage: answer member \"extra\" is not a string (JSON type: number)"},
        {Op::Instances, 200, "[]",
         kInst + "\nMessage: cannot read a JSON array as the answer object"},
        // Answer shapes.
        {Op::HTP, 200, R"({"response":""})", kHTP + "\nNo HPTResponse returned."},
        {Op::HTP, 200, R"({"response":null})", kHTP + "\nNo HPTResponse returned."},
        {Op::HTP, 200, R"({"other":"x"})", kHTP + "\nNo HPTResponse returned."},
        {Op::HTP, 200, "null", kHTP + "\nNo HPTResponse returned."},
        {Op::Instances, 200, "{}", kInst + "\nUnexpected instances data, not an array."},
        {Op::Instances, 200, R"({"instances":{}})",
         kInst + "\nUnexpected instances data, not an array."},
        {Op::Instances, 200, R"({"instances":["a"]})", kInst + "\nUnexpected instances entry."},
        {Op::Instances, 200, R"({"instances":[{"crypto_instance_id":"a"},{}]})",
         kInst + "\ncrypto_instance_id not found"},
        {Op::Instances, 200, R"({"instances":[{"crypto_instance_id":null}]})",
         kInst + "\ncrypto_instance_id not found"},
        {Op::Instances, 200, R"({"instances":[{"crypto_instance_id":7}]})",
         kInst + "\ncrypto_instance_id is not a string"},
        {Op::Units, 200, R"({"hsms":null})", kUnits + "\nUnexpected hsms data, not an array."},
        {Op::Units, 200, R"({"hsms":[[]]})", kUnits + "\nUnexpected hsms entry."},
        {Op::Units, 200, R"({"hsms":[{"location":"l","serial_number":"s"}]})",
         kUnits + "\nhsm_id not found"},
        {Op::Units, 200, R"({"hsms":[{"hsm_id":1,"location":"l","serial_number":"s"}]})",
         kUnits + "\nhsm_id is not a string"},
        {Op::Units, 200, R"({"hsms":[{"hsm_id":"h","location":null,"serial_number":"s"}]})",
         kUnits + "\nlocation not found"},
        {Op::Units, 200, R"({"hsms":[{"hsm_id":"h","location":[],"serial_number":"s"}]})",
         kUnits + "\nlocation is not a string"},
        {Op::Units, 200,
         R"({"hsms":[{"hsm_id":"h","location":"l","serial_number":"s"},{"hsm_id":"h","location":"l"}]})",
         kUnits + "\nserial_number not found"},
        {Op::Units, 200, R"({"hsms":[{"hsm_id":"h","location":"l","serial_number":false}]})",
         kUnits + "\nserial_number is not a string"},
    };
    for (const auto& c : cases) {
        // Several rows share the empty body, so the status is traced as well to tell them apart in
        // a failure report.
        SCOPED_TRACE(c.body);
        SCOPED_TRACE(c.status);
        // The 302 row passes no target address. With nowhere to go, the redirect is reported as a
        // plain status, unlike the redirects in FollowRedirectsOnlyToHttps.
        s_https->answer(JsonAnswer(c.status, c.body));
        EXPECT_EQ(run(c.op, httpsBase()), c.want);
    }
}

TEST_F(ServiceRequests, InvalidJsonGivesTheDecoderError) {
    // The object breaks off after the colon, so a non-empty body with status 200 reaches the
    // decoder and fails there.
    s_https->answer(JsonAnswer(200, "{\"response\":"));
    const std::string got = run(Op::HTP, httpsBase());
    // The rest of the message is the decoder's own wording, so just the beginning is fixed here.
    EXPECT_TRUE(got.starts_with(kHTP + "\nMessage: invalid JSON answer: ")) << got;
}

TEST_F(ServiceRequests, RefuseServersTheTrustedAuthorityDidNotVouchFor) {
    // An unchanged count at the end proves that the handshake failed before a request, and with it
    // the access token, was sent.
    const std::size_t before = s_https->received().size();
    s_https->answer(JsonAnswer(200, R"({"response":"x"})"));
    {
        // A certificate from another authority.
        const ScopedEnv otherCa("SSL_CERT_FILE", s_otherCa);
        // The server still shows the certificate made by this run's authority, but until the block
        // ends the other authority is the one in SSL_CERT_FILE.
        const std::string got = run(Op::HTP, httpsBase());
        EXPECT_TRUE(got.starts_with(kHTP + "\nMessage: POST " + httpsBase())) << got;
        // Just one word is looked for, which leaves the remaining wording of the TLS error open.
        EXPECT_NE(got.find("certificate"), std::string::npos) << got;
    }
    {
        // The right authority, but a name the certificate does not carry.
        LoopbackServer wrongName(JsonAnswer(200, R"({"response":"x"})"),
                                 LoopbackServer::Tls{s_files.serverCert, s_files.serverKey},
                                 "127.0.0.2");
        // This server uses the same certificate and key on another loopback address. The signature
        // is good, so the refusal can come from the host name check alone.
        const std::string got =
            run(Op::HTP, "https://127.0.0.2:" + std::to_string(wrongName.port()));
        EXPECT_TRUE(got.starts_with(kHTP + "\nMessage: POST https://127.0.0.2:")) << got;
        EXPECT_NE(got.find("certificate"), std::string::npos) << got;
        EXPECT_TRUE(wrongName.received().empty());
    }
    EXPECT_EQ(s_https->received().size(), before);
    // The control run: same server and same answer, with the fixture's authority back in force. It
    // shows that the refusals above came from the trust check and not from a server that had
    // stopped working.
    EXPECT_EQ(run(Op::HTP, httpsBase()), "response: x");
}

TEST_F(ServiceRequests, SendPlainHttpOnlyToThisComputer) {
    const std::string refusedTail =
        ": only https:// addresses are used (http:// only for 127.0.0.1, ::1 or localhost), so "
        "that the access token never travels unencrypted.";
    s_http->answer(JsonAnswer(200, R"({"response":"plain"})"));
    // The answer set above serves both runs. They show that the number and the name of this
    // computer both pass the rule for plain http.
    EXPECT_EQ(run(Op::HTP, httpBase("127.0.0.1")), "response: plain");
    EXPECT_EQ(run(Op::HTP, httpBase("localhost")), "response: plain");

    // Connects means that a connection was tried, not that it succeeded; those rows still end in
    // an error.
    enum Outcome { Connects, Refused, NotAUrl };
    const struct {
        const char* base;
        Outcome outcome;
    } cases[] = {
        // Loopback addresses pass the rule; nothing listens there, so they fail to connect.
        {"http://127.3.2.1:1", Connects},
        {"http://[::1]:1", Connects},
        {"http://192.0.2.1", Refused},
        {"http://cux.us-south.halvex.example", Refused},
        {"http://127.0.0.1.halvex.example", Refused},
        {"http://localhost.halvex.example", Refused},
        {"ftp://127.0.0.1", Refused},
        {"file://", Refused},
        {"127.0.0.1:1", NotAUrl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        const std::string url = std::string(c.base) + "/v1/cux/inst-1/hsms/hsm-2";
        const std::string got = run(Op::HTP, c.base);
        if (c.outcome == Refused) {
            EXPECT_EQ(got, kHTP + "\nMessage: The request was not sent to " + url + refusedTail);
        } else if (c.outcome == NotAUrl) {
            EXPECT_EQ(got, kHTP + "\nMessage: The request was not sent: \"" + url +
                               "\" is not a valid URL.");
        } else {
            // The reason after the colon comes from the failed connection, so the text is compared
            // up to there. The next check makes sure that the rule for plain http was not the
            // reason.
            EXPECT_TRUE(got.starts_with(kHTP + "\nMessage: POST " + url + ": ")) << got;
            EXPECT_EQ(got.find("not sent"), std::string::npos) << got;
        }
    }
}

TEST_F(ServiceRequests, ExplainUnknownHostsByWhereTheAddressCameFrom) {
    // Names under .invalid are reserved and never exist, so the lookup fails wherever the test
    // runs.
    const std::string privateAddr = "https://cux.nowhere.invalid";
    const std::string lookup = ": lookup cux.nowhere.invalid: no such host";
    EXPECT_EQ(run(Op::HTP, privateAddr), kHTP + "\nMessage: POST " + privateAddr +
                                             "/v1/cux/inst-1/hsms/hsm-2" + lookup +
                                             kPrivateAddrHelp + privateAddr);
    EXPECT_EQ(run(Op::Instances, privateAddr), kInst + "\nMessage: GET " + privateAddr +
                                                   "/v1/cux/crypto_instances/rg-0001" + lookup +
                                                   kPrivateAddrHelp + privateAddr);
    // The crypto-unit list never adds an explanation.
    EXPECT_EQ(run(Op::Units, privateAddr),
              kUnits + "\nMessage: GET " + privateAddr + "/v1/cux/inst-1/hsms" + lookup);

    // Without the override the address came from the region.
    const ScopedEnv noOverride("CUX_PRIVATE_ADDR", std::nullopt);
    // run() cannot be used here, because it always sets CUX_PRIVATE_ADDR. The two steps are
    // therefore called directly with a context that names a region.
    FakeContext ctx;
    ctx.apiEndpoint = "https://cloud.nubira.example";
    // The region becomes part of the host name: "nowhere" leads to cux.nowhere.halvex.example,
    // which is looked up when the request is submitted and not when it is built.
    ctx.region = "nowhere";
    const auto req = common::CreateSendHTPRequestHttpRequest(ctx, "i", "h", "1");
    ASSERT_TRUE(req);
    const auto rsp = common::SubmitHTPRequest(*req);
    ASSERT_FALSE(rsp);
    EXPECT_EQ(rsp.error().text(),
              kHTP +
                  "\nMessage: POST https://cux.nowhere.halvex.example/v1/cux/i/hsms/h: "
                  "lookup cux.nowhere.halvex.example: no such host" +
                  kRegionHelp);
}

TEST_F(ServiceRequests, FollowRedirectsOnlyToHttps) {
    s_http->answer(JsonAnswer(200, R"({"response":"plain"})"));
    // The target is a server that runs and would answer, and a direct request to it over http is
    // allowed. The refusal therefore comes from the stricter rule for redirects.
    s_https->answer(JsonAnswer(302, "", httpBase("127.0.0.1") + "/elsewhere"));
    const std::string got = run(Op::Units, httpsBase());
    EXPECT_TRUE(got.starts_with(kUnits + "\nMessage: GET ")) << got;
    EXPECT_NE(got.find("redirected to an address that is not https://"), std::string::npos) << got;

    // A redirect to https is followed (here onto itself, until the bound stops it).
    s_https->answer(JsonAnswer(302, "", httpsBase() + "/again"));
    // Taken after the first redirect, so that the request above is not counted again.
    const std::size_t before = s_https->received().size();
    const std::string loop = run(Op::Units, httpsBase());
    EXPECT_TRUE(loop.starts_with(kUnits + "\nMessage: GET ")) << loop;
    // More than one new request shows that the redirect was followed; fewer than 20 shows that the
    // loop is cut off. The exact bound is left open.
    EXPECT_GT(s_https->received().size(), before + 1);
    EXPECT_LT(s_https->received().size(), before + 20);
}

TEST(RestRequest, HeaderNamesAreCanonicalAndValuesCannotSmuggleLines) {
    // Letters after the start and after a hyphen become capitals, the others small. A name with a
    // blank is no valid header name and comes back unchanged, as does the empty one.
    const struct {
        const char* in;
        const char* want;
    } names[] = {{"content-type", "Content-Type"},
                 {"CONTENT-TYPE", "Content-Type"},
                 {"x-a-b", "X-A-B"},
                 {"accept", "Accept"},
                 {"bad name", "bad name"},
                 {"", ""}};
    for (const auto& n : names) EXPECT_EQ(sdk::CanonicalHeaderKey(n.in), n.want) << n.in;

    sdk::Request req;
    req.Set("x-tag", "1");
    // Both spellings lead to the key X-Tag: Add appends to its list, whereas the later Set
    // replaces the whole list with one value.
    req.Add("X-TAG", "2");
    EXPECT_EQ(req.header["X-Tag"], (std::vector<std::string>{"1", "2"}));
    req.Set("x-Tag", "3");
    EXPECT_EQ(req.header["X-Tag"], (std::vector<std::string>{"3"}));

    // Refused before any connection: the address would not even resolve.
    req.method = "GET";
    req.rawUrl = "https://cux.nowhere.invalid/";
    // A line break inside the value would end this header on the wire and start another one.
    req.Set("Authorization", "Bearer a\r\nX-Injected: 1");
    const auto got = sdk::Client{}.Do(req);
    ASSERT_FALSE(got);
    // The message names the header but not its value, so the token does not appear in the error
    // text.
    EXPECT_EQ(got.error().text(), "invalid header field value for Authorization");
}
