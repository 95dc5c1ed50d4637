// What a run records of its work for the ceremony journal (common/journal.h
// writes the file that CUX_JOURNAL names). The dispatch opens it once per run
// and hands it on in the run (sdk/run.h), from which the exchange, the signer
// and the listing get it as a parameter and write their lines where they act;
// with no journal they get none and write nothing.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "sdk/result.h"

namespace sdk {

// A line's own members, after the five every line starts with.
struct JournalEntry {
    std::string type;
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
};

// When an appended line reaches the disk.
enum class JournalSync {
    // Before Append returns: for every line that must be on disk before cux
    // acts on it (a request that changes a unit, a key line, the result).
    Now,
    // Written now (other processes see it, and it survives cux ending), on disk
    // with the next line appended with Now, or at Sync. For the many read-only
    // queries of a listing, whose lines would otherwise cost a disk flush each.
    Later,
};

class RunJournal {
  public:
    virtual ~RunJournal() = default;

    // Appends one line and returns its seq. Safe from several threads. A
    // failure is an error naming the file, and so is every append after it:
    // nothing more may then be sent.
    [[nodiscard]] virtual Result<std::uint64_t> Append(const JournalEntry& entry,
                                                       JournalSync sync = JournalSync::Now) = 0;
    // True the first time `id` is given in this run: a key is recorded once,
    // before the first line that uses it.
    virtual bool FirstMention(const std::string& id) = 0;
    // A unit's fate in a command over the selected units, as the result line
    // lists it ({"unit": …, "fate": …}); kept for that line, in order.
    virtual void NoteUnitFate(nlohmann::ordered_json fate) = 0;
    virtual nlohmann::ordered_json UnitFates() const = 0;
    // What the run made or sent, named for the witnesses: `entry` joins the
    // array `member` of the result line (common/journal.h), in order.
    virtual void NoteResult(const std::string& member, nlohmann::ordered_json entry) = 0;
    // Those arrays, an object of them (empty when nothing was noted).
    virtual nlohmann::ordered_json ResultNotes() const = 0;
    virtual const std::string& path() const = 0;
};

}  // namespace sdk
