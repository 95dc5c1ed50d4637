// A bare libcurl client that sends a listing's requests again: the same
// methods, paths, headers and bodies, over the same number of kept
// connections, against the same service, with TLS verified against the same
// CA file and the same key-exchange groups. It reads every answer and checks
// its status, and does nothing else with it: the transport part of a listing,
// which scripts/bench prints cux's CPU beside.
//
//   cux_replay FILE CONNECTIONS
//
// FILE: the service's address on the first line, the Authorization header's
// value on the second, then one request a line: METHOD, a tab, the path, a
// tab, the body (empty for a GET). SSL_CERT_FILE names the CA file. The
// requests are taken in the file's order by CONNECTIONS threads, each with a
// handle of its own (so a connection of its own); TLS sessions and name
// lookups are shared, as in cux.
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Request {
    std::string method, path, body;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * n);
    return size * n;
}

std::mutex shareLocks[CURL_LOCK_DATA_LAST];
void lockShare(CURL*, curl_lock_data d, curl_lock_access, void*) {
    shareLocks[d].lock();
}
void unlockShare(CURL*, curl_lock_data d, void*) {
    shareLocks[d].unlock();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: cux_replay FILE CONNECTIONS\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::string base, authorization, line;
    if (!std::getline(in, base) || !std::getline(in, authorization)) {
        std::fprintf(stderr, "cux_replay: %s has no address and token\n", argv[1]);
        return 2;
    }
    std::vector<Request> requests;
    while (std::getline(in, line)) {
        const auto a = line.find('\t');
        const auto b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b == std::string::npos) {
            std::fprintf(stderr, "cux_replay: a request line without two tabs\n");
            return 2;
        }
        requests.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    const int connections = std::atoi(argv[2]);
    const char* ca = std::getenv("SSL_CERT_FILE");
    if (connections <= 0 || !ca) {
        std::fprintf(stderr, "cux_replay: CONNECTIONS must be positive and SSL_CERT_FILE set\n");
        return 2;
    }

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLSH* share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlockShare);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);

    std::atomic<std::size_t> next{0};
    std::atomic<long> failures{0};
    std::atomic<std::size_t> bytes{0};
    const std::string auth = "Authorization: " + authorization;
    const auto worker = [&] {
        CURL* h = curl_easy_init();
        curl_slist* headers = nullptr;
        headers = curl_slist_append(headers, "Accept: application/json");
        headers = curl_slist_append(headers, auth.c_str());
        headers = curl_slist_append(headers, "Content-Type: application/json");
        std::string body;
        curl_easy_setopt(h, CURLOPT_SHARE, share);
        curl_easy_setopt(h, CURLOPT_CAINFO, ca);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_SSL_EC_CURVES, "X25519:P-256:P-384:P-521");
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, "cux");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        for (std::size_t i; (i = next++) < requests.size();) {
            const Request& r = requests[i];
            const std::string url = base + r.path;
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            if (r.method == "GET") {
                curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            } else {
                curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(r.body.size()));
                curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.c_str());
            }
            body.clear();
            long status = 0;
            if (curl_easy_perform(h) != CURLE_OK ||
                curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
                status != 200) {
                ++failures;
            }
            bytes += body.size();
        }
        curl_slist_free_all(headers);
        curl_easy_cleanup(h);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < connections; ++t) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
    curl_share_cleanup(share);
    curl_global_cleanup();
    std::printf("{\"requests\":%zu,\"failures\":%ld,\"answer_bytes\":%zu}\n", requests.size(),
                failures.load(), bytes.load());
    return failures.load() == 0 ? 0 : 1;
}
