// What the signature key files and the master key part files have in common:
// a flat JSON object of texts, a name chosen among numbered files, and a KEYNUM
// numbering file (SIGKEYS, MKPARTS) written by each listing.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/result.h"
#include "sdk/secure.h"

namespace common {

// Key files and their secrets are for the owner only; the bookkeeping files are
// not secret.
inline constexpr mode_t kKeyFileMode = 0600;
inline constexpr mode_t kListFileMode = 0644;

// Members by name; every member is a text.
using KeyFileFields = std::map<std::string, std::string>;

// Parses `content` as a JSON object whose members are all texts.
[[nodiscard]] sdk::Result<KeyFileFields> ParseKeyFileFields(std::string_view content);
// Reads and parses `fileName`; the error names the file.
[[nodiscard]] sdk::Result<KeyFileFields> ReadKeyFileFields(const std::string& fileName);
// Compact, members in ascending name order, "<", ">" and "&" as \u003c, \u003e and
// \u0026, no line end.
[[nodiscard]] sdk::Result<std::string> EncodeKeyFileFields(const KeyFileFields& fields);
// The member's text, or an empty text when it is absent.
std::string FieldOrEmpty(const KeyFileFields& fields, const std::string& name);

// Names in the current folder that end in `suffix`, in ascending byte order.
[[nodiscard]] sdk::Result<std::vector<std::string>> ListFilesWithSuffix(std::string_view suffix);
// The decimal number for the next new file with `suffix`: the smallest i from 1
// to n (n such files) that no such name starts with as "i.", else n + 1.
[[nodiscard]] sdk::Result<std::string> FindFreeFileNumber(std::string_view suffix);

// KEYNUM (decimal text) to file name.
using KeynumMap = std::map<std::string, std::string>;
// Writes the numbering of `files` (KEYNUM 1 for the first) to `fileName`.
[[nodiscard]] sdk::Status WriteKeynumFile(const std::string& fileName,
                                          const std::vector<std::string>& files);
// Reads a numbering file. Entries that are not a plain name ending in `suffix`
// are left out: the file must not steer a deletion outside the folder.
[[nodiscard]] sdk::Result<KeynumMap> ReadKeynumFile(const std::string& fileName,
                                                    std::string_view suffix);

// Writes `content` whole and atomically with `mode`; the error names the file.
[[nodiscard]] sdk::Status WriteWorkstationFile(const std::string& fileName,
                                               std::string_view content, mode_t mode);
// Publishes `content` as a new key file "<n><suffix>" (owner-only) under the
// number FindFreeFileNumber gives, never replacing a file: when another process
// took that name in the meantime, the next free number is used. Returns the name.
[[nodiscard]] sdk::Result<std::string> WriteNewKeyFile(std::string_view suffix,
                                                       std::string_view content);
// Deletes a file; the error names it.
[[nodiscard]] sdk::Status RemoveWorkstationFile(const std::string& fileName);

// Trims blanks around `text`.
std::string TrimBlanks(std::string_view text);

// Decodes exactly `size` bytes of hexadecimal (either case) into a container that
// wipes itself; false for any other length or a non-hexadecimal character.
bool DecodeSecretHex(std::string_view hex, std::size_t size, sdk::SecureBytes& out);

}  // namespace common
