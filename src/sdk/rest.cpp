#include "sdk/rest.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "sdk/files.h"
#include "sdk/ossl.h"
#include "sdk/trustroots.h"

namespace sdk {
namespace {

using CurlPtr = std::unique_ptr<CURL, FreeWith<&curl_easy_cleanup>>;
using CurlHeaders = std::unique_ptr<curl_slist, FreeWith<&curl_slist_free_all>>;
using CurlUrlPtr = std::unique_ptr<CURLU, FreeWith<&curl_url_cleanup>>;
using CurlText = std::unique_ptr<char, FreeWith<&curl_free>>;
using CurlSharePtr = std::unique_ptr<CURLSH, FreeWith<&curl_share_cleanup>>;

// Long enough for a slow proxy, short enough that a dead address does not look
// like a hang. There is no limit on the whole exchange: the service may take its
// time to carry a request to a crypto module.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kMaxRedirects = 5;

// Where the run's trusted roots come from: SSL_CERT_FILE and SSL_CERT_DIR, as
// for OpenSSL's own tools, each in place of libcurl's built-in default bundle
// or folder when it is set.
struct TrustSource {
    std::string file;  // PEM certificates; empty: none
    std::string dir;   // hashed folders separated by ':'; empty: none
    auto operator<=>(const TrustSource&) const = default;
};

// Key exchange: X25519 first, the cheapest by far (a handshake that starts
// with a P-384 share costs the client about four times the CPU), then the NIST
// curves. A client sends a key share for its first group only, so the order
// decides what a handshake costs; a server that wants another of these groups
// still asks for it. A configuration that refuses one of these names (a FIPS
// provider has no X25519) keeps its own list.
constexpr const char* kKeyExchangeGroups = "X25519:P-256:P-384:P-521";

// Requests of one run reuse their connections. Each handle keeps the
// connections it opened (libcurl's connection cache, which also notices a
// connection the server has closed and opens a fresh one), and serves one
// request at a time, so a connection is never used by two threads at once.
// Handles go back to the pool after each request: a run opens at most as many
// connections to an endpoint as it had requests in flight at once. TLS sessions
// and name lookups are shared by all handles of a pool.
//
// A pool serves one trust source: its connections and sessions were all
// verified against the same roots, and libcurl, which sees no CA file of ours
// (the roots reach each connection through its TLS context), could not tell
// them apart. The environment does not change during a run, so a run has one.
class HandlePool {
  public:
    explicit HandlePool(TrustSource trust) : m_trust(std::move(trust)), m_share(curl_share_init()) {
        const bool set =
            m_share &&
            curl_share_setopt(m_share.get(), CURLSHOPT_LOCKFUNC, &HandlePool::lock) == CURLSHE_OK &&
            curl_share_setopt(m_share.get(), CURLSHOPT_UNLOCKFUNC, &HandlePool::unlock) ==
                CURLSHE_OK &&
            curl_share_setopt(m_share.get(), CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
            curl_share_setopt(m_share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) ==
                CURLSHE_OK &&
            curl_share_setopt(m_share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
        if (!set) m_share.reset();
    }
    // The idle handles close before the share they use.
    ~HandlePool() { m_idle.clear(); }

    CurlPtr take() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_idle.empty()) {
                CurlPtr h = std::move(m_idle.back());
                m_idle.pop_back();
                return h;
            }
        }
        CurlPtr h{curl_easy_init()};
        // Without the share the handle still works, with caches of its own.
        if (h && m_share) (void)curl_easy_setopt(h.get(), CURLOPT_SHARE, m_share.get());
        return h;
    }

    // Every option of the request goes (they point into the caller's frame);
    // the connections, the share and the caches stay.
    void give(CurlPtr h) {
        curl_easy_reset(h.get());
        const std::lock_guard<std::mutex> lock(m_mutex);
        try {
            m_idle.push_back(std::move(h));
        } catch (const std::exception&) {
            // Out of memory: the handle and its connections close.
        }
    }

