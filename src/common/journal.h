// The ceremony journal (CUX_JOURNAL=FILE): what cux sent to the crypto units
// and what they answered, chained line by line, so that a witness can check it
// offline (cux-journal verify) against the administrators' and the modules' own
// signatures, and read it (cux-journal show). Nothing secret is written: no
// password, key part or encrypted key part, private key or access token.
//
// FILE is JSON Lines: one compact UTF-8 object a line, each ended by a line
// feed. Every line starts with the same five members, in this order:
//   "seq"   1 on the first line of the file, one more on each line after it
//   "prev"  SHA-256 of the previous line, its line feed included, in lower-case
//           hexadecimal; 64 zeros on the first line. So `sed -n 4p FILE |
//           sha256sum` gives the "prev" of line 5, and the digest of the last
//           line (the head) stands for the whole file.
//   "time"  when the line was written, UTC: "2026-03-01T09:30:00.123Z"
//   "run"   32 hexadecimal digits drawn at random by each cux process; runs that
//           share the file interleave, and their lines tell them apart by this
//   "type"  "run", "key", "request", "answer" or "result"
// The members of each type follow.
//
// A unit (in "run", "request", "answer" and "result" lines) is the crypto unit
// record as the run used it:
//   {"number": 2, "instance": "…", "hsm_id": "…", "location": "[…].[…].[3].[5]",
//    "serial": "SIM00001"}
// "number" is 0 and "serial" "" while the listing has not learnt them.
//
// "run": the first line of a run.
//   "command"  the command name;  "args"  its arguments, an array of texts
//   "version"  cux's version, "0.2.0"
//   "user"     the signed-in user;  "account"  {"guid": "…", "name": "…"}
//   "units"    the selected units, each a unit with "public_key": the module
//              key (hexadecimal) the run checks that unit's answers with
//   "signers"  the signature keys the run expects to sign with:
//              [{"file": "1.sigkey", "description": "…", "ski": "…"}]
//
// "key": a public key learnt during the run, before the first line that uses it.
//   "of": "signer"  a signature key once it is unlocked, before the first
//                   request it signs: "file", "description", "ski" and
//                   "public_key", the hexadecimal bytes whose SHA-256 is the SKI
//                   (the uncompressed P-521 point 04 || X || Y, or the DER PKCS #1
//                   RSAPublicKey of an RSA key); a key held on a token also has
//                   "pkcs11", the URI of the key file (no PIN is ever in it)
//   "of": "module"  a crypto module's key as the listing takes it from the
//                   module's own certificate, before the answers checked with it:
//                   "module" (its partial location, the unit location's first
//                   three pieces) and "public_key" (hexadecimal)
//
// "request": one request, on disk before it is sent.
//   "unit"     the unit it goes to
//   "kind"     "query:attributes", "query:admins", "query:admin",
//              "query:control-points", "query:device-cert", "query:domain-info",
//              "command:admin-add", "command:admin-remove", "command:set-attributes",
//              "command:control-point-add", "command:zeroize", "command:clear-current",
//              "command:clear-new", "command:commit", "command:finalize",
//              "command:gen-importer" or "command:import"
//   "request"  the HTP request text, whole; except an import, which has "import"
//              instead (qx40cmds/journalRecords.h): its key parts replaced by their
//              SHA-256, and what is needed to check their signatures and to bind
//              the answer to the request.
//
// "answer": what came back for one request.
//   "request"   the seq of that request's line;  "unit"  its unit
//   "response"  the HTP response text exactly as received ("response_hex", its
//               bytes in hexadecimal, if they are not UTF-8); neither member when
//               nothing came back
//   "verdict"   "ok", or the text of the error the answer check gave
//   "module_signature": "not checked", only on the listing's first fetch of a
//               module's own certificate, whose key is not known yet
//   "proven"    only on an ok answer to a commit or a finalize (set immediate):
//               what that signed answer proves of the unit's registers. The
//               register states and patterns of a "query:domain-info" answer are
//               not signed by the crypto module; but a commit or a finalize names
//               the new register's pattern, and the module refuses it when its
//               register holds another, so an ok answer proves the pattern:
//               {"register": "new", "status": "Full Committed", "vp": "…"} after a
//               commit, {"register": "current", "status": "Valid", "vp": "…"}
//               after a finalize ("vp" in lower-case hexadecimal)
//   "counter_floor": the lowest transaction counter the answer could show and
//               be taken (the highest this workstation had seen from the unit,
//               COUNTERS), in hexadecimal; absent when it had seen none
//
// "result": the run's outcome, its last line, written however the run ends
// (only a process killed outright, or a hang-up or quit at a password prompt,
// which end the process by that signal, leaves none).
//   "outcome"  "OK", "FAILED" or "STOPPED" (exit status 2: an interrupt at a
//              password prompt, the password program's cancel, a workstation
//              file that cannot be written, damaged stored data, a fault)
//   "text"     the success sentence, the failure text, or the stop's reason
//   "units"    for a command over several units, each unit's fate:
//              [{"unit": {…}, "fate": "changed" | "unchanged" | "failed" | "not tried"}]
//              ("unchanged": the unit was already as asked, an administrator
//              found installed)
//   and, by command, what it made or sent (none of it secret):
//   "administrators"  cryptounit-admin-add, cryptounit-admin-rm: each
//              administrator it sent, before it was sent:
//              [{"name": "admin 1", "ski": "<64 hex>"}] (the name in the key
//              file, or the one the unit lists; the SKI the request carries)
//   "signature_keys"  sigkey-add: the key it made, once its file is written:
//              [{"file": "3.sigkey", "description": "…", "ski": "<64 hex>"}]
//   "key_parts"  mk-add: the part it made, once its file is written:
//              [{"file": "1.mkpart", "description": "…", "vp": "<64 hex>"}]
//              (the verification pattern the file holds, not the part)
//
// Appending takes an exclusive lock on FILE (flock), reads the last line's seq
// and digest from the tail, writes the new line whole and, unless told that the
// next synced line may carry it, syncs it to disk before returning. So two runs
// sharing FILE keep one chain, and a request line is on disk before the request
// goes out.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/domains.h"
#include "sdk/files.h"
#include "sdk/journaling.h"
#include "sdk/result.h"

