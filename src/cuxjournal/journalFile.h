// Reading a journal back (the format is in common/journal.h): its lines one at
// a time, and the members every line starts with. A journal is outside input
// to cux-journal: any byte may have been changed.
#pragma once

#include <cstdint>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/domains.h"
#include "sdk/bytes.h"
#include "sdk/result.h"

namespace cuxjournal {

// Lines cux writes are a few kilobytes; a longer one is not one of them.
inline constexpr std::size_t MaxLineBytes = 1024 * 1024;

// The lines of a journal in order, each with its line feed. A last line without
// a line feed (a file cut off in the middle of a line) comes back as it is;
// ParseLine refuses it.
class LineReader {
  public:
    explicit LineReader(std::istream& in) : m_in(in) {}
    // The next line, none at the end; an error for a line longer than
    // MaxLineBytes or a failure to read.
    [[nodiscard]] sdk::Result<std::optional<std::string>> Next();

  private:
    std::istream& m_in;
};

struct Line {
    std::string text;  // as read, line feed included: what the chain digests
    nlohmann::json json;
    std::uint64_t seq = 0;
    std::string prev;
    std::string time;
    std::string run;
    std::string type;
};

// The line as JSON with its five common members checked for form (not for
// their place in the chain). The error says what is wrong, without the seq.
[[nodiscard]] sdk::Result<Line> ParseLine(std::string text);

// Members of a parsed object, of the type wanted; the error names the member.
[[nodiscard]] sdk::Result<std::string> TextMember(const nlohmann::json& object, const char* name);
[[nodiscard]] sdk::Result<std::uint64_t> NumberMember(const nlohmann::json& object,
                                                      const char* name);
[[nodiscard]] sdk::Result<const nlohmann::json*> ObjectMember(const nlohmann::json& object,
                                                              const char* name);
[[nodiscard]] sdk::Result<const nlohmann::json*> ArrayMember(const nlohmann::json& object,
                                                             const char* name);
// A hexadecimal member, decoded.
[[nodiscard]] sdk::Result<sdk::Bytes> HexMember(const nlohmann::json& object, const char* name);

// A unit as lines name it (common::JournalUnit), read back into the record the
// run used; Public_key is left empty.
[[nodiscard]] sdk::Result<common::DomainEntry> ReadUnit(const nlohmann::json& unit);
// How cux names the unit in its texts: "crypto unit 2", or "the crypto unit at
// LOCATION" before the listing numbered it.
std::string UnitName(const common::DomainEntry& unit);
// Whether two units name the same unit record.
bool SameUnit(const common::DomainEntry& a, const common::DomainEntry& b);

// The first three pieces of a unit's location, which name its crypto module;
// the location itself when it has no dot.
std::string ModuleOf(std::string_view location);

// A text as it reads back from the journal: bytes that are not UTF-8 become
// U+FFFD on the way in (common::JournalLineText).
std::string AsWritten(std::string_view text);

// The commands that list the crypto units, and so learn their modules' keys.
bool IsListing(std::string_view command);
// The certificate index a device-certificate request asks for; none when the
// text does not read as one.
std::optional<std::uint32_t> CertificateIndexOf(std::string_view requestText);
// Whether a listing's answer that the module refused with `returnCode` is the
// end of a certificate chain as the listing walks it: every chain ends with
// the module's "not found" (return code 96) for the certificate past its last,
// so that refusal is expected, not one that cux rejected.
bool IsChainEnd(std::string_view command, std::string_view kind, std::string_view requestText,
                std::uint64_t returnCode);

// What an administrator command sends: the administrator's SKI (hexadecimal)
// and, for an installation, the name in its certificate. None for any other
// request, or one that does not read.
struct SentAdministrator {
    std::string ski;
    std::optional<std::string> name;
};
std::optional<SentAdministrator> AdministratorSent(std::string_view kind,
                                                   std::string_view requestText);

}  // namespace cuxjournal
