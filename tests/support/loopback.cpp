/*
 * Serves canned HTTP answers over plain or TLS sockets. One thread accepts connections and starts
 * a worker for each, which does the handshake, collects a request from the byte stream, records it
 * and sends a copy of the current answer, repeating while that answer keeps the connection open.
 * Workers and the test's own thread meet in the answer and the records, under one mutex. Waits for
 * input look at an atomic stop flag between short polls, which lets the destructor join the
 * threads without closing sockets under them.
 */
#include "support/loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string_view>

namespace testing_support {

namespace {

// The longest a single poll waits before the stop flag is looked at again.
constexpr int kPollMs = 50;

std::string reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// True also when the peer has hung up or the socket has an error, since poll reports those as
// events too; the read or accept that follows finds out which. An interrupted poll is simply
// repeated.
bool readable(int fd, const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, kPollMs);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
    return false;
}

}  // namespace

Answer RawAnswer(std::string head, std::string body, std::size_t filler) {
    Answer a;
    a.head = std::move(head);
    a.body = std::move(body);
    a.filler = filler;
    return a;
}

Answer JsonAnswer(int status, const std::string& body, const std::string& location) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    if (!location.empty()) head += "Location: " + location + "\r\n";
    head += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n";
    Answer a = RawAnswer(head, body);
    // Content-Length tells the client where the body ends, so the connection need not close to
    // mark it.
    a.keepOpen = true;
    return a;
}

Answer ClosingAnswer(const std::string& body) {
    return RawAnswer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n",
                     body);
}

// One accepted connection, plain or TLS. Blocking calls are bounded by the
// socket's time-outs, so a client that stops half-way cannot hold a thread.
class LoopbackServer::Connection {
  public:
    // Takes over `fd`, which the destructor closes. The handshake runs here, on the worker's
    // thread, so a slow client does not keep others from being accepted. Without a context the
    // connection is plain and cannot fail.
    Connection(int fd, SSL_CTX* ctx, const std::atomic<bool>& stop) : m_fd(fd), m_stop(stop) {
        const timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        if (!ctx) return;
        m_ssl = SSL_new(ctx);
        if (!m_ssl || SSL_set_fd(m_ssl, fd) != 1 || SSL_accept(m_ssl) != 1) {
            m_failed = true;
        } else if (const char* group = SSL_group_to_name(m_ssl, SSL_get_negotiated_group(m_ssl))) {
            m_group = group;
        }
        // A client that refuses our certificate ends the handshake; that is its verdict.
        ERR_clear_error();
    }
    ~Connection() {
        // SSL_free leaves the descriptor open, because SSL_set_fd does not hand over its
        // ownership; it is closed separately, after the SSL object that uses it.
        if (m_ssl) SSL_free(m_ssl);
        ::close(m_fd);
    }
    bool failed() const { return m_failed; }
    const std::string& group() const { return m_group; }

    // Appends what arrives; false when the client has gone or the server stops.
    bool receive(std::string& into) {
        // OpenSSL may hold decrypted bytes of a record it has already taken off the socket.
        // Polling would not see them and could wait for data that never comes, so they are asked
        // for first.
        if (!(m_ssl && SSL_pending(m_ssl) > 0) && !readable(m_fd, m_stop)) return false;
        char buf[16 * 1024];
        const int n = m_ssl ? SSL_read(m_ssl, buf, sizeof buf)
                            : static_cast<int>(::recv(m_fd, buf, sizeof buf, 0));
        if (n <= 0) return false;
        into.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    bool send(std::string_view bytes) {
        // One write may take only part: of 100 bytes with 60 taken, the last 40 go round again.
        // Empty input counts as sent without a write, which an answer without a body relies on.
        while (!bytes.empty() && !m_stop) {
            const int n =
                m_ssl ? SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size()))
                      : static_cast<int>(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return bytes.empty();
    }

    // Held until the client closes (the read sees the end) or 30 s pass.
    void hold() {
        char buf[4096];
        // 600 rounds of 50 ms make the 30 s; a round in which data arrives ends sooner. That data
        // is read straight from the socket and dropped, under TLS without decrypting it, as only
        // the end of the stream matters.
        for (int i = 0; i < 600 && !m_stop; ++i) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, kPollMs) > 0 && ::recv(m_fd, buf, sizeof buf, 0) <= 0) return;
        }
    }

  private:
    int m_fd;
    const std::atomic<bool>& m_stop;
    SSL* m_ssl = nullptr;
    bool m_failed = false;
    std::string m_group;
};

