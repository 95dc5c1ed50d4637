// Read-only queries to several crypto units, side by side across crypto
// modules, for the display commands. Nothing a query does may print or ask; the caller shows the
// results in unit order, on the way or afterwards.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/domains.h"
#include "common/endpoint.h"
#include "common/location.h"
#include "sdk/parallel.h"
#include "sdk/result.h"
#include "sdk/run.h"

namespace cuxfuncs {

// query(unit) for every unit of `units`, at most sdk::MaxParallel() crypto
// modules at once; the units of one module are queried one after the other, in
// their order. Result i belongs to units[i]. The caller walks the results in
// order and stops at the first failure, which is then the failure a
// one-at-a-time run would have met first: every unit before it has its result,
// and the failing unit's result is the query's own (whatever else it carries).
// No unit is started once a unit before it is known to have failed, and a
// module goes no further than its own failure; a unit left out that way has
// the first failure as its result. On the success path the requests are
// exactly those of a one-at-a-time run; after a failure, units of other
// modules that were already started when it came back still finish.
//
// show(i, result) is called on the calling thread in unit order, as soon as
// unit i and every unit before it have their results, up to and including the
// first failure: a caller that prints as it walks the results prints the same
// bytes, only sooner. It must not throw.
//
// The host configuration is read here, before any thread starts; the message
// table and translations are built once behind function-local statics; each
// thread has its own OpenSSL error queue and each request its own libcurl handle.
template <class Query, class Show,
          class R = std::invoke_result_t<Query&, const common::DomainEntry&>>
std::vector<R> QueryUnits(const sdk::CommandRun& run,
                          const std::vector<const common::DomainEntry*>& units, Query query,
                          Show show) {
    (void)run.host.IAMToken();
    (void)common::mapAPIEndpoint(run.host);
    std::map<std::string, std::size_t> groupOf;
    std::vector<std::vector<std::size_t>> groups;  // unit indices per module
    for (std::size_t i = 0; i < units.size(); ++i) {
        // The commands checked every location before asking; one without a
        // module part would be a group of its own, and its query would say why.
        auto module = common::GetPartialLocation(units[i]->Location);
        auto [it, added] =
            groupOf.try_emplace(module ? *module : "\n" + units[i]->Location, groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(i);
    }
    const auto ask = [&query](const common::DomainEntry& de) -> R {
        try {
            return query(de);
        } catch (const std::exception& e) {
            return sdk::Error(std::string("unexpected error: ") + e.what());
        }
    };
    // Every module runs to its own first failure or until a unit before its
    // next one has failed: which failure comes first in unit order is only
    // known once all have stopped.
    std::atomic<std::size_t> firstFailed{units.size()};
    const auto runModule = [&](std::size_t g, auto&& put) {
        for (const std::size_t i : groups[g]) {
            // Nothing after a failure is shown, so it is not asked either.
            if (firstFailed.load() < i) break;
            R r = ask(*units[i]);
            const bool failed = !r;
            if (failed) sdk::LowerTo(firstFailed, i);
            put(i, std::move(r));
            if (failed) break;
        }
    };
    std::vector<std::optional<R>> slots(units.size());
    std::size_t shown = 0;
    const std::size_t workers = std::min(sdk::MaxParallel(), groups.size());
    if (workers <= 1) {
        bool failed = false;
        const auto showReady = [&] {
            for (; !failed && shown < units.size() && slots[shown]; ++shown) {
                show(shown, std::as_const(*slots[shown]));
                failed = !*slots[shown];
            }
        };
        for (std::size_t g = 0; g < groups.size(); ++g) {
            runModule(g, [&](std::size_t i, R r) {
                slots[i].emplace(std::move(r));
                showReady();
            });
        }
    } else {
        sdk::InOrderResults<R> results(units.size(), workers);
        sdk::RunBeside(
            groups.size(), workers,
            [&](std::size_t g) {
                runModule(g, [&](std::size_t i, R r) { results.Put(i, std::move(r)); });
            },
            [&] { results.WorkerDone(); },
            [&] {
                // A unit is left out only after a failure before it, where this stops.
                while (shown < units.size()) {
                    const R* r = results.Wait(shown);
                    if (r == nullptr) break;
                    show(shown, *r);
                    ++shown;
                    if (!*r) break;
                }
            });
        slots = results.Take();
    }
    std::vector<R> results;
    results.reserve(units.size());
    std::optional<sdk::Error> first;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (slots[i]) {
            R& r = *slots[i];
            if (!r && !first) first = r.error();
            results.push_back(std::move(r));
        } else {
            // Left out: a unit before it, of its own module or another, failed.
            results.push_back(*first);
        }
    }
    return results;
}

// The same without showing anything on the way.
template <class Query, class R = std::invoke_result_t<Query&, const common::DomainEntry&>>
std::vector<R> QueryUnits(const sdk::CommandRun& run,
                          const std::vector<const common::DomainEntry*>& units, Query query) {
    return QueryUnits(run, units, std::move(query), [](std::size_t, const R&) {});
}

// The same over a list of units held by value.
template <class Query, class Show,
          class R = std::invoke_result_t<Query&, const common::DomainEntry&>>
std::vector<R> QueryUnits(const sdk::CommandRun& run, const std::vector<common::DomainEntry>& units,
                          Query query, Show show) {
    std::vector<const common::DomainEntry*> pointers;
    pointers.reserve(units.size());
    for (const common::DomainEntry& de : units) pointers.push_back(&de);
    return QueryUnits(run, pointers, std::move(query), std::move(show));
}

template <class Query, class R = std::invoke_result_t<Query&, const common::DomainEntry&>>
std::vector<R> QueryUnits(const sdk::CommandRun& run, const std::vector<common::DomainEntry>& units,
                          Query query) {
    return QueryUnits(run, units, std::move(query), [](std::size_t, const R&) {});
}

}  // namespace cuxfuncs