namespace common {

inline constexpr const char* JournalVariable = "CUX_JOURNAL";

using sdk::JournalEntry;
using sdk::JournalSync;

// How a line names its unit: the unit record as the run used it.
nlohmann::ordered_json JournalUnit(const DomainEntry& de);

struct JournalSigner {
    std::string file;
    std::string description;  // the key file's "name"
    std::string ski;          // hexadecimal, as the key file stores it
};

struct JournalRun {
    std::string command;
    std::vector<std::string> args;
    std::string version;
    std::string user;
    std::string accountGuid;
    std::string accountName;
    std::vector<DomainEntry> units;      // the selected units, module keys included
    std::vector<JournalSigner> signers;  // as far as known when the run begins
};

JournalEntry RunEntry(const JournalRun& run);

// The key line of a signature key once it is unlocked: its public key, whose
// SHA-256 is the SKI its SignerInfos name. `key` is the opened key (P-521 or
// RSA); only its public half is read.
[[nodiscard]] sdk::Result<JournalEntry> SignerKeyEntry(const std::string& file,
                                                       const std::string& description,
                                                       const EVP_PKEY* key);

// The key line of a crypto module whose key the listing took from its
// certificate; `module` is the partial location (GetPartialLocation).
JournalEntry ModuleKeyEntry(std::string_view module, std::string_view publicKeyHex);

// The request and answer lines are built in qx40cmds/journalRecords.h, which
// reads the request texts.

enum class UnitFate { Changed, Unchanged, Failed, NotTried };

struct JournalUnitFate {
    DomainEntry unit;
    UnitFate fate = UnitFate::NotTried;
};

// "OK" with the success sentence, or "FAILED" with the failure text; `fates`
// only for a command over several units (an empty list writes no "units").
JournalEntry ResultEntry(bool ok, std::string_view text,
                         const std::vector<JournalUnitFate>& fates = {});
// "STOPPED" with the reason the run was stopped.
JournalEntry StoppedEntry(std::string_view reason);
// One member of a result line's "units".
nlohmann::ordered_json JournalFate(const JournalUnitFate& fate);

class Journal final : public sdk::RunJournal {
  public:
    // Opens FILE, creating it (mode 0600) when it does not exist. Refused: a
    // symbolic link, anything but a regular file, a file of another user, and a
    // file that others than its owner may write (group or world). The texts
    // name FILE.
    [[nodiscard]] static sdk::Result<std::unique_ptr<Journal>> Open(const std::string& path);
    ~Journal() override;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Appends one line and returns its seq. Safe from several threads. A line
    // that cannot be written (or synced) is an error naming FILE, and so is
    // every append after it: the journal is then left as it was before the
    // failing line (when even that fails, the error says the journal ends in
    // an incomplete line), and nothing more may be sent.
    [[nodiscard]] sdk::Result<std::uint64_t> Append(const JournalEntry& entry,
                                                    JournalSync sync = JournalSync::Now) override;
    // Puts the lines appended with Later on disk.
    [[nodiscard]] sdk::Status Sync();

    bool FirstMention(const std::string& id) override;
    void NoteUnitFate(nlohmann::ordered_json fate) override;
    nlohmann::ordered_json UnitFates() const override;
    void NoteResult(const std::string& member, nlohmann::ordered_json entry) override;
    nlohmann::ordered_json ResultNotes() const override;

    const std::string& path() const override { return m_path; }
    const std::string& runId() const { return m_runId; }

  private:
    Journal(std::string path, int fd, std::string runId);
    sdk::Result<std::uint64_t> appendLocked(const JournalEntry& entry, JournalSync sync);

    std::string m_path;
    sdk::Fd m_fd;
    std::string m_runId;
    mutable std::mutex m_mutex;  // the listing queries from several threads
    bool m_unsynced = false;
    std::optional<sdk::Error> m_broken;
    std::set<std::string> m_mentioned;
    nlohmann::ordered_json m_fates = nlohmann::ordered_json::array();
    nlohmann::ordered_json m_notes = nlohmann::ordered_json::object();
};

// The journal named by CUX_JOURNAL; none (an empty pointer) when the variable
// is unset or empty.
[[nodiscard]] sdk::Result<std::unique_ptr<Journal>> OpenJournalFromEnvironment();

// The line digest of the chain: SHA-256 of `line` (its line feed included), in
// lower-case hexadecimal.
std::string JournalLineDigest(std::string_view line);
// 64 hexadecimal digits in groups of four, to be read aloud: "3f2a 91bc …".
std::string JournalHeadGroups(std::string_view digestHex);
// "prev" of the first line.
inline const std::string JournalFirstPrev(64, '0');

// The compact JSON text of one line, its line feed included. Bytes that are not
// UTF-8 become U+FFFD, so that any text can be written.
std::string JournalLineText(const nlohmann::ordered_json& line);

}  // namespace common
