/*
 * Turns JSON text into record fields and ordered documents back into text. ParseRecordArray yields
 * the array, and DecodeRecordObject then matches each member of one entry to a field description
 * and writes the value through that field's pointer. Parser exceptions are converted to errors
 * that start with the caller's name for the records.
 */
#include "common/recordjson.h"

#include <limits>

namespace common {

namespace {

// Only the stored key is folded, and only the letters A to Z, so a field key must be given in
// lower case or it can never match.
bool sameKey(std::string_view stored, std::string_view field) {
    if (stored.size() != field.size()) return false;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        char c = stored[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != field[i]) return false;
    }
    return true;
}

std::string badValue(std::string_view what, std::string_view key, const char* kind) {
    return std::string(what) + ": the value of \"" + std::string(key) + "\" is not " + kind + ".";
}

}  // namespace

sdk::Result<nlohmann::ordered_json> ParseRecordArray(std::string_view json, std::string_view what) {
    try {
        nlohmann::ordered_json doc = nlohmann::ordered_json::parse(json);
        if (!doc.is_array()) {
            return sdk::Error(std::string(what) + ": the content is not a JSON array.");
        }
        return doc;
    } catch (const nlohmann::json::exception& e) {
        return sdk::Error(std::string(what) + ": " + e.what());
    }
}

// Values are written as they are met, so after an error the record may be partly filled;
// DecodeRecordArray then returns the error and drops it.
sdk::Status DecodeRecordObject(const nlohmann::ordered_json& obj,
                               const std::vector<RecordField>& fields, std::string_view what) {
    if (!obj.is_object()) return sdk::Error(std::string(what) + ": an entry is not a JSON object.");
    // Members in document order, so a later spelling of a key wins over an earlier one.
    for (const auto& [key, value] : obj.items()) {
        for (const RecordField& f : fields) {
            if (!sameKey(key, f.key)) continue;
            if (value.is_null()) break;  // null leaves the field as it is
            if (auto* s = std::get_if<std::string*>(&f.target)) {
                if (!value.is_string()) return sdk::Error(badValue(what, f.key, "a text"));
                **s = value.get<std::string>();
            } else if (auto* n = std::get_if<std::int64_t*>(&f.target)) {
                // Unsigned is asked first because is_number_integer is also true for unsigned
                // values. Without the range check, 9223372036854775808 would turn into a negative
                // number.
                if (value.is_number_unsigned()) {
                    if (value.get<std::uint64_t>() >
                        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                        return sdk::Error(badValue(what, f.key, "a 64-bit integer"));
                    }
                    **n = static_cast<std::int64_t>(value.get<std::uint64_t>());
                } else if (value.is_number_integer()) {
                    **n = value.get<std::int64_t>();
                } else {
                    // Numbers with a fraction or exponent, such as 1.0 or 1e3, are floating point
                    // to the parser and end here, as do integers too large for 64 bits.
                    return sdk::Error(badValue(what, f.key, "an integer"));
                }
            } else if (auto* b = std::get_if<bool*>(&f.target)) {
                if (!value.is_boolean()) return sdk::Error(badValue(what, f.key, "true or false"));
                **b = value.get<bool>();
            }
            break;
        }
    }
    return {};
}

std::string DumpCompact(const nlohmann::ordered_json& doc) {
    // Texts that are not UTF-8 are written with replacement characters rather
    // than failing the whole file.
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace common