    // The roots, read at the first call and shared by every connection after
    // it; a failure stays the answer for the run, as the roots would. Left to
    // itself libcurl reads the CA file again for every connection, each on the
    // connection's own thread, and OpenSSL decodes every certificate in it:
    // with a system bundle of some 150 roots that cost more CPU than the rest
    // of a listing.
    Result<X509_STORE*> roots() {
        const std::lock_guard<std::mutex> lock(m_rootsMutex);
        if (!m_roots && !m_rootsError) {
            auto loaded = LoadTrustedRoots(m_trust.file, m_trust.dir);
            if (loaded) {
                // The flags libcurl sets on a store it loads (peer verified, no
                // CRL file, partial chains not turned off): a chain may end in
                // any trusted certificate, and trusted issuers come first. Set
                // here, before the store is shared, and never changed after.
                X509_STORE_set_flags(loaded->get(),
                                     X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
                m_roots = std::move(*loaded);
            } else {
                m_rootsError = loaded.error().text();
            }
        }
        if (m_rootsError) return Error(*m_rootsError);
        return m_roots.get();
    }

    // libcurl calls this for every new TLS context, before the handshake.
    // The shared store becomes the context's verification store, which OpenSSL
    // checks the server's chain against in place of the context's own store.
    // libcurl keeps that one: depending on its version it fills it before or
    // after this call (with nothing, as it is told of no CA file) and sets its
    // flags there, so the shared store is never written to once made.
    static CURLcode prepareTls(CURL*, void* sslctx, void* self) {
        auto* ctx = static_cast<SSL_CTX*>(sslctx);
        auto roots = static_cast<HandlePool*>(self)->roots();
        if (!roots) return CURLE_SSL_CACERT_BADFILE;
        // Whatever flags libcurl has set by now still apply, through the
        // context's own verification parameters.
        const unsigned long flags =
            X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(SSL_CTX_get_cert_store(ctx)));
        if (X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx), flags) != 1 ||
            SSL_CTX_set1_verify_cert_store(ctx, *roots) != 1) {  // takes a reference of its own
            ClearOpensslErrors();
            return CURLE_SSL_CONNECT_ERROR;
        }
        if (SSL_CTX_set1_groups_list(ctx, kKeyExchangeGroups) != 1) ClearOpensslErrors();
        return CURLE_OK;
    }

    HandlePool(const HandlePool&) = delete;
    HandlePool& operator=(const HandlePool&) = delete;

  private:
    std::mutex& lockFor(curl_lock_data data) {
        const auto i = static_cast<std::size_t>(data);
        return m_locks[i < m_locks.size() ? i : 0];
    }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<HandlePool*>(self)->lockFor(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<HandlePool*>(self)->lockFor(data).unlock();
    }

    const TrustSource m_trust;
    std::mutex m_rootsMutex;
    X509StorePtr m_roots;
    std::optional<std::string> m_rootsError;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_locks;  // outlive the share
    CurlSharePtr m_share;
    std::mutex m_mutex;
    std::vector<CurlPtr> m_idle;
};

// The pools of the run, one per trust source, and libcurl's built-in defaults.
class Transport {
  public:
    static Transport& instance() {
        static Transport transport;
        return transport;
    }

    // The trust source the environment names now.
    TrustSource trustSource() const {
        const std::string file = envValue("SSL_CERT_FILE");
        const std::string dir = envValue("SSL_CERT_DIR");
        return {file.empty() ? m_defaults.file : file, dir.empty() ? m_defaults.dir : dir};
    }

    HandlePool& poolFor(const TrustSource& trust) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::unique_ptr<HandlePool>& pool = m_pools[trust];
        if (!pool) pool = std::make_unique<HandlePool>(trust);
        return *pool;
    }

    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

  private:
    // What libcurl would read with no CA file or folder named: its build's
    // bundle and folder (either may be absent).
    Transport() {
        const CurlPtr h{curl_easy_init()};
        char* file = nullptr;
        char* dir = nullptr;
        if (h && curl_easy_getinfo(h.get(), CURLINFO_CAINFO, &file) == CURLE_OK && file) {
            m_defaults.file = file;
        }
        if (h && curl_easy_getinfo(h.get(), CURLINFO_CAPATH, &dir) == CURLE_OK && dir) {
            m_defaults.dir = dir;
        }
    }

    static std::string envValue(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::string(v) : std::string();
    }

    TrustSource m_defaults;
    std::mutex m_mutex;
    std::map<TrustSource, std::unique_ptr<HandlePool>> m_pools;
};

// A pooled handle for the length of one request.
class PooledHandle {
  public:
    explicit PooledHandle(HandlePool& pool) : m_pool(pool), m_h(pool.take()) {}
    ~PooledHandle() {
        if (m_h) m_pool.give(std::move(m_h));
    }
    PooledHandle(const PooledHandle&) = delete;
    PooledHandle& operator=(const PooledHandle&) = delete;
    CURL* get() const { return m_h.get(); }

  private:
    HandlePool& m_pool;
    CurlPtr m_h;
};

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
        if (!isTokenChar(c)) return false;
    }
    return true;
}

