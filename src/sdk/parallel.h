// Independent read-only queries to different crypto modules may overlap; what
// the user sees must not depend on it. RunInOrder hands out the jobs in index
// order to a bounded number of threads and returns the results in index order,
// so the caller prints exactly what a one-at-a-time run prints.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace sdk {

// CUX_MAX_PARALLEL when it is a whole number from 1 to 64, else 8. 1 runs every
// job on the calling thread, strictly one after the other.
std::size_t MaxParallel();

// Runs job(i) for i = 0 .. n-1 with at most `limit` running at once. Once a
// result for which stop(result) holds has come back, no job with a higher index
// is started (jobs already running finish), so a failure ends the work as early
// as the one-at-a-time run would, give or take the jobs in flight. The returned
// vector holds the results of the jobs that ran, in index order, up to and
// including the lowest stopping index. Jobs must not throw.
template <class Job, class Stop>
auto RunInOrder(std::size_t n, std::size_t limit, Job job, Stop stop)
    -> std::vector<decltype(job(std::size_t{}))> {
    using T = decltype(job(std::size_t{}));
    std::vector<T> out;
    if (limit <= 1 || n <= 1) {
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(job(i));
            if (stop(out.back())) break;
        }
        return out;
    }
    std::vector<std::optional<T>> slots(n);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> stopAt{n};  // lowest stopping index seen so far
    auto worker = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= n || i > stopAt.load()) return;
            slots[i].emplace(job(i));
            if (stop(*slots[i])) {
                std::size_t seen = stopAt.load();
                while (i < seen && !stopAt.compare_exchange_weak(seen, i)) {
                }
            }
        }
    };
    {
        std::vector<std::jthread> threads;
        const std::size_t extra = std::min(limit, n) - 1;
        threads.reserve(extra);
        for (std::size_t t = 0; t < extra; ++t) threads.emplace_back(worker);
        worker();
    }
    const std::size_t last = std::min(stopAt.load() + 1, n);
    out.reserve(last);
    for (std::size_t i = 0; i < last; ++i) out.push_back(std::move(*slots[i]));
    return out;
}

}  // namespace sdk
