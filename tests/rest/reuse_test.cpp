// Requests of one run share their connections: fewer handshakes, the same
// checks. Servers count the connections they accepted.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/tls_ca.h"
#include "rest/rest_fixtures.h"
#include "sdk/rest.h"
#include "support/testing.h"

using rest_test::ScopedEnv;

namespace {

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

// An HTTPS server on loopback that answers "{}" and counts the connections it
// accepted by their client ports.
class CountingTlsServer {
  public:
    explicit CountingTlsServer(const sim::TlsFiles& files)
        : m_server(files.serverCert.c_str(), files.serverKey.c_str()) {
        // Idle connections of the client's pool must not hold up stop().
        m_server.set_keep_alive_timeout(1);
        // The library's default closes a connection after five requests.
        m_server.set_keep_alive_max_count(1000);
        m_server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_ports.insert(req.remote_port);
                ++m_requests;
            }
            res.set_content("{}", "application/json");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~CountingTlsServer() {
        m_server.stop();
        m_thread.join();
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/v1/x"; }
    std::size_t connections() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_ports.size();
    }
    int requests() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

  private:
    httplib::SSLServer m_server;
    int m_port = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::set<int> m_ports;
    int m_requests = 0;
};

// A plain HTTP server on loopback that answers each request with "{}" and then
// closes the connection, saying so first (Connection: close) or not at all, as
// a server does that drops idle connections at once.
class ClosingServer {
  public:
    explicit ClosingServer(bool announce) : m_announce(announce) {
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
    ~ClosingServer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/v1/x"; }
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
    void answer(int c) const {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            request.append(buf, static_cast<std::size_t>(n));
        }
        const std::string reply =
            std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n") +
            "Content-Length: 2\r\n" + (m_announce ? "Connection: close\r\n" : "") + "\r\n{}";
        (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    bool m_announce;
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
};

class ConnectionReuse : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
            unsetenv(name);
        }
        s_dir = new testing_support::TempDir();
        s_otherDir = new testing_support::TempDir();
        auto files = sim::WriteTestTlsFiles(s_dir->path());
        ASSERT_TRUE(files) << files.error().text();
        auto other = sim::WriteTestTlsFiles(s_otherDir->path());
        ASSERT_TRUE(other) << other.error().text();
        s_files = *files;
        s_otherCa = other->caCert;
    }
    static void TearDownTestSuite() {
        delete s_dir;
        delete s_otherDir;
    }

    ScopedEnv m_caFile{"SSL_CERT_FILE", s_files.caCert};
    ScopedEnv m_caDir{"SSL_CERT_DIR", std::nullopt};

    static inline testing_support::TempDir* s_dir = nullptr;
    static inline testing_support::TempDir* s_otherDir = nullptr;
    static inline sim::TlsFiles s_files;
    static inline std::string s_otherCa;
};

TEST_F(ConnectionReuse, RequestsOneAfterTheOtherShareOneConnection) {
    CountingTlsServer server(s_files);
    for (int i = 0; i < 5; ++i) {
        // A new client each time, as every request of the program makes one.
        EXPECT_EQ(outcome(sdk::Client{}.Do(get(server.url()))), "OK") << "request " << i;
    }
    EXPECT_EQ(server.requests(), 5);
    EXPECT_EQ(server.connections(), 1u);
}

TEST_F(ConnectionReuse, ThreadsNeverOpenMoreConnectionsThanRequestsInFlight) {
    CountingTlsServer server(s_files);
    constexpr int kThreads = 4;
    constexpr int kEach = 6;
    std::atomic<int> failures{0};
    for (int round = 0; round < 2; ++round) {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kEach; ++i) {
                    if (outcome(sdk::Client{}.Do(get(server.url()))) != "OK") ++failures;
                }
            });
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(server.requests(), 2 * kThreads * kEach);
    // The second round's threads take the connections the first round left.
    EXPECT_LE(server.connections(), static_cast<std::size_t>(kThreads));
}

// A kept connection was verified under the trust in force when it was opened:
// under other roots the next request makes a new connection and checks again.
TEST_F(ConnectionReuse, AKeptConnectionIsNotUsedUnderOtherTrust) {
    CountingTlsServer server(s_files);
    EXPECT_EQ(outcome(sdk::Client{}.Do(get(server.url()))), "OK");
    {
        const ScopedEnv otherRoots("SSL_CERT_FILE", s_otherCa);
        const std::string got = outcome(sdk::Client{}.Do(get(server.url())));
        EXPECT_NE(got, "OK");
        EXPECT_NE(got.find("certificate"), std::string::npos) << got;
    }
    EXPECT_EQ(outcome(sdk::Client{}.Do(get(server.url()))), "OK");
    EXPECT_EQ(server.requests(), 2);
}

TEST_F(ConnectionReuse, AServerThatClosesAfterEachAnswerGetsFreshConnections) {
    for (const bool announce : {true, false}) {
        SCOPED_TRACE(announce ? "Connection: close" : "closed without notice");
        ClosingServer server(announce);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(outcome(sdk::Client{}.Do(get(server.url()))), "OK") << "request " << i;
            // Without notice the close may still be on its way when the next
            // request starts; libcurl then retries on a fresh connection.
            if (!announce && i == 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(server.connections(), 4);
    }
}

}  // namespace
