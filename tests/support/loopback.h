// One HTTP server on a loopback address for the service-client tests, plain or
// over TLS. It answers every request with the answer the test last set, byte
// for byte (so a test can send what no well-behaved server would), keeps what it
// received, and counts the connections it accepted. Each connection has its own
// thread, so clients that keep connections open can run side by side.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct Received {
    std::string method, target, version, body;
    std::map<std::string, std::string> headers;  // as sent; a repeated name's values joined
};

// What the server sends for one request.
struct Answer {
    std::string head;        // status line and header lines, with the empty line after them
    std::string body;        // sent after the head
    std::size_t filler = 0;  // then this many bytes of 'x'
    bool stall = false;      // then hold the connection until the client goes (at most 30 s)
    bool keepOpen = false;   // wait for the next request on the connection; else close it
};

// These bytes, then `filler` bytes of 'x'; then the connection closes.
Answer RawAnswer(std::string head, std::string body = "", std::size_t filler = 0);
// An ordinary JSON answer on a connection that stays open, with a Location
// header when `location` is not empty.
Answer JsonAnswer(int status, const std::string& body, const std::string& location = "");
// 200 with `body` and "Connection: close", after which the connection closes.
Answer ClosingAnswer(const std::string& body);

class LoopbackServer {
  public:
    // PEM files of the server's certificate (chain) and key, for https.
    struct Tls {
        std::string certFile;
        std::string keyFile;
        // The key exchange groups the server accepts, as OpenSSL lists them
        // ("P-384:P-521"); empty: OpenSSL's configuration.
        std::string groups = {};
    };

    explicit LoopbackServer(Answer answer, std::optional<Tls> tls = std::nullopt,
                            const std::string& host = "127.0.0.1");
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return m_port; }
    // "http://host:port" or "https://host:port".
    std::string base() const;
    void answer(Answer a);
    std::vector<Received> received();
    int requests();
    int connections() const { return m_connections; }
    // The key exchange group of each TLS handshake that completed, by
    // OpenSSL's name ("x25519", "secp384r1"), in the order they completed.
    std::vector<std::string> groups();

  private:
    class Connection;
    void acceptLoop();
    void serve(int fd);

    std::string m_host;
    bool m_tls = false;
    std::shared_ptr<void> m_ctx;  // the TLS context, when there is one
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_acceptor;
    std::mutex m_mutex;  // guards everything below
    std::vector<std::thread> m_workers;
    Answer m_answer;
    std::vector<Received> m_received;
    std::vector<std::string> m_groups;
};

}  // namespace testing_support
