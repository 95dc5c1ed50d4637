/*
 * Remembers the highest counter of each unit, in memory and in a file of the current folder. The
 * first Highest or Saw loads the file into m_highest, Saw raises entries there, and keepLocked
 * merges the file in once more and replaces it. The public methods take m_mutex; loadLocked and
 * keepLocked count on it being held. A file that cannot be read or decoded ends the call with an
 * error, so it is neither taken for an empty memory nor overwritten.
 */
#include "common/counters.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common/recordjson.h"
#include "sdk/files.h"

namespace common {

namespace {

constexpr mode_t kFileMode = 0644;

std::vector<RecordField> fieldsOf(CounterEntry& c) {
    return {{"serial_num", &c.Serial_num},
            {"domain_index", &c.Domain_index},
            {"transaction_counter", &c.Transaction_counter}};
}

sdk::Error damaged(const std::string& why) {
    return sdk::Error(std::string("The ") + CountersFileName +
                      " file in the workstation folder cannot be read: " + why);
}

using UnitCounters = std::map<std::pair<std::string, std::uint32_t>, sdk::Bytes>;

// True when `counter` became the unit's memory: it was empty or lower.
bool raise(UnitCounters& memory, const UnitCounters::key_type& unit, sdk::ByteView counter) {
    // A new unit gets an empty entry here, and empty means no counter yet. Callers therefore pass
    // no empty counter: Saw returns early on one and DecodeCounters refuses it. An equal counter
    // changes nothing, so the width stored first stays.
    sdk::Bytes& kept = memory[unit];
    if (!kept.empty() && CompareCounters(counter, kept) <= 0) return false;
    kept.assign(counter.begin(), counter.end());
    return true;
}

// The file as it is on disk now, by unit; no file is no memory.
sdk::Result<UnitCounters> readFile() {
    UnitCounters out;
    struct stat st {};
    // lstat does not follow links, so a link to a missing target goes on to the read instead of
    // passing for no memory.
    if (::lstat(CountersFileName, &st) != 0 && errno == ENOENT) return out;
    auto text = sdk::ReadWholeFile(CountersFileName);
    if (!text) return damaged(text.error().text() + ".");
    auto entries = DecodeCounters(*text);
    if (!entries) return damaged(entries.error().text());
    for (const CounterEntry& e : *entries) {
        // DecodeCounters has checked the hexadecimal. A unit written twice
        // keeps the higher of the two, as a merge would.
        const auto counter = sdk::HexDecode(e.Transaction_counter);
        raise(out, {e.Serial_num, static_cast<std::uint32_t>(e.Domain_index)}, *counter);
    }
    return out;
}

// Held while the file is read, merged and replaced: the lock is on the folder,
// since the file itself is replaced by a rename and a lock on it would go with
// the old one.
class FolderLock {
  public:
    FolderLock() : m_fd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (m_fd.get() < 0) {
            m_error = errno;
            return;
        }
        // Waits until another holder lets go. A signal may interrupt the wait, which is then taken
        // up again; any other failure is left in error(), which the caller must check before
        // relying on the lock.
        while (::flock(m_fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                m_error = errno;
                return;
            }
        }
    }
    int error() const { return m_error; }

  private:
    sdk::Fd m_fd;  // closing it releases the lock
    int m_error = 0;
};

}  // namespace

std::string EncodeCounters(const std::vector<CounterEntry>& entries) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::array();
    for (const CounterEntry& c : entries) {
        nlohmann::ordered_json o;
        o["serial_num"] = c.Serial_num;
        o["domain_index"] = c.Domain_index;
        o["transaction_counter"] = c.Transaction_counter;
        doc.push_back(std::move(o));
    }
    return DumpCompact(doc);
}

sdk::Result<std::vector<CounterEntry>> DecodeCounters(std::string_view json) {
    auto entries = DecodeRecordArray<CounterEntry>(json, CountersFileName, fieldsOf);
    if (!entries) return entries.error();
    const std::string what = std::string(CountersFileName) + ": ";
    for (const CounterEntry& e : *entries) {
        if (e.Serial_num.empty()) return sdk::Error(what + "an entry has no serial number.");
        // Compared as 64-bit numbers: 4294967295 passes and 4294967296 does not, so the cast in
        // readFile loses nothing.
        if (e.Domain_index < 0 || e.Domain_index > std::numeric_limits<std::uint32_t>::max()) {
            return sdk::Error(what + "the domain index of " + e.Serial_num + " is not valid.");
        }
        auto counter = sdk::HexDecode(e.Transaction_counter);
        if (!counter || counter->empty()) {
            return sdk::Error(what + "the transaction counter of " + e.Serial_num +
                              " is not hexadecimal.");
        }
    }
    return entries;
}