// A value with a line break would end the header early and let the rest of the
// value pose as headers of its own.
bool isSafeHeaderValue(std::string_view v) {
    return v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

Result<UrlParts> splitUrl(const std::string& url) {
    CurlUrlPtr u{curl_url()};
    if (!u) return Error("Out of memory.");
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return Error("\"" + url + "\" is not a valid URL.");
    }
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) scheme = nullptr;
    const CurlText ownedScheme{scheme};
    if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) host = nullptr;
    const CurlText ownedHost{host};
    if (!scheme) return Error("\"" + url + "\" is not a valid URL.");
    return UrlParts{scheme, host ? host : ""};
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// libcurl answers "localhost" itself, without asking the resolver, so the name
// cannot be pointed elsewhere.
bool isLoopbackHost(std::string host) {
    if (equalsIgnoreCase(host, "localhost")) return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        in6_addr v6{};
        return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
    }
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// Why requests may go to this computer only, in a program that must never
// reach a network; set once at start (RestrictToThisComputer), read after.
std::optional<std::string> g_thisComputerOnly;

// The access token travels in every request, so a request goes out only over
// TLS, or to this computer where nothing crosses a network.
Status checkDestination(const std::string& url) {
    auto parts = splitUrl(url);
    if (!parts) return Error("The request was not sent: " + parts.error().text());
    if (g_thisComputerOnly && !isLoopbackHost(parts->host)) {
        return Error("The request was not sent to " + url + ": " + *g_thisComputerOnly);
    }
    if (equalsIgnoreCase(parts->scheme, "https")) return {};
    if (equalsIgnoreCase(parts->scheme, "http") && isLoopbackHost(parts->host)) return {};
    return Error("The request was not sent to " + url +
                 ": only https:// addresses are used (http:// only for 127.0.0.1, ::1 or "
                 "localhost), so that the access token never travels unencrypted.");
}

// The answer body as it arrives, up to the limit.
struct BodySink {
    std::string body;
    std::size_t limit = 0;
    bool tooLarge = false;
};

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* userdata) {
    auto* sink = static_cast<BodySink*>(userdata);
    const std::size_t n = size * count;
    if (n > sink->limit - sink->body.size()) {
        sink->tooLarge = true;
        return 0;  // libcurl then stops with CURLE_WRITE_ERROR
    }
    try {
        sink->body.append(data, n);
    } catch (const std::exception&) {
        return 0;
    }
    return n;
}

bool isPlainHttp(const std::string& url) {
    auto parts = splitUrl(url);
    return parts && equalsIgnoreCase(parts->scheme, "http");
}

bool isHttps(const std::string& url) {
    auto parts = splitUrl(url);
    return parts && equalsIgnoreCase(parts->scheme, "https");
}

Result<CurlHeaders> headerList(const std::map<std::string, std::vector<std::string>>& headers) {
    CurlHeaders list;
    const auto append = [&list](const std::string& line) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (!grown) return false;
        if (!list) list.reset(grown);  // later lines keep the head of the list
        return true;
    };
    for (const auto& [name, values] : headers) {
        if (!isToken(name)) return Error("invalid header field name \"" + name + "\"");
        for (const std::string& value : values) {
            if (!isSafeHeaderValue(value)) return Error("invalid header field value for " + name);
            // libcurl reads "Name:" as "do not send Name"; "Name;" sends it empty.
            if (!append(value.empty() ? name + ";" : name + ": " + value)) {
                return Error("Out of memory.");
            }
        }
    }
    // A body over 1 KiB would otherwise wait for a "100 Continue" that many
    // servers never send.
    if (!append("Expect:")) return Error("Out of memory.");
    return list;
}

}  // namespace

Result<nlohmann::json> DecodeJSONAnswer(const std::string& body) {
    if (body.empty()) return Error("empty response body");
    nlohmann::json answer;
    try {
        answer = nlohmann::json::parse(body);
    } catch (const std::exception& e) {
        return Error(std::string("invalid JSON answer: ") + e.what());
    }
    // A JSON null fills nothing in: the answer then lacks every member.
    if (answer.is_null()) return nlohmann::json::object();
    if (!answer.is_object()) {
        return Error(std::string("cannot read a JSON ") + answer.type_name() +
                     " as the answer object");
    }
    return answer;
}

std::string CanonicalHeaderKey(std::string_view name) {
    if (!isToken(name)) return std::string(name);
    std::string out(name);
    bool upper = true;
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        upper = c == '-';
    }
    return out;
}

void Request::Set(std::string_view name, std::string value) {
    header[CanonicalHeaderKey(name)] = {std::move(value)};
}

void Request::Add(std::string_view name, std::string value) {
    header[CanonicalHeaderKey(name)].push_back(std::move(value));
}

void RestrictToThisComputer(std::string reason) {
    g_thisComputerOnly = std::move(reason);
}

std::string ErrorResponse::Error() const {
    return "Error response from server. Status code: " + std::to_string(StatusCode) +
           "; message: " + Message;
}

