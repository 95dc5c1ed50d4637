/*
 * Reads journal lines and takes typed values out of them. LineReader::Next hands out one raw line
 * at a time, ParseLine checks it by itself and keeps both its text and its JSON, and the member
 * readers fetch values from JSON objects, reporting a missing or mistyped member as an error
 * instead of throwing. The other functions name and compare crypto units and decode request texts
 * to learn which certificate or administrator a request was about. No line is checked against its
 * neighbours here.
 */
#include "cuxjournal/journalFile.h"

#include "common/keyfiles.h"
#include "qx40cmds/adminCertificate.h"
#include "qx40cmds/adminRecords.h"
#include "qx40cmds/qx40cprb.h"
#include "sdk/bytes.h"

namespace cuxjournal {

namespace {

// Deeper than any line cux writes; the JSON reader is not asked to build
// structures nested without end.
constexpr int kMaxNesting = 8;
constexpr std::size_t kDigestHexLength = 64;
constexpr std::size_t kRunIdHexLength = 32;

// `what` completes a sentence, as in: its "seq" is not a whole number.
sdk::Error wrongMember(const char* name, const char* what) {
    return sdk::Error(std::string("its \"") + name + "\" is " + what + ".");
}

// Scans the raw text, so it can run before the JSON parser does. Brackets inside strings do not
// count, and whether brackets match is left to the parser.
bool nestedTooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // Uses up the character after a backslash, so an escaped quote does not end the string
            // and a brace after it is still text.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // Eight open levels pass; the ninth is refused.
            if (++depth > kMaxNesting) return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

// An empty text passes, so callers check the length as well.
bool isLowerHex(std::string_view s) {
    for (const char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Does not check bounds: the caller must know that `s` reaches past the largest index.
bool digitsAt(std::string_view s, std::initializer_list<std::size_t> at) {
    for (const std::size_t i : at) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

// "2026-03-01T09:30:00.123Z", as the writer makes it.
bool isTime(std::string_view s) {
    // The length comes first because the indexing after it relies on 24 characters. Only the
    // layout is checked, not the ranges of month or hour.
    return s.size() == 24 &&
           digitsAt(s, {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22}) &&
           s[4] == '-' && s[7] == '-' && s[10] == 'T' && s[13] == ':' && s[16] == ':' &&
           s[19] == '.' && s[23] == 'Z';
}

}  // namespace

// Returns the line with its line feed, an empty optional at the end of the input, or an error. A
// last line without a line feed is returned as it is, and ParseLine then reports it as cut off.
sdk::Result<std::optional<std::string>> LineReader::Next() {
    std::string line;
    for (;;) {
        const int c = m_in.get();
        if (c == std::char_traits<char>::eof()) {
            // End of file is also what get() returns on a read error; bad() tells the two apart,
            // so that a failing disk is not taken for the end of the journal.
            if (m_in.bad()) return sdk::Error("The journal could not be read to its end.");
            if (line.empty()) return std::optional<std::string>();
            return std::optional<std::string>(std::move(line));
        }
        line.push_back(static_cast<char>(c));
        if (c == '\n') return std::optional<std::string>(std::move(line));
        // Tested after the line feed, so a line may hold MaxLineBytes bytes plus its line feed.
        // The limit bounds the memory used for input without line feeds.
        if (line.size() > MaxLineBytes) {
            return sdk::Error("a line is longer than 1 MiB, which no journal line is.");
        }
    }
}

sdk::Result<Line> ParseLine(std::string text) {
    if (text.empty() || text.back() != '\n') {
        return sdk::Error("the line is cut off: it has no line feed.");
    }
    // Has to come before the parse, which it protects from deep nesting.
    if (nestedTooDeep(text)) return sdk::Error("the line is nested deeper than any journal line.");
    Line line;
    // The line feed is left out of the parse. The last argument turns exceptions off: text that is
    // not JSON gives a discarded value, tested next.
    line.json =
        nlohmann::json::parse(std::string_view(text).substr(0, text.size() - 1), nullptr, false);
    if (line.json.is_discarded()) return sdk::Error("the line is not JSON.");
    if (!line.json.is_object()) return sdk::Error("the line is not a JSON object.");
    // Members are checked in a fixed order, and the first that is missing or wrong is the one
    // reported.
    auto seq = NumberMember(line.json, "seq");
    if (!seq) return seq.error();
    auto prev = TextMember(line.json, "prev");
    if (!prev) return prev.error();
    if (prev->size() != kDigestHexLength || !isLowerHex(*prev)) {
        return wrongMember("prev", "not a SHA-256 digest in lower-case hexadecimal");
    }
    auto time = TextMember(line.json, "time");
    if (!time) return time.error();
    if (!isTime(*time)) return wrongMember("time", "not a UTC time with milliseconds");
    auto run = TextMember(line.json, "run");
    if (!run) return run.error();
    if (run->size() != kRunIdHexLength || !isLowerHex(*run)) {
        return wrongMember("run", "not a run identifier");
    }
    auto type = TextMember(line.json, "type");
    if (!type) return type.error();
    line.seq = *seq;
    line.prev = std::move(*prev);
    line.time = std::move(*time);
    line.run = std::move(*run);
    line.type = std::move(*type);
    // The text is kept unchanged with its line feed, since dumping the JSON again need not give
    // the same bytes.
    line.text = std::move(text);
    return line;
}

sdk::Result<std::string> TextMember(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) return sdk::Error(std::string("it has no \"") + name + "\".");
    if (!it->is_string()) return wrongMember(name, "not a text");
    return it->get<std::string>();
}

sdk::Result<std::uint64_t> NumberMember(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) return sdk::Error(std::string("it has no \"") + name + "\".");
    // The parser stores whole numbers from 0 up as unsigned, so -1 and 1.0 are both refused.
    if (!it->is_number_unsigned()) return wrongMember(name, "not a whole number");
    return it->get<std::uint64_t>();
}

sdk::Result<const nlohmann::json*> ObjectMember(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) return sdk::Error(std::string("it has no \"") + name + "\".");
    if (!it->is_object()) return wrongMember(name, "not an object");
    // Points into `object`, which must outlive the pointer and stay unmodified while it is used.
    return &*it;
}

sdk::Result<const nlohmann::json*> ArrayMember(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) return sdk::Error(std::string("it has no \"") + name + "\".");
    if (!it->is_array()) return wrongMember(name, "not an array");
    // Borrowed from `object` in the same way as in ObjectMember.
    return &*it;
}

