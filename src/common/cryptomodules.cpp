#include "common/cryptomodules.h"

#include "common/recordjson.h"
#include "sdk/files.h"

namespace common {

namespace {

constexpr mode_t kFileMode = 0644;

// A crypto module takes about 310 bytes (its serial number and its key in 266
// hexadecimal digits) and serves at least one unit, so 100,000 units take at
// most about 30 MiB. CRYPTOMODULES is read whole, and a file over the limit is
// neither read nor written.
constexpr std::size_t kMaxCryptoModulesBytes = 128 * 1024 * 1024;

// The pointers lead into m and must not outlive it. A key spelled differently in
// EncodeCryptoModules would be lost on reading back.
std::vector<RecordField> fieldsOf(CryptoModuleEntry& m) {
    return {{"serial_num", &m.Serial_num}, {"public_key", &m.Public_key}};
}

}  // namespace

std::string EncodeCryptoModules(const std::vector<CryptoModuleEntry>& entries) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::array();
    for (const CryptoModuleEntry& m : entries) {
        nlohmann::ordered_json o;
        o["serial_num"] = m.Serial_num;
        o["public_key"] = m.Public_key;
        doc.push_back(std::move(o));
    }
    return DumpCompact(doc);
}

sdk::Result<std::vector<CryptoModuleEntry>> DecodeCryptoModules(std::string_view json) {
    return DecodeRecordArray<CryptoModuleEntry>(json, CryptoModulesFileName, fieldsOf);
}

sdk::Result<std::string> ReadCryptoModulesFile() {
    return sdk::ReadWholeFile(CryptoModulesFileName, kMaxCryptoModulesBytes);
}

sdk::Status WriteCryptoModules(const std::vector<CryptoModuleEntry>& entries) {
    const std::string text = EncodeCryptoModules(entries);
    if (text.size() > kMaxCryptoModulesBytes) {
        return sdk::Error(std::string(CryptoModulesFileName) + " would be larger than " +
                              sdk::SizeText(kMaxCryptoModulesBytes) +
                              ", the limit for this file; it was not written.",
                          sdk::ErrorKind::Stop);
    }
    if (sdk::Status st = sdk::WriteFileAtomic(CryptoModulesFileName, text, kFileMode); !st) {
        return sdk::Error(st.error().text(), sdk::ErrorKind::Stop);
    }
    return {};
}

}  // namespace common
