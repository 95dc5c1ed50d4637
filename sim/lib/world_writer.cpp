/*
 * Turns changes to a world into writes of its file. A change swaps in a newly made immutable text
 * piece and raises a count under the mutex. Commit() then waits until the saved count reaches the
 * count it saw on entry, and writes the file itself when no other caller is doing so. Callers
 * therefore report a change first and commit after it.
 */
#include "lib/world_writer.h"

#include <utility>

#include "sdk/files.h"

namespace sim {

WorldWriter::WorldWriter(std::string stateDir, const World& world)
    : m_path(WorldPath(stateDir)), m_fixed(WorldPieces(world)) {
    // Moved out of m_fixed, so that joined() reads nothing from it that changes later and can run
    // without the lock.
    m_faults = std::make_shared<const std::string>(std::move(m_fixed.faults));
    m_modules.reserve(m_fixed.modules.size());
    for (std::string& m : m_fixed.modules) {
        m_modules.push_back(std::make_shared<const std::string>(std::move(m)));
    }
    m_fixed.modules.clear();
}

void WorldWriter::ModuleChanged(std::size_t index, const SitedModule& module) {
    // Made outside the lock: another module's request may take its turn meanwhile.
    auto piece = std::make_shared<const std::string>(ModuleRecordText(module));
    const std::lock_guard<std::mutex> lock(m_mu);
    m_modules.at(index) = std::move(piece);
    ++m_changes;
}

void WorldWriter::FaultsChanged(const std::vector<Fault>& faults) {
    auto piece = std::make_shared<const std::string>(FaultsText(faults));
    const std::lock_guard<std::mutex> lock(m_mu);
    m_faults = std::move(piece);
    ++m_changes;
}

std::string WorldWriter::joined(const Piece& faults, const std::vector<Piece>& modules) const {
    std::vector<const std::string*> texts;
    texts.reserve(modules.size());
    for (const Piece& m : modules) texts.push_back(m.get());
    return JoinWorldText(m_fixed, *faults, texts);
}

sdk::Status WorldWriter::Commit() {
    std::unique_lock<std::mutex> lock(m_mu);
    const std::uint64_t mine = m_changes;
    // Suppose two changes bring m_changes to 5: a caller at 4 that copies the pieces then saves
    // both, and the caller at 5 wakes to find its change written.
    while (m_saved < mine) {
        if (m_writing) {
            m_written.wait(lock);
            continue;
        }
        // This caller writes, for itself and for every change taken so far; the
        // pieces are shared, so the copy is of pointers only.
        m_writing = true;
        const std::uint64_t upTo = m_changes;
        const Piece faults = m_faults;
        const std::vector<Piece> modules = m_modules;
        lock.unlock();
        const sdk::Status st = sdk::WriteFileAtomic(m_path, joined(faults, modules), 0600);
        lock.lock();
        m_writing = false;
        // After a failed write m_saved stays behind, so a woken waiter tries the write itself.
        if (st) m_saved = upTo;
        m_written.notify_all();
        if (!st) return st;
    }
    return {};
}

std::string WorldWriter::Text() const {
    std::unique_lock<std::mutex> lock(m_mu);
    const Piece faults = m_faults;
    const std::vector<Piece> modules = m_modules;
    lock.unlock();
    return joined(faults, modules);
}

}  // namespace sim