sdk::Result<sdk::Bytes> HexMember(const nlohmann::json& object, const char* name) {
    auto text = TextMember(object, name);
    if (!text) return text.error();
    auto bytes = sdk::HexDecode(*text);
    // Replaces the decoder's error with one that names the member.
    if (!bytes) return wrongMember(name, "not hexadecimal");
    return bytes;
}

sdk::Result<common::DomainEntry> ReadUnit(const nlohmann::json& unit) {
    if (!unit.is_object()) return sdk::Error("a unit is not an object.");
    common::DomainEntry de;
    const auto number = unit.find("number");
    // cux writes the number as it holds it, a signed integer.
    if (number == unit.end() || !number->is_number_integer()) {
        return sdk::Error("a unit has no \"number\".");
    }
    de.Domain_num = number->get<std::int64_t>();
    // Pairs each member name with the field it fills, so one loop reads and checks the four texts.
    const struct {
        const char* name;
        std::string* field;
    } texts[] = {{"instance", &de.Crypto_instance_id},
                 {"hsm_id", &de.Hsm_id},
                 {"location", &de.Location},
                 {"serial", &de.Serial_num}};
    for (const auto& t : texts) {
        auto value = TextMember(unit, t.name);
        // The prefix says where the fault lies, as in: a unit: it has no "serial".
        if (!value) return sdk::Error("a unit: " + value.error().text());
        *t.field = std::move(*value);
    }
    return de;
}

std::string UnitName(const common::DomainEntry& unit) {
    // A number of 0 or less is not used as a name; the location stands in for it.
    if (unit.Domain_num > 0) return "crypto unit " + std::to_string(unit.Domain_num);
    return "the crypto unit at " + unit.Location;
}

