/*
 * Reads and writes small JSON files of named texts in the current folder and gives new files the
 * lowest free number. Reading passes the whole file through one strict parser that takes nothing
 * but a flat object of strings; the numbering reader then drops entries whose file name does not
 * fit. Creating a key file loops between listing the folder, picking a number and publishing under
 * it. The number is not reserved in between, so the folder itself is the state that processes
 * share. Failures come back as sdk::Error values, and JSON exceptions are turned into them here.
 */
#include "common/keyfiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "sdk/files.h"

namespace common {

namespace {

// A fixed set keeps the result independent of the locale; std::isspace would also be undefined for
// a negative char, such as a UTF-8 byte may be.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Gives 0 to 15, or -1 for any other character, so the caller must test the sign before shifting:
// 'b' gives 11, 'g' gives -1.
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The three characters are escaped so that a file shown in a browser or pasted
// into markup never turns into markup itself.
std::string escapeMarkup(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    for (const char c : json) {
        switch (c) {
            case '<':
                out += "\\u003c";
                break;
            case '>':
                out += "\\u003e";
                break;
            case '&':
                out += "\\u0026";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// The name must be longer than the suffix, so ".sigkey" alone is refused while "1.sigkey" passes.
// A slash would lead to another folder, and a NUL would cut the name short once it is used as a C
// string.
bool isPlainNameWithSuffix(const std::string& name, std::string_view suffix) {
    return name.size() > suffix.size() && name.ends_with(suffix) &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

sdk::Result<KeyFileFields> ParseKeyFileFields(std::string_view content) {
    try {
        const nlohmann::json doc = nlohmann::json::parse(content);
        if (!doc.is_object()) return sdk::Error("the content is not a JSON object");
        KeyFileFields fields;
        for (const auto& [key, value] : doc.items()) {
            // One number, null or nested value refuses the whole file; no partial set of fields is
            // returned.
            if (!value.is_string()) {
                return sdk::Error("the member \"" + key + "\" is not a text");
            }
            fields.insert_or_assign(key, value.get<std::string>());
        }
        return fields;
    } catch (const nlohmann::json::exception& e) {
        return sdk::Error(std::string("the content is not valid JSON: ") + e.what());
    }
}

sdk::Result<KeyFileFields> ReadKeyFileFields(const std::string& fileName) {
    auto text = sdk::ReadWholeFile(fileName);
    if (!text) return text.error();
    auto fields = ParseKeyFileFields(*text);
    // The parser sees only the content, so the file name is added here; a read error is passed on
    // as it came.
    if (!fields)
        return sdk::Error("The file " + fileName + " cannot be used: " + fields.error().text() +
                          ".");
    return fields;
}

sdk::Result<std::string> EncodeKeyFileFields(const KeyFileFields& fields) {
    try {
        nlohmann::json doc = nlohmann::json::object();
        for (const auto& [key, value] : fields) doc[key] = value;
        // Bytes that are not UTF-8 become U+FFFD instead of making dump throw. Escaping comes
        // after the dump, since dump would double a backslash put in earlier.
        return escapeMarkup(doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception& e) {
        return sdk::Error(std::string("Could not encode the key file: ") + e.what());
    }
}

// An absent member and one that holds an empty text look the same to the caller.
std::string FieldOrEmpty(const KeyFileFields& fields, const std::string& name) {
    const auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

sdk::Result<std::vector<std::string>> ListFilesWithSuffix(std::string_view suffix) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(".", ec);
    // A failed open or step sets ec and ends the loop; the check below then turns it into an
    // error, so a half-read folder is never taken for the full list.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.ends_with(suffix)) names.push_back(std::move(name));
    }
    if (ec) return sdk::Error("Could not read the workstation folder: " + ec.message());
    std::sort(names.begin(), names.end());  // byte order: "10.x" before "2.x"
    return names;
}

sdk::Result<std::string> FindFreeFileNumber(std::string_view suffix) {
    auto names = ListFilesWithSuffix(suffix);
    if (!names) return names.error();
    // Each of the n names can take at most one number, so if 1 to n are all taken, n + 1 must be
    // free. With "1.x" and "3.x", n is 2 and the result is "2"; with "1.x" and "2.x" it is "3".
    const std::size_t n = names->size();
    for (std::size_t i = 1; i <= n; ++i) {
        // The dot belongs to the prefix, so that "10.x" does not count as taking number 1.
        const std::string prefix = std::to_string(i) + ".";
        const bool taken = std::any_of(names->begin(), names->end(),
                                       [&](const std::string& s) { return s.starts_with(prefix); });
        if (!taken) return std::to_string(i);
    }
    return std::to_string(n + 1);
}

sdk::Status WriteKeynumFile(const std::string& fileName, const std::vector<std::string>& files) {
    nlohmann::json doc = nlohmann::json::object();  // members ordered by name: 1, 10, 2
    // KEYNUM is the position in the list plus one, so the caller's order decides the numbering.
    for (std::size_t i = 0; i < files.size(); ++i) doc[std::to_string(i + 1)] = files[i];
    std::string text;
    try {
        text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
        return sdk::Error("Could not encode " + fileName + ": " + e.what());
    }
    return WriteWorkstationFile(fileName, text, kListFileMode);
}

sdk::Result<KeynumMap> ReadKeynumFile(const std::string& fileName, std::string_view suffix) {
    auto text = sdk::ReadWholeFile(fileName);
    if (!text) return text.error();
    auto fields = ParseKeyFileFields(*text);
    if (!fields)
        return sdk::Error("The file " + fileName + " cannot be used: " + fields.error().text() +
                          ".");
    KeynumMap out;
    for (auto& [keynum, file] : *fields) {
        // Entries left out raise no error, and the others keep their KEYNUM, so the map may have
        // gaps.
        if (isPlainNameWithSuffix(file, suffix)) out.emplace(keynum, std::move(file));
    }
    return out;
}

sdk::Status WriteWorkstationFile(const std::string& fileName, std::string_view content,
                                 mode_t mode) {
    return sdk::WriteFileAtomic(fileName, content, mode);
}

sdk::Result<std::string> WriteNewKeyFile(std::string_view suffix, std::string_view content) {
    // Each clash means another process published a file meanwhile, which the
    // next listing sees; the bound only stops a folder that keeps changing.
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // The folder is listed afresh on each attempt, so a name lost to another process counts as
        // taken the next time.
        auto number = FindFreeFileNumber(suffix);
        if (!number) return number.error();
        std::string name = *number + std::string(suffix);
        auto published = sdk::PublishNewFile(name, content, kKeyFileMode);
        if (!published) return published.error();
        // False means that the name already existed: go round again. A real error has already
        // ended the loop above.
        if (*published) return name;
    }
    return sdk::Error("Could not find a free name for a new " + std::string(suffix) +
                      " file: the workstation folder keeps changing.");
}

sdk::Status RemoveWorkstationFile(const std::string& fileName) {
    // A file that is already gone is reported as an error too.
    if (std::remove(fileName.c_str()) != 0) {
        return sdk::Error("remove " + fileName + ": " + std::strerror(errno));
    }
    return {};
}

std::string TrimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

bool DecodeSecretHex(std::string_view hex, std::size_t size, sdk::SecureBytes& out) {
    // This check comes first because the loop reads hex[2 * i + 1] without a bounds test of its
    // own.
    if (hex.size() != 2 * size) return false;
    // Decoding goes into a local container, so a bad digit halfway leaves `out` untouched and the
    // partial secret is wiped on return.
    sdk::SecureBytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        const int hi = nibble(hex[2 * i]);
        const int lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // For "3f", hi is 3 and lo is 15, which gives 3 * 16 + 15 = 63.
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    out = std::move(bytes);
    return true;
}

}  // namespace common
