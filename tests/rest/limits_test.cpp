// What a faulty or hostile service cannot do to the client: reach a proxy with
// the token, grow the program without end, keep it waiting for ever, or drive
// the terminal with its texts.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/httpRequests.h"
#include "rest/rest_fixtures.h"
#include "sdk/rest.h"

using rest_test::FakeContext;
using rest_test::ScopedEnv;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// A loopback listener that answers each connection with fixed bytes: `head`,
// then `bodyBytes` bytes of 'x', then, unless `stall`, closes. A stalled
// connection is held open until the client gives up.
class RawServer {
  public:
    struct Script {
        std::string head;
        std::size_t bodyBytes = 0;
        bool stall = false;
    };

    explicit RawServer(Script script) : m_script(std::move(script)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "could not listen on loopback";
            return;
        }
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~RawServer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int connections() const { return m_connections; }

  private:
    void serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++m_connections;
            answer(c);
            ::close(c);
        }
    }
    void answer(int c) {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            request.append(buf, static_cast<std::size_t>(n));
        }
        if (!sendAll(c, m_script.head)) return;
        const std::string chunk(64 * 1024, 'x');
        for (std::size_t left = m_script.bodyBytes; left > 0 && !m_stop;) {
            const std::size_t n = std::min(left, chunk.size());
            if (!sendAll(c, std::string_view(chunk).substr(0, n))) return;
            left -= n;
        }
        // Held until the client closes (the read sees the end) or 30 s pass.
        for (int i = 0; m_script.stall && i < 600 && !m_stop; ++i) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && ::recv(c, buf, sizeof buf, 0) <= 0) return;
        }
    }
    static bool sendAll(int c, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    Script m_script;
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
};

std::string okHead(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

sdk::Request get(const std::string& url) {
    sdk::Request r;
    r.method = "GET";
    r.rawUrl = url;
    r.Set("Authorization", "Bearer secret-token");
    return r;
}

// The error text of the result, or "OK".
std::string outcome(const sdk::Result<sdk::Reply>& r) {
    if (!r) return r.error().text();
    if (const auto* refused = std::get_if<sdk::ErrorResponse>(&*r)) return refused->Error();
    return "OK";
}

}  // namespace

TEST(ServiceLimits, PlainHttpToThisComputerNeverGoesThroughAProxy) {
    RawServer service({okHead("{}")});
    RawServer proxy({okHead("{}")});
    for (const char* variable : {"http_proxy", "ALL_PROXY", "all_proxy"}) {
        SCOPED_TRACE(variable);
        const ScopedEnv viaProxy(variable, proxy.base());
        EXPECT_EQ(outcome(sdk::Client{}.Do(get(service.base() + "/v1/x"))), "OK");
    }
    EXPECT_EQ(service.connections(), 3);
    EXPECT_EQ(proxy.connections(), 0);
}

TEST(ServiceLimits, AnswersBeyondTheLimitFailAsTransportErrors) {
    const std::string tooLarge = ": the answer is larger than the 8388608 bytes accepted";
    const struct {
        const char* why;
        RawServer::Script script;
        std::string want;  // "" for success
    } cases[] = {
        {"declared length over the limit",
         {"HTTP/1.1 200 OK\r\nContent-Length: 734003200\r\nConnection: close\r\n\r\n", 9 * kMiB},
         tooLarge},
        {"no declared length, more bytes than the limit",
         {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", 8 * kMiB + 1},
         tooLarge},
        {"a refusal whose body is over the limit",
         {"HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n", 9 * kMiB},
         tooLarge},
        {"exactly the limit is read (and then fails as JSON)",
         {"HTTP/1.1 200 OK\r\nContent-Length: 8388608\r\nConnection: close\r\n\r\n", 8 * kMiB},
         "invalid JSON answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        RawServer service(c.script);
        const std::string url = service.base() + "/v1/cux/i/hsms";
        const std::string got = outcome(sdk::Client{}.Do(get(url)));
        if (c.want == tooLarge) {
            EXPECT_EQ(got, "GET " + url + tooLarge);
        } else {
            EXPECT_TRUE(got.starts_with(c.want)) << got;
        }
    }
}

TEST(ServiceLimits, AStalledTransferFails) {
    RawServer service({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{", 0, true});
    const std::string url = service.base() + "/v1/cux/i/hsms";
    const auto started = std::chrono::steady_clock::now();
    const std::string got = outcome(sdk::Client{sdk::TransferLimits{kMiB, 2}}.Do(get(url)));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(got, "GET " + url + ": the transfer stalled (less than 1 byte/s for 2 s)");
    EXPECT_GE(waited, std::chrono::seconds(2));
    EXPECT_LT(waited, std::chrono::seconds(20));
}

// Text from the service reaches the screen only without its control characters.
TEST(ServiceLimits, ServiceTextLosesItsControlCharacters) {
    const std::string hostile = "\x1b]2;pwned\x07\x1b[2J\rsee\tthis\nline\x7f\xc2\x9b";
    const std::string tamed =
        "\xEF\xBF\xBD]2;pwned\xEF\xBF\xBD\xEF\xBF\xBD[2J\xEF\xBF\xBDsee\tthis\nline"
        "\xEF\xBF\xBD\xEF\xBF\xBD";
    {
        RawServer service({"HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n" + hostile});
        const ScopedEnv priv("CUX_PRIVATE_ADDR", service.base());
        FakeContext ctx;
        auto req = common::CreateQueryDomainsHttpRequest(ctx, "inst-1");
        ASSERT_TRUE(req);
        const auto units = common::SubmitQueryDomainsRequest(*req);
        ASSERT_FALSE(units);
        EXPECT_EQ(units.error().text(),
                  "Error querying crypto units.\nStatus code: 403\nMessage: " + tamed);
    }
    {
        // JSON carries the same characters escaped; the readers take them out.
        const std::string answer =
            R"({"hsms":[{"hsm_id":"h\u001b[2J","location":"[z].[h].[1].[2]\r",)"
            R"("serial_number":"s\u009b1m"}]})";
        RawServer service({okHead(answer)});
        const ScopedEnv priv("CUX_PRIVATE_ADDR", service.base());
        FakeContext ctx;
        auto req = common::CreateQueryDomainsHttpRequest(ctx, "inst-1");
        ASSERT_TRUE(req);
        const auto units = common::SubmitQueryDomainsRequest(*req);
        ASSERT_TRUE(units) << units.error().text();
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
        RawServer service({okHead(answer)});
        const ScopedEnv priv("CUX_PRIVATE_ADDR", service.base());
        FakeContext ctx;
        auto req = common::CreateQueryDomainsHttpRequest(ctx, "inst-1");
        ASSERT_TRUE(req);
        const auto units = common::SubmitQueryDomainsRequest(*req);
        ASSERT_TRUE(units) << units.error().text();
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
        const std::string answer = R"({"instances":[{"crypto_instance_id":"i\u0007d"}]})";
        RawServer service({okHead(answer)});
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