int CompareCounters(sdk::ByteView a, sdk::ByteView b) {
    // Without leading zeros the longer number is the greater: 01 00 is above 00 ff, since two
    // bytes remain against one, and 00 07 equals 07.
    a = sdk::WithoutLeadingZeros(a);
    b = sdk::WithoutLeadingZeros(b);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // The sizes are equal here, so the walk cannot run past the end of b; the first differing byte
    // decides.
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin());
    if (ia == a.end()) return 0;
    return *ia < *ib ? -1 : 1;
}

std::string CounterText(sdk::ByteView counter) {
    const sdk::ByteView v = sdk::WithoutLeadingZeros(counter);
    // The width is judged after the zeros are dropped, so a wide counter with a small value still
    // reads as decimal: 00 00 01 02 gives 258.
    if (v.size() > sizeof(std::uint64_t)) return "0x" + sdk::HexLower(v);
    std::uint64_t n = 0;
    for (const std::uint8_t b : v) n = n << 8 | b;
    return std::to_string(n);
}

sdk::Status WorkstationCounters::loadLocked() {
    if (m_loaded) return {};
    // Read without the folder lock: the file is replaced atomically, and keepLocked merges it
    // again before writing. A failed read leaves m_loaded false, so the next call tries again.
    auto onDisk = readFile();
    if (!onDisk) return onDisk.error();
    m_highest = std::move(*onDisk);
    m_loaded = true;
    return {};
}

sdk::Result<std::optional<sdk::Bytes>> WorkstationCounters::Highest(const std::string& serial,
                                                                    std::uint32_t domainIndex) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (sdk::Status st = loadLocked(); !st) return st.error();
    const auto it = m_highest.find({serial, domainIndex});
    // A unit without an entry is an empty optional, not an error.
    if (it == m_highest.end()) return std::optional<sdk::Bytes>();
    return std::optional<sdk::Bytes>(it->second);
}

sdk::Status WorkstationCounters::Saw(const std::string& serial, std::uint32_t domainIndex,
                                     sdk::ByteView counter, bool keepNow) {
    if (counter.empty()) return {};
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (sdk::Status st = loadLocked(); !st) return st;
    if (raise(m_highest, {serial, domainIndex}, counter)) m_unkept = true;
    // m_unkept also covers earlier calls that did not ask for keeping, so their raises are written
    // now even if this counter raised nothing.
    if (!keepNow || !m_unkept) return {};
    return keepLocked();
}

sdk::Status WorkstationCounters::Keep() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_unkept) return {};
    return keepLocked();
}

sdk::Status WorkstationCounters::keepLocked() {
    // Held until the return, so no other run that takes this lock can replace the file between the
    // read and the write below.
    const FolderLock folder;
    const std::string cannotWrite =
        std::string("The transaction counters could not be written to ") + CountersFileName +
        " in the workstation folder: ";
    if (folder.error() != 0) return sdk::Error(cannotWrite + std::strerror(folder.error()) + ".");
    // What other runs kept since this one read the file counts too.
    auto onDisk = readFile();
    if (!onDisk) return onDisk.error();
    // The higher counter wins: 9 here and 7 on disk keep 9, while 12 on disk becomes 12 here too.
    // Units found only on disk are added, so the rewrite does not drop them.
    for (const auto& [unit, counter] : *onDisk) raise(m_highest, unit, counter);
    std::vector<CounterEntry> entries;
    for (const auto& [unit, counter] : m_highest) {
        entries.push_back({unit.first, unit.second, sdk::HexLower(counter)});
    }
    if (sdk::Status st = sdk::WriteFileAtomic(CountersFileName, EncodeCounters(entries), kFileMode);
        !st) {
        return sdk::Error(cannotWrite + st.error().text() + ".");
    }
    // Cleared only after the write; after a failure the flag stays set and a later Keep tries
    // again.
    m_unkept = false;
    return {};
}

}  // namespace common
