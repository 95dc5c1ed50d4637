// Read-only queries to several crypto units, side by side across crypto
// modules, for the display commands. Nothing a query does may print, ask or
// stop the program; the caller shows the results in unit order afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/domains.h"
#include "common/endpoint.h"
#include "common/location.h"
#include "sdk/context.h"
#include "sdk/parallel.h"
#include "sdk/result.h"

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
// The host configuration is read here, before any thread starts; the message
// table and translations are built once behind function-local statics; each
// thread has its own OpenSSL error queue and each request its own libcurl handle.
template <class Query, class R = std::invoke_result_t<Query&, const common::DomainEntry&>>
std::vector<R> QueryUnits(sdk::PluginContext& ctx,
                          const std::vector<const common::DomainEntry*>& units, Query query) {
    (void)ctx.IAMToken();
    (void)common::mapAPIEndpoint(ctx);
    std::map<std::string, std::size_t> groupOf;
    std::vector<std::vector<std::size_t>> groups;  // unit indices per module
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::string module = common::GetPartialLocation(units[i]->Location);
        auto [it, added] = groupOf.try_emplace(module, groups.size());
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
    auto perGroup = sdk::RunInOrder(
        groups.size(), sdk::MaxParallel(),
        [&](std::size_t g) {
            std::vector<R> out;
            for (const std::size_t i : groups[g]) {
                // Nothing after a failure is shown, so it is not asked either.
                if (firstFailed.load() < i) break;
                out.push_back(ask(*units[i]));
                if (!out.back()) {
                    std::size_t seen = firstFailed.load();
                    while (i < seen && !firstFailed.compare_exchange_weak(seen, i)) {
                    }
                    break;
                }
            }
            return out;
        },
        [](const std::vector<R>&) { return false; });
    std::vector<R> results;
    results.reserve(units.size());
    std::vector<std::size_t> taken(groups.size(), 0);
    std::optional<sdk::Error> first;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::size_t g = groupOf.at(common::GetPartialLocation(units[i]->Location));
        std::vector<R>& got = perGroup[g];
        if (taken[g] < got.size()) {
            R& r = got[taken[g]++];
            if (!r && !first) first = r.error();
            results.push_back(std::move(r));
        } else {
            // Left out: a unit before it, of its own module or another, failed.
            results.push_back(*first);
        }
    }
    return results;
}

// The same over a list of units held by value.
template <class Query, class R = std::invoke_result_t<Query&, const common::DomainEntry&>>
std::vector<R> QueryUnits(sdk::PluginContext& ctx, const std::vector<common::DomainEntry>& units,
                          Query query) {
    std::vector<const common::DomainEntry*> pointers;
    pointers.reserve(units.size());
    for (const common::DomainEntry& de : units) pointers.push_back(&de);
    return QueryUnits(ctx, pointers, std::move(query));
}

}  // namespace cuxfuncs
