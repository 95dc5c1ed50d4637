// The simulated crypto service on the loopback interface: the three REST
// requests the plug-in makes, a control interface for faults and state, a
// request log, and the world written back after every change.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/result.h"

namespace sim {

struct ServeOptions {
    std::string stateDir;
    int port = 0;  // 0: any free port
    bool https = true;
    // Added to every answer, as a far-away service would take.
    std::chrono::milliseconds latency{0};
    // Further variables for the shell, after the server's own (name, value).
    std::vector<std::pair<std::string, std::string>> exports{};
};

// Files the server keeps in the state folder.
std::string RequestLogPath(const std::string& stateDir);  // one JSON line per request
std::string AddressPath(const std::string& stateDir);     // base URL while serving
std::string PortPath(const std::string& stateDir);        // port while serving
std::string EnvPath(const std::string& stateDir);         // the export lines, for `source`

class Server {
  public:
    // Loads the world, makes the TLS files (HTTPS) and binds 127.0.0.1. When it
    // returns, connections are already accepted into the queue, and the state
    // folder holds the port, address and env files.
    static sdk::Result<std::unique_ptr<Server>> Open(const ServeOptions& options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const;
    std::string address() const;  // "https://127.0.0.1:PORT" or "http://…"
    std::string caFile() const;   // empty for plain http
    // The lines a shell needs to point cux at this server, then those of
    // ServeOptions::exports; the env file holds exactly these.
    std::string exportLines() const;

    // Serves until Stop. Requests to different crypto modules run side by side,
    // those to one module one after the other; while any fault is set, and for
    // the control requests, one request at a time.
    sdk::Status Run();
    void Stop();

    struct Impl;

  private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace sim
