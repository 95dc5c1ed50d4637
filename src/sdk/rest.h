// The small REST layer every service request goes through: a request record,
// and a client that sends it over HTTPS and decodes the JSON answer.
#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sdk/result.h"

namespace sdk {

// "content-type" and "CONTENT-TYPE" both become "Content-Type". A name holding
// anything but letters, digits and the token punctuation is left as it is.
std::string CanonicalHeaderKey(std::string_view name);

struct Request {
    std::string method;
    std::string rawUrl;
    std::map<std::string, std::vector<std::string>> header;  // canonical names
    std::string body;                                        // sent as these bytes; empty: none
    // A request that changes something at the far end goes out at most once:
    // on a connection opened for it alone and closed after it, so that nothing
    // resends it on a kept connection that turns out dead, and without
    // following a redirect, which would post it again.
    bool atMostOnce = false;
    // The hint line of the failure when the transfer fails after the request
    // went out: the far end may have acted on it all the same.
    std::string hintIfLost;

    void Set(std::string_view name, std::string value);
    void Add(std::string_view name, std::string value);
};

// The server answered with a status outside 200 to 299.
struct ErrorResponse {
    int StatusCode = 0;
    std::string Message;  // the answer body

    std::string Error() const;
};

// A decoded JSON object, or the server's refusal.
using Reply = std::variant<nlohmann::json, ErrorResponse>;

// How the client reads a 2xx answer body: a JSON object; JSON null counts as an
// object without members, an empty body is "empty response body".
[[nodiscard]] Result<nlohmann::json> DecodeJSONAnswer(const std::string& body);

// Bounds on one exchange, so that a faulty or hostile service cannot make the
// program grow without end or wait for ever.
struct TransferLimits {
    // Every answer body, a refusal's too. Answers are a few KiB, but for a
    // service's list of crypto units, which sets a limit of its own. Beyond
    // it the exchange fails with "the answer is larger than 8 MiB, the limit
    // for this request".
    std::size_t maxBodyBytes = 8 * 1024 * 1024;
    // A transfer slower than 1 byte/s for this long fails.
    long stallSeconds = 120;
};

// For a program built to trust only the simulator's root keys, whose private
// halves are published: from this call on, every request to a host that is not
// this computer (127.0.0.1/8, ::1, localhost) fails before anything is sent,
// with "The request was not sent to URL: " and `reason`; no redirect is
// followed and no proxy is used, so that nothing reaches a network either way.
// Called once, at program start, before any request; nothing undoes it.
void RestrictToThisComputer(std::string reason);

class Client {
  public:
    Client() = default;
    explicit Client(TransferLimits limits) : m_limits(limits) {}

    // Added to a request that lacks them.
    std::map<std::string, std::vector<std::string>> DefaultHeader;

    // Sends the request and waits for the whole answer. A transport failure
    // (resolution, connection, TLS, a URL this client refuses) is an Error; a
    // 2xx answer must be a JSON object (an empty body is "empty response body").
    //
    // Only https:// URLs are sent, and http:// to a loopback host, so that the
    // access token never crosses a network in the clear. Server certificates
    // and host names are always verified. http:// never goes through a proxy.
    // An answer beyond the size limit, or a stalled transfer, is a transport
    // failure.
    [[nodiscard]] Result<Reply> Do(const Request& request) const;

  private:
    TransferLimits m_limits;
};

}  // namespace sdk
