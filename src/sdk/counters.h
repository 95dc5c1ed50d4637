// What a run knows of the crypto units' transaction counters. A query carries
// no nonce, so a signed answer recorded last week verifies today; but a unit's
// counter only moves forward, so the highest counter this workstation has seen
// from a unit is a floor for every later answer of that unit. The dispatch
// hands the run's memory on in the run (sdk/run.h; common/counters.h keeps it
// in the workstation folder); with none, answers are held to no floor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sdk/bytes.h"
#include "sdk/result.h"

namespace sdk {

class CounterMemory {
  public:
    virtual ~CounterMemory() = default;

    // The highest counter seen from the unit (its module's serial number and
    // its domain index), big-endian as the module wrote it; none when nothing
    // was seen. An error when the memory cannot be read.
    [[nodiscard]] virtual Result<std::optional<Bytes>> Highest(const std::string& serial,
                                                               std::uint32_t domainIndex) = 0;
    // Raises the unit's memory to `counter` when that is higher; never lowers
    // it. With `keepNow` the memory is on disk (with what other runs kept)
    // before this returns; otherwise when the run ends. Safe from several
    // threads.
    [[nodiscard]] virtual Status Saw(const std::string& serial, std::uint32_t domainIndex,
                                     ByteView counter, bool keepNow) = 0;
};

}  // namespace sdk
