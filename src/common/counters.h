// COUNTERS: the highest transaction counter this workstation has seen in an
// accepted signed answer of each crypto unit, by the unit's module serial
// number and domain index. A unit's counter only moves forward, also across a
// zeroize, so an answer that shows less is an old one: the service is
// replaying what it recorded. The file is the workstation's memory of that;
// removing a unit's entry (or the whole file) is the one step that forgets it.
//
//   [{"serial_num":"SIM00001","domain_index":3,"transaction_counter":"0000000000000007"}]
//
// The counter is the module's big-endian bytes in lower-case hexadecimal, of
// the width the module chose. Entries are sorted by serial number, then domain
// index; the file is replaced whole and atomically, and every writer merges
// what is on disk by taking the higher counter of each unit, under a lock on
// the workstation folder, so runs side by side never lower it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/bytes.h"
#include "sdk/counters.h"
#include "sdk/result.h"

namespace common {

inline constexpr const char* CountersFileName = "COUNTERS";

struct CounterEntry {
    std::string Serial_num;
    std::int64_t Domain_index = 0;
    std::string Transaction_counter;  // lower-case hexadecimal
};

std::string EncodeCounters(const std::vector<CounterEntry>& entries);
// Same reading rules as DOMAINS; besides, every entry needs a serial number,
// a domain index that fits 32 bits and a counter in hexadecimal.
[[nodiscard]] sdk::Result<std::vector<CounterEntry>> DecodeCounters(std::string_view json);

// Orders two counters as unsigned big-endian numbers, whatever their widths:
// negative, zero or positive as `a` is below, equal to or above `b`.
int CompareCounters(sdk::ByteView a, sdk::ByteView b);
// A counter as a user reads it: decimal when it fits 64 bits, else hexadecimal.
std::string CounterText(sdk::ByteView counter);

// The memory of one run, on the file in the current folder (the workstation
// folder, once CheckSubdir has made it so): read on first use, kept on disk
// at once for what a command's answer shows and at Keep for what queries show.
class WorkstationCounters final : public sdk::CounterMemory {
  public:
    sdk::Result<std::optional<sdk::Bytes>> Highest(const std::string& serial,
                                                   std::uint32_t domainIndex) override;
    sdk::Status Saw(const std::string& serial, std::uint32_t domainIndex, sdk::ByteView counter,
                    bool keepNow) override;
    // Writes what this run raised and has not written yet; nothing when the
    // run raised nothing.
    [[nodiscard]] sdk::Status Keep();

  private:
    sdk::Status loadLocked();
    sdk::Status keepLocked();

    std::mutex m_mutex;  // queries run on several threads
    bool m_loaded = false;
    bool m_unkept = false;
    std::map<std::pair<std::string, std::uint32_t>, sdk::Bytes> m_highest;
};

}  // namespace common