// Compares the five fields that ReadUnit fills; Selected plays no part.
bool SameUnit(const common::DomainEntry& a, const common::DomainEntry& b) {
    return a.Domain_num == b.Domain_num && a.Crypto_instance_id == b.Crypto_instance_id &&
           a.Hsm_id == b.Hsm_id && a.Location == b.Location && a.Serial_num == b.Serial_num;
}

std::string ModuleOf(std::string_view location) {
    // "a.b.c" gives "a.b". Without a dot, rfind returns npos and the whole location is kept.
    return std::string(location.substr(0, location.rfind('.')));
}

std::string AsWritten(std::string_view text) {
    // Sends the text through JSON and back, so that it can be compared with a text read from a
    // line. Bytes that are not valid UTF-8 become the replacement character; the default handler
    // would throw on them.
    const std::string dumped = nlohmann::json(std::string(text))
                                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(dumped).get<std::string>();
}

bool IsListing(std::string_view command) {
    return command == "cryptounits" || command == "cryptounit-add" || command == "cryptounit-rm";
}

namespace {

// The administrative block a request text carries.
std::optional<qx40cmds::AdminBlk> blockOf(std::string_view requestText) {
    // Unwraps layer by layer, from the text to its payload, the request and the administrative
    // block. A layer that cannot be decoded ends it with no value.
    auto text = qx40cmds::ReadRequestText(requestText);
    if (!text) return std::nullopt;
    auto req = qx40cmds::DecodeAdminReq(text->payload);
    if (!req) return std::nullopt;
    auto block = qx40cmds::DecodeAdminBlk(req->AdminBlock);
    if (!block) return std::nullopt;
    return std::move(*block);
}

// The module's refusal of a certificate index past the last of its chain.
constexpr std::uint64_t kNoSuchCertificate = 96;
constexpr std::size_t kSKIBytes = 32;

}  // namespace

std::optional<std::uint32_t> CertificateIndexOf(std::string_view requestText) {
    const auto block = blockOf(requestText);
    // The index is exactly four bytes; input of another length is not read as one.
    if (!block || block->CmdInput.size() != 4) return std::nullopt;
    std::uint32_t index = 0;
    // Most significant byte first: 00 00 01 02 gives 258.
    for (const std::uint8_t b : block->CmdInput) index = (index << 8) | b;
    return index;
}

// Tells the refusal that normally ends a walk along a certificate chain from a real failure. The
// command, the kind of query and the return code must fit before the request is decoded.
bool IsChainEnd(std::string_view command, std::string_view kind, std::string_view requestText,
                std::uint64_t returnCode) {
    if (!IsListing(command) || kind != "query:device-cert" || returnCode != kNoSuchCertificate) {
        return false;
    }
    const auto index = CertificateIndexOf(requestText);
    // A refusal at index 0 means that not even the first certificate came back, so it does not
    // count as the end of a chain.
    return index && *index >= 1;
}

// No value means either that the request is of another kind or that it could not be decoded; the
// caller cannot tell which.
std::optional<SentAdministrator> AdministratorSent(std::string_view kind,
                                                   std::string_view requestText) {
    if (kind != "command:admin-add" && kind != "command:admin-remove") return std::nullopt;
    const auto block = blockOf(requestText);
    if (!block) return std::nullopt;
    if (kind == "command:admin-remove") {
        // A removal carries only the 32-byte key identifier, so the result has no name.
        if (block->CmdInput.size() != kSKIBytes) return std::nullopt;
        return SentAdministrator{sdk::HexLower(block->CmdInput), std::nullopt};
    }
    // An addition carries a whole certificate, which gives both the identifier and the name, here
    // without surrounding blanks.
    auto cert = qx40cmds::DecodeCertificate(block->CmdInput);
    if (!cert) return std::nullopt;
    return SentAdministrator{sdk::HexLower(cert->GetSKI()),
                             common::TrimBlanks(cert->GetAdminName())};
}

}  // namespace cuxjournal
