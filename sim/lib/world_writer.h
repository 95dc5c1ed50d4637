// The world file of a served world, written whole after every change as before,
// but from pieces kept here (world.h): a change to one module makes only that
// module's record again, and changes that requests to different modules make
// at the same time go out in one write.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/world.h"
#include "sdk/result.h"

namespace sim {

class WorldWriter {
  public:
    // The pieces of `world` as it is; its groups and units must not change
    // from now on (a served world's do not).
    WorldWriter(std::string stateDir, const World& world);

    // Takes the record of module `index` as it is now. Called by whoever
    // changed the module, while no one else may change it.
    void ModuleChanged(std::size_t index, const SitedModule& module);
    // Takes the fault list as it is now.
    void FaultsChanged(const std::vector<Fault>& faults);

    // Returns once the file holds every change taken before the call: by this
    // caller's write, or by one that another caller started after that change.
    // Safe to call from any number of threads.
    [[nodiscard]] sdk::Status Commit();

    // The file's text with every change taken so far.
    std::string Text() const;

  private:
    using Piece = std::shared_ptr<const std::string>;
    std::string joined(const Piece& faults, const std::vector<Piece>& modules) const;

    const std::string m_path;
    WorldTextPieces m_fixed;  // the members that stay; its own module and fault pieces unused

    mutable std::mutex m_mu;
    std::condition_variable m_written;
    Piece m_faults;
    std::vector<Piece> m_modules;
    std::uint64_t m_changes = 0;  // changes taken
    std::uint64_t m_saved = 0;    // changes the file holds
    bool m_writing = false;
};

}  // namespace sim
