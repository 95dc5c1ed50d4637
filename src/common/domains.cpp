/*
 * Converts crypto unit entries to a compact JSON array and back, and reads or replaces the file
 * holding it. Module and domain index have no keys of their own: they are worked out from Location
 * at each call.
 */
#include "common/domains.h"

#include "common/location.h"
#include "common/recordjson.h"
#include "sdk/files.h"
#include "sdk/terminal.h"

namespace common {

namespace {

constexpr mode_t kFileMode = 0644;

// A new field needs a line here and one in EncodeDomains, or it is written without being read
// back. The pointers lead into d and must not outlive it.
std::vector<RecordField> fieldsOf(DomainEntry& d) {
    return {{"domain_num", &d.Domain_num},
            {"hsm_id", &d.Hsm_id},
            {"crypto_instance_id", &d.Crypto_instance_id},
            {"location", &d.Location},
            {"serial_num", &d.Serial_num},
            {"public_key", &d.Public_key},
            {"selected", &d.Selected}};
}

}  // namespace

std::int64_t DomainEntry::GetCryptoModuleIndex() const {
    return GetCryptoModuleIndexFromLocation(Location);
}

std::int64_t DomainEntry::GetDomainIndex() const {
    return GetDomainIndexFromLocation(Location);
}

std::string EncodeDomains(const std::vector<DomainEntry>& entries) {
    // Starting from an explicit array makes an empty list come out as [] and not as null, which is
    // no array.
    nlohmann::ordered_json doc = nlohmann::ordered_json::array();
    for (const DomainEntry& d : entries) {
        nlohmann::ordered_json o;
        o["domain_num"] = d.Domain_num;
        o["hsm_id"] = d.Hsm_id;
        o["crypto_instance_id"] = d.Crypto_instance_id;
        o["location"] = d.Location;
        o["serial_num"] = d.Serial_num;
        o["public_key"] = d.Public_key;
        o["selected"] = d.Selected;
        doc.push_back(std::move(o));
    }
    return DumpCompact(doc);
}

sdk::Result<std::vector<DomainEntry>> DecodeDomains(std::string_view json) {
    return DecodeRecordArray<DomainEntry>(json, DomainsFileName, fieldsOf);
}

sdk::Result<std::string> ReadDomainsFile() {
    return sdk::ReadWholeFile(DomainsFileName);
}

void WriteDomains(const std::vector<DomainEntry>& entries) {
    if (sdk::Status st = sdk::WriteFileAtomic(DomainsFileName, EncodeDomains(entries), kFileMode);
        !st) {
        sdk::Stop(st.error().text());
    }
}

}  // namespace common