Result<Reply> Client::Do(const Request& request) const {
    if (!isToken(request.method)) return Error("invalid method \"" + request.method + "\"");
    if (Status st = checkDestination(request.rawUrl); !st) return st.error();

    std::map<std::string, std::vector<std::string>> headers = request.header;
    for (const auto& [name, values] : DefaultHeader) headers.try_emplace(name, values);
    headers.try_emplace("Accept", std::vector<std::string>{"application/json"});
    headers.try_emplace("Content-Type", std::vector<std::string>{"application/json"});
    auto headerLines = headerList(headers);
    if (!headerLines) return headerLines.error();

    Transport& transport = Transport::instance();
    HandlePool& pool = transport.poolFor(transport.trustSource());
    // The roots are read before the first https request, so that a file that
    // cannot be read fails it with its name; a redirect from http to https
    // reads them when its TLS context is made.
    if (isHttps(request.rawUrl)) {
        if (auto roots = pool.roots(); !roots) {
            return Error(request.method + " " + request.rawUrl + ": " + roots.error().text());
        }
    }
    const PooledHandle curl(pool);
    if (!curl.get()) return Error("Could not start an HTTP client.");
    CURL* h = curl.get();
    BodySink sink{{}, m_limits.maxBodyBytes, false};
    std::string& body = sink.body;
    char errbuf[CURL_ERROR_SIZE] = {};

    bool set = curl_easy_setopt(h, CURLOPT_URL, request.rawUrl.c_str()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               // Redirects keep to TLS; a redirect never downgrades to http.
               curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_USERAGENT, "cux") == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerLines->get()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &appendBody) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
               // A declared length over the limit fails before the body is read.
               curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                                static_cast<curl_off_t>(m_limits.maxBodyBytes)) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, m_limits.stallSeconds) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK;
    // libcurl sends a request again on a fresh connection when a kept one dies
    // before the answer starts, and over HTTP/2 when the stream is refused; a
    // connection of its own, over HTTP/1.1, is never retried. A redirect
    // followed would post the body a second time.
    if (set && request.atMostOnce) {
        set = curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK;
    }
    // The loopback exception carries the access token in the clear: a proxy
    // named in the environment (http_proxy, ALL_PROXY) must not see it. A
    // program kept to this computer uses no proxy and follows no redirect:
    // either would carry the request elsewhere.
    if (set && (isPlainHttp(request.rawUrl) || g_thisComputerOnly)) {
        set = curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK;
    }
    if (set && g_thisComputerOnly) {
        set = curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    }
    // The roots come from the pool's shared store, set on each new TLS
    // context; libcurl is told of no file or folder, so that it reads none.
    if (set) {
        set = curl_easy_setopt(h, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &HandlePool::prepareTls) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &pool) == CURLE_OK;
    }
    if (set && request.method == "GET" && request.body.empty()) {
        set = curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    } else if (set) {
        // libcurl reads the body in place until curl_easy_perform returns.
        set = curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK &&
              (request.method == "POST" ||
               curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK);
    }
    if (!set) return Error("Could not set up the HTTP client.");

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
    const bool success = status >= 200 && status <= 299;

    if (rc != CURLE_OK) {
        const std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        // Once the connection stood, the request may have reached the far end.
        curl_off_t pretransfer = 0;
        if (curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) != CURLE_OK) {
            pretransfer = 0;
        }
        std::vector<std::string> hints;
        if (pretransfer > 0 && !request.hintIfLost.empty()) hints.push_back(request.hintIfLost);
        const auto failure = [&hints](std::string text, ErrorKind kind = ErrorKind::Other) {
            return Error(std::move(text), kind).WithHints(hints);
        };
        if (status != 0 && !success && (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR)) {
            return failure("Error reading response: " + detail);
        }
        const char* effective = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective) {
            effective = request.rawUrl.c_str();
        }
        const std::string where = request.method + " " + effective + ": ";
        if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
            return failure(where + "the answer is larger than " + SizeText(m_limits.maxBodyBytes) +
                           ", the limit for this request");
        }
        // Only the connection has a time limit of its own; past it, a time-out
        // is the stall limit.
        if (rc == CURLE_OPERATION_TIMEDOUT && pretransfer > 0) {
            return failure(where + "the transfer stalled (less than 1 byte/s for " +
                           std::to_string(m_limits.stallSeconds) + " s)");
        }
        if (rc == CURLE_COULDNT_RESOLVE_HOST) {
            auto parts = splitUrl(effective);
            return failure(where + "lookup " + (parts ? parts->host : std::string(effective)) +
                               ": no such host",
                           ErrorKind::HostNotFound);
        }
        if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
            return failure(where + "the server redirected to an address that is not https:// (" +
                           detail + ")");
        }
        return failure(where + detail);
    }
    if (!success) return Reply{ErrorResponse{static_cast<int>(status), std::move(body)}};
    auto answer = DecodeJSONAnswer(body);
    if (!answer) return answer.error();
    return Reply{std::move(*answer)};
}

}  // namespace sdk
