// `cux-sim serve` as a background process, for end-to-end tests. The state
// folder must already hold a world (`cux-sim init`).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testing_support {

class SimServe {
  public:
    // Starts `cux-sim COMMAND --state DIR --port 0 EXTRA…` (COMMAND serve, or up)
    // and returns once it serves; throws std::runtime_error (with what it
    // printed) when it does not.
    explicit SimServe(std::string stateDir, const std::vector<std::string>& extraArgs = {},
                      const std::string& command = "serve");
    // Stops it, if still running.
    ~SimServe();
    SimServe(const SimServe&) = delete;
    SimServe& operator=(const SimServe&) = delete;

    // SIGTERM, then waits: its exit status, or -1 when it did not exit normally.
    int stop();

    // What a shell would `source` from its env file: CUX_PRIVATE_ADDR and, over
    // HTTPS, SSL_CERT_FILE (and what else `up` sets). Ready to merge into
    // ProcessOptions::env.
    const std::map<std::string, std::string>& env() const { return m_env; }
    std::string address() const;  // "https://127.0.0.1:PORT" (or http://)
    std::string caFile() const;   // empty for plain http
    std::string output() const;   // what it printed so far, both streams

  private:
    std::string m_state;
    pid_t m_pid = -1;
    std::map<std::string, std::string> m_env;
};

}  // namespace testing_support
