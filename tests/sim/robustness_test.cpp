// The simulator with odd input: a host configuration written into a folder the
// user already has, a request whose path is not UTF-8, a client that keeps its
// connection open while the server stops.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "lib/hostconfig.h"
#include "simfixture.h"

namespace {

// Returns the permission bits together with set-id and sticky bits. A path that cannot be examined
// gives 0, which equals none of the modes expected below, so a missing file fails its check.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sends raw request bytes to the loopback port and returns the status line.
std::string rawRequest(int port, const std::string& bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string answer;
    // MSG_NOSIGNAL keeps a connection closed by the peer from ending the test process with
    // SIGPIPE. A partial send counts as a failure and leaves the answer empty.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(bytes.size())) {
        char buf[1024];
        // Reads until the peer closes, so a request has to ask for "Connection: close" or this
        // loop would wait on a kept connection.
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    if (fd >= 0) ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

}  // namespace

TEST(SimHostConfig, KeepsTheModeOfAnExistingFolderAndRestrictsANewOne) {
    testing_support::TempDir tmp;
    sim::World world;
    world.token = "Bearer t";
    const std::string existing = tmp.file("shared");
    ASSERT_EQ(::mkdir(existing.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(existing.c_str(), 0755), 0);  // whatever the umask
    ASSERT_TRUE(sim::WriteHostConfig(world, existing));
    EXPECT_EQ(modeOf(existing), 0755u);
    EXPECT_EQ(modeOf(existing + "/config.json"), 0600u);

    // The parent "new" does not exist either, so the call has to create both levels.
    const std::string created = tmp.file("new/host");
    ASSERT_TRUE(sim::WriteHostConfig(world, created));
    EXPECT_EQ(modeOf(created), 0700u);
    EXPECT_EQ(modeOf(created + "/config.json"), 0600u);
}

TEST(SimLog, ARequestWhosePathIsNotUtf8IsLoggedEscaped) {
    // HTTPS is off because rawRequest writes its bytes straight to the socket.
    simtest::RunningSim sim(sim::TopologyOptions{}, false);
    const std::string token = sim.world().token;
    const std::string status = rawRequest(sim.server->port(),
                                          "GET /v1/cux/%FF%C3/hsms HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                          "Authorization: " +
                                              token + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(status.starts_with("HTTP/1.1 ")) << status;
    // The byte FF never occurs in UTF-8 and C3 needs a continuation byte. The JSON library throws
    // by default when it dumps such a string, so the log has to keep the escaped form.
    EXPECT_EQ(status.find(" 500 "), std::string::npos) << status;
    const auto log = sim.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["path"], "/v1/cux/%FF%C3/hsms");
    EXPECT_EQ(log.back()["method"], "GET");
}

// A client that keeps its connection after its last request must not hold the
// stop: the library's own keep-alive wait is 5 s, and the end-to-end tests
// stop a server after every test.
TEST(SimStop, AKeptConnectionDoesNotHoldTheStop) {
    for (const bool https : {true, false}) {
        simtest::RunningSim sim(sim::TopologyOptions{}, https);
        auto client = sim.client();
        client->set_keep_alive(true);
        auto r = client->Get("/control/faults", sim.auth());
        ASSERT_TRUE(r) << "https " << https;
        ASSERT_EQ(r->status, 200);
        const auto start = std::chrono::steady_clock::now();
        sim.stop();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(2)) << "https " << https;
    }
}
