/*
 * Converts crypto module entries to a compact JSON array and back, and reads or replaces the file
 * holding it. Reading takes two calls, ReadCryptoModulesFile for the text and DecodeCryptoModules
 * for the entries, so a failed read and bad content are told apart.
 */
#include "common/cryptomodules.h"

#include "common/recordjson.h"
#include "sdk/files.h"
#include "sdk/terminal.h"

namespace common {

namespace {

constexpr mode_t kFileMode = 0644;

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
    return sdk::ReadWholeFile(CryptoModulesFileName);
}

void WriteCryptoModules(const std::vector<CryptoModuleEntry>& entries) {
    if (sdk::Status st =
            sdk::WriteFileAtomic(CryptoModulesFileName, EncodeCryptoModules(entries), kFileMode);
        !st) {
        sdk::Stop(st.error().text());
    }
}

}  // namespace common
