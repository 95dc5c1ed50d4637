// Reading and writing the workstation's JSON record arrays (DOMAINS,
// CRYPTOMODULES): keys matched without regard to letter case, unknown keys
// ignored, records written compactly with their keys in field order.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sdk/result.h"

namespace common {

// One field of a record: its JSON key (lower case) and where the value goes.
struct RecordField {
    std::string_view key;
    std::variant<std::string*, std::int64_t*, bool*> target;
};

// Decodes an array of objects; `fieldsOf` gives the fields of the next record.
// `what` names the records in errors ("DOMAINS").
template <class Record>
[[nodiscard]] sdk::Result<std::vector<Record>> DecodeRecordArray(
    std::string_view json, std::string_view what,
    const std::function<std::vector<RecordField>(Record&)>& fieldsOf);

[[nodiscard]] sdk::Status DecodeRecordObject(const nlohmann::ordered_json& obj,
                                             const std::vector<RecordField>& fields,
                                             std::string_view what);
[[nodiscard]] sdk::Result<nlohmann::ordered_json> ParseRecordArray(std::string_view json,
                                                                   std::string_view what);

template <class Record>
sdk::Result<std::vector<Record>> DecodeRecordArray(
    std::string_view json, std::string_view what,
    const std::function<std::vector<RecordField>(Record&)>& fieldsOf) {
    auto doc = ParseRecordArray(json, what);
    if (!doc) return doc.error();
    std::vector<Record> out;
    out.reserve(doc->size());
    for (const auto& item : *doc) {
        Record r;
        if (sdk::Status st = DecodeRecordObject(item, fieldsOf(r), what); !st) return st.error();
        out.push_back(std::move(r));
    }
    return out;
}

// Compact text of an ordered document; never throws.
std::string DumpCompact(const nlohmann::ordered_json& doc);

}  // namespace common
