/*
 * Drains OpenSSL's per-thread error queue into one Error message, oldest entry first, or discards
 * it.
 */
#include "sdk/ossl.h"

#include <openssl/err.h>

namespace sdk {

Error OpensslError(const std::string& text) {
    std::string detail;
    while (const unsigned long code = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        // Two queued entries read as "text (first; second)".
        if (!detail.empty()) detail += "; ";
        detail += buf;
    }
    if (detail.empty()) return Error(text);
    return Error(text + " (" + detail + ")");
}

void ClearOpensslErrors() {
    ERR_clear_error();
}

}  // namespace sdk
