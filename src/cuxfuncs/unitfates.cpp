/*
 * Applies one action to a list of crypto units in order and records in the run's journal, if there
 * is one, what became of each. Nothing is rolled back on a failure.
 */
#include "cuxfuncs/unitfates.h"

#include "common/journal.h"

namespace cuxfuncs {

sdk::Status ForEachUnit(
    sdk::PluginContext& ctx, const std::vector<common::DomainEntry>& units,
    const std::function<sdk::Status(std::size_t index, const common::DomainEntry& unit)>& act) {
    sdk::RunJournal* journal = ctx.Journal();
    const auto note = [journal](const common::DomainEntry& unit, common::UnitFate fate) {
        if (journal) journal->NoteUnitFate(common::JournalFate({unit, fate}));
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
        sdk::Status st = act(i, units[i]);
        note(units[i], st ? common::UnitFate::Changed : common::UnitFate::Failed);
        if (st) continue;
        // With three units and a failure at index 1, the fates noted are Changed, Failed and
        // NotTried, so the journal accounts for the whole list.
        for (std::size_t j = i + 1; j < units.size(); ++j) {
            note(units[j], common::UnitFate::NotTried);
        }
        return st;
    }
    return {};
}

}  // namespace cuxfuncs
