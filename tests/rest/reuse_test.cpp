// Requests of one run share their connections: fewer handshakes, the same
// checks. Servers count the connections they accepted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lib/tls_ca.h"
#include "rest/rest_fixtures.h"
#include "sdk/rest.h"
#include "support/loopback.h"
#include "support/testing.h"

using rest_test::ScopedEnv;
using testing_support::ClosingAnswer;
using testing_support::JsonAnswer;
using testing_support::LoopbackServer;
using testing_support::RawAnswer;

using rest_test::get;
using rest_test::outcome;

namespace {

// An HTTPS server on loopback that answers "{}" and keeps the connection.
class CountingTlsServer : public LoopbackServer {
  public:
    explicit CountingTlsServer(const sim::TlsFiles& files)
        : LoopbackServer(JsonAnswer(200, "{}"), Tls{files.serverCert, files.serverKey}) {}
    std::string url() const { return base() + "/v1/x"; }
};

// A plain HTTP server on loopback that answers each request with "{}" and then
// closes the connection, saying so first (Connection: close) or not at all, as
// a server does that drops idle connections at once.
class ClosingServer : public LoopbackServer {
  public:
    explicit ClosingServer(bool announce)
        : LoopbackServer(announce
                             ? ClosingAnswer("{}")
                             : RawAnswer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                         "Content-Length: 2\r\n\r\n",
                                         "{}")) {}
    std::string url() const { return base() + "/v1/x"; }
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
    EXPECT_EQ(server.connections(), 1);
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
    EXPECT_LE(server.connections(), kThreads);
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
