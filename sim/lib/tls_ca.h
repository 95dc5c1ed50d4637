// A throw-away certificate authority and a server certificate for this
// computer, made fresh at run time so that local HTTPS servers (the simulator,
// the tests) are verified the same way as the real service is: clients trust
// the authority through SSL_CERT_FILE instead of switching verification off.
#pragma once

#include <string>

#include "sdk/result.h"

namespace sim {

// Paths of the PEM files written by WriteTestTlsFiles.
struct TlsFiles {
    std::string caCert;      // the authority's certificate: what clients trust
    std::string serverCert;  // the server's certificate, signed by the authority
    std::string serverKey;   // the server's private key (permissions 0600)
};

// Makes a new authority and a server certificate valid for 127.0.0.1, ::1 and
// localhost, and writes them into `folder` (which must exist) as "ca.pem",
// "server.pem" and "server-key.pem". Every call makes new keys, so two calls
// give two authorities that do not trust each other's certificates.
[[nodiscard]] sdk::Result<TlsFiles> WriteTestTlsFiles(const std::string& folder);

}  // namespace sim
