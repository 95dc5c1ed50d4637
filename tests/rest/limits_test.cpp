// What a faulty or hostile service cannot do to the client: reach a proxy with
// the token, grow the program without end, keep it waiting for ever, or drive
// the terminal with its texts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/httpRequests.h"
#include "rest/rest_fixtures.h"
#include "sdk/rest.h"
#include "support/loopback.h"

using rest_test::FakeContext;
using rest_test::ScopedEnv;
using testing_support::Answer;
using testing_support::LoopbackServer;
using testing_support::RawAnswer;

using rest_test::get;
using rest_test::outcome;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// The head announces the exact body size and closes the connection afterwards. Each request
// answered this way therefore needs a connection of its own, which lets a test count requests by
// counting connections.
std::string okHead(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

TEST(ServiceLimits, PlainHttpToThisComputerNeverGoesThroughAProxy) {
    // Both servers give the same good answer, so the outcome alone would not reveal a detour. The
    // connection counts at the end do.
    LoopbackServer service(RawAnswer(okHead("{}")));
    LoopbackServer proxy(RawAnswer(okHead("{}")));
    for (const char* variable : {"http_proxy", "ALL_PROXY", "all_proxy"}) {
        SCOPED_TRACE(variable);
        // Each variable is set alone and restored before the next pass, so a failure belongs to
        // the name in the trace.
        const ScopedEnv viaProxy(variable, proxy.base());
        EXPECT_EQ(outcome(sdk::Client{}.Do(get(service.base() + "/v1/x"))), "OK");
    }
    // Three passes, each with one closed connection, must all have arrived here directly.
    EXPECT_EQ(service.connections(), 3);
    EXPECT_EQ(proxy.connections(), 0);
}

TEST(ServiceLimits, AnswersBeyondTheLimitFailAsTransportErrors) {
    // Starts at the colon because the full message puts the method and the URL in front, and the
    // URL holds a port that is known only once the server runs.
    const std::string tooLarge = ": the answer is larger than 8 MiB, the limit for this request";
    // The first row declares 700 MiB but supplies 9 MiB, and the second declares nothing, so the
    // limit has to hold for received bytes as well as for a declared length. In the third, the
    // size error takes the place of the 403. The last sits exactly on 8 * 1048576 = 8388608 bytes
    // and has to get past the limit to the JSON parser.
    const struct {
        const char* why;
        Answer script;
        std::string want;  // "" for success
    } cases[] = {
        {"declared length over the limit",
         RawAnswer("HTTP/1.1 200 OK\r\nContent-Length: 734003200\r\nConnection: close\r\n\r\n", "",
                   9 * kMiB),
         tooLarge},
        {"no declared length, more bytes than the limit",
         RawAnswer("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", "", 8 * kMiB + 1), tooLarge},
        {"a refusal whose body is over the limit",
         RawAnswer("HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n", "", 9 * kMiB), tooLarge},
        {"exactly the limit is read (and then fails as JSON)",
         RawAnswer("HTTP/1.1 200 OK\r\nContent-Length: 8388608\r\nConnection: close\r\n\r\n", "",
                   8 * kMiB),
         "invalid JSON answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LoopbackServer service(c.script);
        const std::string url = service.base() + "/v1/cux/i/hsms";
        const std::string got = outcome(sdk::Client{}.Do(get(url)));
        // The size error is fixed text and is compared whole. The JSON error is compared by its
        // beginning, which leaves the parser's details free to vary.
        if (c.want == tooLarge) {
            EXPECT_EQ(got, "GET " + url + tooLarge);
        } else {
            EXPECT_TRUE(got.starts_with(c.want)) << got;
        }
    }
}

// The list of an instance's crypto units grows with the fleet (about 140 bytes
// per unit): it may take 32 MiB, every other answer 8 MiB.
TEST(ServiceLimits, TheCryptoUnitListHasALimitOfItsOwn) {
    // A valid answer of the given size: an empty list, and a member that is
    // ignored.
    const auto padded = [](const std::string& list, std::size_t size) {
        // The filler is the size less the head and the two closing characters, so the body has
        // exactly the requested length. For "hsms" the head is 18 characters, and 9 MiB (9437184)
        // needs 9437164 of filler. The size must be at least the head plus 2, or the unsigned
        // subtraction wraps round.
        const std::string head = "{\"" + list + "\":[],\"pad\":\"";
        return head + std::string(size - head.size() - 2, 'x') + "\"}";
    };
    // The unit list is tried at its limit and one byte above it. The instance list at one byte
    // over 8 MiB shows that the larger allowance does not extend to other answers.
    const struct {
        const char* why;
        bool unitList;
        std::size_t size;
        std::string want;  // "" for success
    } cases[] = {
        {"a unit list over 8 MiB", true, 9 * kMiB, ""},
        {"a unit list of exactly 32 MiB", true, 32 * kMiB, ""},
        {"a unit list over 32 MiB", true, 32 * kMiB + 1,
         "the answer is larger than 32 MiB, the limit for this request"},
        {"an instance list over 8 MiB", false, 8 * kMiB + 1,
         "the answer is larger than 8 MiB, the limit for this request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LoopbackServer service(
            RawAnswer(okHead(padded(c.unitList ? "hsms" : "instances", c.size))));
        // Sends the builders to the loopback server, since the context itself has no endpoint. It
        // is declared after the server, so the variable is restored before the server goes away.
        const ScopedEnv priv("CUX_PRIVATE_ADDR", service.base());
        FakeContext ctx;
        // Stays "OK" unless a submit fails, so both kinds of request share the checks below.
        std::string got = "OK";
        std::string url;
        if (c.unitList) {
            auto req = common::CreateQueryDomainsHttpRequest(ctx, "inst-1");
            ASSERT_TRUE(req);
            // Kept because the expected error names the URL that was requested.
            url = req->rawUrl;
            const auto units = common::SubmitQueryDomainsRequest(*req);
            if (!units) got = units.error().text();
        } else {
            auto req = common::CreateQueryCryptoInstancesRequest(ctx);
            ASSERT_TRUE(req);
            url = req->rawUrl;
            const auto ids = common::SubmitQueryCryptoInstancesRequest(*req);
            if (!ids) got = ids.error().text();
        }
        if (c.want.empty()) {
            EXPECT_EQ(got, "OK");
        } else {
            // Each submit function puts its own first line before the transport error, which then
            // follows unchanged after "Message: ".
            const std::string prefix =
                c.unitList ? "Error querying crypto units." : "Error querying service instances.";
            EXPECT_EQ(got, prefix + "\nMessage: GET " + url + ": " + c.want);
        }
    }
}

TEST(ServiceLimits, AStalledTransferFails) {
    // One byte of the promised 100 is sent, so the client has reason to go on waiting for the
    // other 99.
    Answer stalling = RawAnswer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "{");
    stalling.stall = true;
    LoopbackServer service(stalling);
    const std::string url = service.base() + "/v1/cux/i/hsms";
    // A steady clock is needed here, because a change of the system time during the wait would
    // spoil the measured interval.
    const auto started = std::chrono::steady_clock::now();
    // The limits are a size of 1 MiB, which this answer does not come near, and 2 seconds of
    // stalling, which the error text repeats.
    const std::string got = outcome(sdk::Client{sdk::TransferLimits{kMiB, 2}}.Do(get(url)));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(got, "GET " + url + ": the transfer stalled (less than 1 byte/s for 2 s)");
    // The lower bound shows that the client really waited out the stall time instead of giving up
    // early. The upper one is loose, to leave room for a busy machine.
    EXPECT_GE(waited, std::chrono::seconds(2));
    EXPECT_LT(waited, std::chrono::seconds(20));
}

// Text from the service reaches the screen only without its control characters.
TEST(ServiceLimits, ServiceTextLosesItsControlCharacters) {
    // Holds six characters to replace: two escapes, a bell, a carriage return, a delete and
    // U+009B, which takes two bytes in UTF-8. Each becomes a single U+FFFD, written EF BF BD
    // below. The tab and the line feed stay, as a message may span lines.
    const std::string hostile = "\x1b]2;pwned\x07\x1b[2J\rsee\tthis\nline\x7f\xc2\x9b";
    const std::string tamed =
        "\xEF\xBF\xBD]2;pwned\xEF\xBF\xBD\xEF\xBF\xBD[2J\xEF\xBF\xBDsee\tthis\nline"
        "\xEF\xBF\xBD\xEF\xBF\xBD";
    {
        LoopbackServer service(
            RawAnswer("HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n", hostile));
        const ScopedEnv priv("CUX_PRIVATE_ADDR", service.base());
        FakeContext ctx;
        auto req = common::CreateQueryDomainsHttpRequest(ctx, "inst-1");
        ASSERT_TRUE(req);
        const auto units = common::SubmitQueryDomainsRequest(*req);
        ASSERT_FALSE(units);
        // The body of a refusal is shown to the user as the message, so it must already be cleaned
        // when it gets into the error text.
        EXPECT_EQ(units.error().text(),
                  "Error querying crypto units.\nStatus code: 403\nMessage: " + tamed);
    }
    {
        // JSON carries the same characters escaped; the readers take them out.
        const std::string answer =
            R"({"hsms":[{"hsm_id":"h\u001b[2J","location":"[z].[h].[1].[2]\r",)"
            R"("serial_number":"s\u009b1m"}]})";
        // The raw answer has no control bytes in it, only JSON escapes. Cleaning the text before
        // parsing would therefore find nothing; it has to happen on the decoded strings.
        LoopbackServer service(RawAnswer(okHead(answer)));
        const ScopedEnv priv("CUX_PRIVATE_ADDR", service.base());
        FakeContext ctx;
        auto req = common::CreateQueryDomainsHttpRequest(ctx, "inst-1");
        ASSERT_TRUE(req);
        const auto units = common::SubmitQueryDomainsRequest(*req);
        ASSERT_TRUE(units) << units.error().text();
        // All three fields are checked because each is a separate string from the service. Using
        // at() turns a missing entry into a test failure instead of an invalid access.
        EXPECT_EQ(units->hsmIds.at(0), "h\xEF\xBF\xBD[2J");
        EXPECT_EQ(units->locations.at(0), "[z].[h].[1].[2]\xEF\xBF\xBD");
        EXPECT_EQ(units->serialNumbers.at(0),
                  "s\xEF\xBF\xBD"
                  "1m");
    }
    {
        // Identifiers are one line each: a line feed in one would add a made-up
        // row to the crypto-unit table (the refusal's body above keeps its own).
        const std::string answer =
            R"({"hsms":[{"hsm_id":"h\n2","location":"[z].[h].[1].[2]\n3   true",)"
            R"("serial_number":"s\n1"}]})";
        // The escapes decode to line feeds, which a refusal's message may keep but these fields
        // may not. If the one in the location survived, "3   true" would begin a line of its own.
        LoopbackServer service(RawAnswer(okHead(answer)));
        const ScopedEnv priv("CUX_PRIVATE_ADDR", service.base());
        FakeContext ctx;
        auto req = common::CreateQueryDomainsHttpRequest(ctx, "inst-1");
        ASSERT_TRUE(req);
        const auto units = common::SubmitQueryDomainsRequest(*req);
        ASSERT_TRUE(units) << units.error().text();
        // The literals are split after the replacement character because the digit that follows
        // would otherwise be read as part of the hexadecimal escape.
        EXPECT_EQ(units->hsmIds.at(0),
                  "h\xEF\xBF\xBD"
                  "2");
        EXPECT_EQ(units->locations.at(0),
                  "[z].[h].[1].[2]\xEF\xBF\xBD"
                  "3   true");
        EXPECT_EQ(units->serialNumbers.at(0),
                  "s\xEF\xBF\xBD"
                  "1");
    }
    {
        // Instance identifiers come back through another submit function, so they need a check of
        // their own. The escape here decodes to a bell.
        const std::string answer = R"({"instances":[{"crypto_instance_id":"i\u0007d"}]})";
        LoopbackServer service(RawAnswer(okHead(answer)));
        const ScopedEnv priv("CUX_PRIVATE_ADDR", service.base());
        FakeContext ctx;
        auto req = common::CreateQueryCryptoInstancesRequest(ctx);
        ASSERT_TRUE(req);
        const auto ids = common::SubmitQueryCryptoInstancesRequest(*req);
        ASSERT_TRUE(ids) << ids.error().text();
        EXPECT_EQ(ids->at(0),
                  "i\xEF\xBF\xBD"
                  "d");
    }
}
