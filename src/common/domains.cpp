#include "common/domains.h"

#include "common/location.h"
#include "common/recordjson.h"
#include "sdk/files.h"

namespace common {

namespace {

constexpr mode_t kFileMode = 0644;

// A crypto unit takes about 500 bytes (two identifiers of 36 characters, the
// location, the serial number and the module key in 266 hexadecimal digits),
// so 100,000 units take about 48 MiB; the rest is room for the longer
// identifiers and locations of another service. DOMAINS is read whole, and a
// file over the limit is neither read nor written.
constexpr std::size_t kMaxDomainsBytes = 128 * 1024 * 1024;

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

sdk::Result<std::int64_t> DomainEntry::GetCryptoModuleIndex() const {
    return GetCryptoModuleIndexFromLocation(Location);
}

sdk::Result<std::int64_t> DomainEntry::GetDomainIndex() const {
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
    return sdk::ReadWholeFile(DomainsFileName, kMaxDomainsBytes);
}

sdk::Status WriteDomains(const std::vector<DomainEntry>& entries) {
    const std::string text = EncodeDomains(entries);
    // Written, it would stop every later command at its reading, the listing
    // that could mend it included.
    if (text.size() > kMaxDomainsBytes) {
        return sdk::Error(std::string(DomainsFileName) + " would be larger than " +
                              sdk::SizeText(kMaxDomainsBytes) +
                              ", the limit for this file; it was not written.",
                          sdk::ErrorKind::Stop);
    }
    if (sdk::Status st = sdk::WriteFileAtomic(DomainsFileName, text, kFileMode); !st) {
        return sdk::Error(st.error().text(), sdk::ErrorKind::Stop);
    }
    return {};
}

}  // namespace common
