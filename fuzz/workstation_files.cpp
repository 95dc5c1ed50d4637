// The readers of workstation files: DOMAINS, CRYPTOMODULES, COUNTERS, key files
// (a token key's URI among them) and the numbering files, and the lenient
// location parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/counters.h"
#include "common/cryptomodules.h"
#include "common/domains.h"
#include "common/keyfiles.h"
#include "common/location.h"
#include "common/mkpartfile.h"
#include "common/sigkeyfile.h"
#include "common/tokenkeys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto domains = common::DecodeDomains(text)) {
        // What was read must write back and read again the same way.
        auto again = common::DecodeDomains(common::EncodeDomains(*domains));
        if (!again || again->size() != domains->size()) __builtin_trap();
    }
    (void)common::DecodeCryptoModules(text);
    if (auto counters = common::DecodeCounters(text)) {
        auto again = common::DecodeCounters(common::EncodeCounters(*counters));
        if (!again || again->size() != counters->size()) __builtin_trap();
    }
    if (auto fields = common::ParseKeyFileFields(text)) {
        (void)common::IsValidSigKeyFile(*fields);
        (void)common::IsValidMkPartFile(*fields);
        (void)common::EncodeKeyFileFields(*fields);
    }
    // A token key's URI, from sigkey-add --pkcs11 or a key file: what it reads
    // must write back and read again the same.
    if (auto uri = common::ParseTokenKeyUri(text)) {
        auto written = common::FormatTokenKeyUri(*uri);
        if (!written) __builtin_trap();
        auto again = common::ParseTokenKeyUri(*written);
        if (!again || again->token.label != uri->token.label ||
            again->token.serial != uri->token.serial || again->object != uri->object ||
            again->id != uri->id) {
            __builtin_trap();
        }
    }
    (void)common::ParseLocation(text);
    (void)common::ParseDecimalInt64(text);
    return 0;
}
