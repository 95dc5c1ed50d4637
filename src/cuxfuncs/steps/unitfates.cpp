/*
 * Runs an action over units in order and records in the journal what became of them. ForEachUnit
 * is a thin layer over ForEachUnitWithFate, where the loop, the journal notes and the progress
 * lines are.
 */
#include "cuxfuncs/steps/unitfates.h"

#include <string>

namespace cuxfuncs {

namespace {

// For unit 3, unchanged and second of five: "Crypto unit 3 already as asked (2 of 5)."
std::string progressLine(const common::DomainEntry& unit, common::UnitFate fate, std::size_t done,
                         std::size_t of) {
    const std::string what = fate == common::UnitFate::Unchanged ? " already as asked" : " done";
    return "Crypto unit " + std::to_string(unit.Domain_num) + what + " (" + std::to_string(done) +
           " of " + std::to_string(of) + ").";
}

}  // namespace

sdk::Status ForEachUnit(
    const sdk::CommandRun& run, sdk::UI& ui, const std::vector<common::DomainEntry>& units,
    const std::function<sdk::Status(std::size_t index, const common::DomainEntry& unit)>& act) {
    return ForEachUnitWithFate(
        run, ui, units,
        [&act](std::size_t i, const common::DomainEntry& unit) -> sdk::Result<common::UnitFate> {
            if (sdk::Status st = act(i, unit); !st) return st.error();
            // A plain Status cannot tell a change from no change, so success counts as Changed.
            return common::UnitFate::Changed;
        });
}

sdk::Status ForEachUnitWithFate(const sdk::CommandRun& run, sdk::UI& ui,
                                const std::vector<common::DomainEntry>& units,
                                const std::function<sdk::Result<common::UnitFate>(
                                    std::size_t index, const common::DomainEntry& unit)>& act) {
    sdk::RunJournal* journal = run.journal;
    const auto note = [journal](const common::DomainEntry& unit, common::UnitFate fate) {
        // A run may have no journal; the units are handled the same way without one.
        if (journal) journal->NoteUnitFate(common::JournalFate({unit, fate}));
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
        const sdk::Result<common::UnitFate> fate = act(i, units[i]);
        // Noted before the error is returned, so the failing unit is in the journal too.
        note(units[i], fate ? *fate : common::UnitFate::Failed);
        if (fate) {
            // One unit is the whole command: its ending says how it went.
            if (units.size() > 1) ui.Progress(progressLine(units[i], *fate, i + 1, units.size()));
            continue;
        }
        // Gives the remaining units a fate as well: if the second of three fails, the journal gets
        // Changed, Failed, NotTried.
        for (std::size_t j = i + 1; j < units.size(); ++j) {
            note(units[j], common::UnitFate::NotTried);
        }
        return fate.error();
    }
    return {};
}

}  // namespace cuxfuncs
