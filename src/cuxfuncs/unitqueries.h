// Read-only queries to several crypto units, side by side across crypto
// modules, for the display commands. Nothing a query does may print, ask or
// stop the program; the caller shows the results in unit order afterwards.
#pragma once

#include <cstddef>
#include <exception>
#include <map>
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
// one-at-a-time run would have met first: every unit before it has its result.
// A unit after a failure of its own module has none: its result is that
// failure again. On the success path the requests are exactly those of a
// one-at-a-time run.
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
    // Every module runs to its own first failure: which failure comes first in
    // unit order is only known once all have.
    auto perGroup = sdk::RunInOrder(
        groups.size(), sdk::MaxParallel(),
        [&](std::size_t g) {
            std::vector<R> out;
            for (const std::size_t i : groups[g]) {
                out.push_back(ask(*units[i]));
                if (!out.back()) break;
            }
            return out;
        },
        [](const std::vector<R>&) { return false; });
    std::vector<R> results;
    results.reserve(units.size());
    std::vector<std::size_t> taken(groups.size(), 0);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::size_t g = groupOf.at(common::GetPartialLocation(units[i]->Location));
        std::vector<R>& got = perGroup[g];
        if (taken[g] < got.size()) {
            R& r = got[taken[g]++];
            // A failure stays in place for the units after it.
            if (r) {
                results.push_back(std::move(r));
            } else {
                results.push_back(r.error());
            }
        } else {
            results.push_back(got.back().error());  // after its module's failure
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