// A failed step is reported as a test failure and leaves an object with port 0 and no accepting
// thread, which the destructor can still take down.
LoopbackServer::LoopbackServer(Answer answer, std::optional<Tls> tls, const std::string& host)
    : m_host(host), m_tls(tls.has_value()), m_answer(std::move(answer)) {
    if (tls) {
        // A TLS write to a client that has gone raises SIGPIPE, which would end
        // the test program; the write's error is what the server needs.
        std::signal(SIGPIPE, SIG_IGN);
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        // The deleter restores the type, so the header can hold the context as void and needs no
        // OpenSSL header.
        m_ctx = std::shared_ptr<void>(ctx, [](void* p) { SSL_CTX_free(static_cast<SSL_CTX*>(p)); });
        if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls->certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, tls->keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            ADD_FAILURE() << "could not load the server's certificate and key";
            return;
        }
        if (!tls->groups.empty() && SSL_CTX_set1_groups_list(ctx, tls->groups.c_str()) != 1) {
            ADD_FAILURE() << "could not set the server's groups " << tls->groups;
            return;
        }
    }
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    socklen_t len = sizeof addr;
    // The address leaves the port at 0, so the system picks a free one and getsockname reads it
    // back; servers running side by side do not collide.
    if (m_fd < 0 || ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(m_fd, 16) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ADD_FAILURE() << "could not listen on " << host;
        return;
    }
    m_port = ntohs(addr.sin_port);
    // Started last, when the socket is already listening: a client may connect as soon as the
    // constructor returns, and waits in the backlog until it is accepted.
    m_acceptor = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
    // The order matters. The accepting thread is joined first, so that no worker can be added
    // after the list is taken, and the listening socket is closed when nothing polls it any more.
    m_stop = true;
    if (m_acceptor.joinable()) m_acceptor.join();
    std::vector<std::thread> workers;
    {
        // The list is moved out so that the joins run without the lock: a worker may still need
        // the mutex to finish.
        const std::lock_guard<std::mutex> lock(m_mutex);
        workers.swap(m_workers);
    }
    for (std::thread& t : workers) t.join();
    if (m_fd >= 0) ::close(m_fd);
}

std::string LoopbackServer::base() const {
    return std::string(m_tls ? "https://" : "http://") + m_host + ":" + std::to_string(m_port);
}

void LoopbackServer::answer(Answer a) {
    // A request whose answer has already been copied keeps the old one; later requests get the new
    // one, on open connections too.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = std::move(a);
}

std::vector<Received> LoopbackServer::received() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<std::string> LoopbackServer::groups() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_groups;
}

int LoopbackServer::requests() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_received.size());
}

void LoopbackServer::acceptLoop() {
    while (readable(m_fd, m_stop)) {
        const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept loses one client, not the server.
        if (c < 0) continue;
        ++m_connections;
        // Finished workers stay in the list until the destructor joins them.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_workers.emplace_back([this, c] { serve(c); });
    }
}

void LoopbackServer::serve(int fd) {
    Connection conn(fd, static_cast<SSL_CTX*>(m_ctx.get()), m_stop);
    if (conn.failed()) return;
    if (!conn.group().empty()) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_groups.push_back(conn.group());
    }
    // Outlives a single request: bytes read beyond one are the start of the next on the same
    // connection.
    std::string in;
    while (!m_stop) {
        std::size_t headEnd;
        while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
            if (!conn.receive(in)) return;
        }
        Received r;
        // A view into `in`, valid only until more is received, because appending may move the
        // string. What is kept goes into `r` as copies before the body is read.
        const std::string_view head = std::string_view(in).substr(0, headEnd);
        std::size_t lineEnd = head.find("\r\n");
        const std::string_view requestLine = head.substr(0, lineEnd);
        const std::size_t sp1 = requestLine.find(' ');
        // Searching from the end keeps blanks inside the target. In "POST /x HTTP/1.1" the blanks
        // are at 4 and 7, which leaves the two characters "/x".
        const std::size_t sp2 = requestLine.rfind(' ');
        r.method = requestLine.substr(0, sp1);
        r.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        r.version = requestLine.substr(sp2 + 1);
        std::size_t bodyLength = 0;
        while (lineEnd != std::string_view::npos) {
            const std::size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            // The last header has no line end after it, so lineEnd is npos here and substr takes
            // the rest of the head.
            const std::string_view line = head.substr(start, lineEnd - start);
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            const std::string name(line.substr(0, colon));
            // Values of a repeated name are joined without a separator: "a" and "b" become "ab".
            // The lower-case copy below serves only the comparison.
            r.headers[name] += value;
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            if (lower == "content-length") bodyLength = std::stoul(std::string(value));
        }
        // With the head ending at 40 and a body of 10 bytes, the request takes 40 + 4 + 10 = 54
        // bytes.
        const std::size_t total = headEnd + 4 + bodyLength;
        while (in.size() < total) {
            if (!conn.receive(in)) return;
        }
        r.body = in.substr(headEnd + 4, bodyLength);
        in.erase(0, total);

        Answer a;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // Recorded before anything is sent, so a client that has its answer finds its request
            // in received(). Sending happens after the lock is released, so a slow client does not
            // hold up the others.
            m_received.push_back(std::move(r));
            a = m_answer;
        }
        if (!conn.send(a.head) || !conn.send(a.body)) return;
        const std::string chunk(64 * 1024, 'x');
        // Sent in pieces to keep memory small: 150000 bytes go out as 65536, 65536 and 18928.
        for (std::size_t left = a.filler; left > 0;) {
            const std::size_t n = std::min(left, chunk.size());
            if (!conn.send(std::string_view(chunk).substr(0, n))) return;
            left -= n;
        }
        if (a.stall) conn.hold();
        if (!a.keepOpen) return;
    }
}

}  // namespace testing_support
