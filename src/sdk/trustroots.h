// The trusted roots that TLS connections verify servers against, read once and
// shared by every connection of a run.
#pragma once

#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

#include "sdk/bytes.h"
#include "sdk/ossl.h"
#include "sdk/result.h"

namespace sdk {

using X509StorePtr = std::unique_ptr<X509_STORE, FreeWith<&X509_STORE_free>>;

// A store of the certificates in `file` (PEM, as OpenSSL reads a CA file) and
// of the hashed folders in `dir` (separated by ':', as OpenSSL reads a CA
// path); either may be empty. The store trusts exactly what a store that
// loaded the same file and folder would. The file is read now, but each of its
// certificates is decoded only when a chain names its subject: decoding every
// certificate of a system bundle costs more than the handshakes it serves. The
// store may be shared by connections on several threads.
//
// The failure texts are the ones libcurl gives for a CA file or folder it
// cannot use: "error setting certificate file: " or "error setting
// certificate path: " and the name.
[[nodiscard]] Result<X509StorePtr> LoadTrustedRoots(const std::string& file,
                                                    const std::string& dir);

// The same for PEM text in memory, named `label` in the failure text.
[[nodiscard]] Result<X509StorePtr> TrustedRootsFromPem(ByteView pem, const std::string& label);

}  // namespace sdk
